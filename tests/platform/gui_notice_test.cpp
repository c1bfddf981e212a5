#include "NoticePlacement.h"
#include "NoticeWindow.h"
#include "PopupNotice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

const QRect kScreen(0, 0, 1024, 768);
const QRect kBottomBar(0, 0, 1024, 728); // a 40-pixel taskbar at the bottom
const QRect kTopBar(0, 40, 1024, 728);

TEST(NoticePlacement, FindsTheTaskbarAndTheCorner) {
    struct Case {
        QRect available;
        TTaskbarEdge edge;
        QRect place;
    };
    const QSize size(200, 121);
    for (const Case& c : {
             Case{kBottomBar, TTaskbarEdge::Bottom, QRect(808, 605, 200, 121)},
             Case{kTopBar, TTaskbarEdge::Top, QRect(808, 42, 200, 121)},
             Case{QRect(48, 0, 976, 768), TTaskbarEdge::Left, QRect(50, 631, 200, 121)},
             Case{QRect(0, 0, 976, 768), TTaskbarEdge::Right, QRect(774, 631, 200, 121)},
             Case{kScreen, TTaskbarEdge::Bottom, QRect(808, 645, 200, 121)}, // no taskbar
         }) {
        const TTaskbarEdge edge = FindTaskbarEdge(kScreen, c.available);
        EXPECT_EQ(edge, c.edge);
        EXPECT_EQ(PlaceNotice(edge, c.available, size, 16, 2, 0), c.place);
    }
    // Cascading steps away from the taskbar until the area ends.
    EXPECT_EQ(PlaceNotice(TTaskbarEdge::Bottom, kBottomBar, size, 16, 2, 123),
              QRect(808, 482, 200, 121));
    EXPECT_EQ(PlaceNotice(TTaskbarEdge::Top, kTopBar, size, 16, 2, 123), QRect(808, 165, 200, 121));
    EXPECT_EQ(PlaceNotice(TTaskbarEdge::Bottom, kBottomBar, size, 16, 2, 605),
              QRect(808, 0, 200, 121));
    EXPECT_EQ(PlaceNotice(TTaskbarEdge::Bottom, kBottomBar, size, 16, 2, 606), std::nullopt);
    EXPECT_EQ(PlaceNotice(TTaskbarEdge::Bottom, QRect(0, 0, 150, 728), size, 16, 2, 0),
              std::nullopt);
}

TEST(NoticePlacement, SlidesOutOfTheTaskbarSide) {
    const QRect place(808, 605, 200, 121);
    TSlideFrame frame = SlideFrame(TTaskbarEdge::Bottom, place, 9);
    EXPECT_EQ(frame.window, QRect(808, 717, 200, 9));
    EXPECT_EQ(frame.contentOrigin, QPoint(0, 0)); // the top of the notice comes out first
    frame = SlideFrame(TTaskbarEdge::Top, QRect(808, 42, 200, 121), 9);
    EXPECT_EQ(frame.window, QRect(808, 42, 200, 9));
    EXPECT_EQ(frame.contentOrigin, QPoint(0, -112)); // its bottom first
    frame = SlideFrame(TTaskbarEdge::Left, QRect(50, 631, 200, 121), 20);
    EXPECT_EQ(frame.window, QRect(50, 631, 20, 121));
    EXPECT_EQ(frame.contentOrigin, QPoint(-180, 0));
    EXPECT_EQ(SlideFrame(TTaskbarEdge::Bottom, place, 500).window, place);
}

// Notices on a desktop with a given screen and taskbar, under Qt's offscreen platform.
class PopupNoticeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        notice.SetTitle("Zelto Sonaro");
        notice.SetText("Disponibile una nuova versione\r\nClicca qui per visitare il sito web");
        notice.SetURL("http://updates.zeltosonaro.invalid/zeltosonaro.php");
        notice.SetURLOpener([this](const std::string& url) { opened.push_back(url); });
        UseDesktop(kBottomBar);
    }
    void TearDown() override {
        for (TNoticeWindow* w : TPopupNotice::OpenNotices()) {
            delete w;
        }
    }

    void UseDesktop(QRect available) {
        notice.SetScreenAreasProvider([available] { return TScreenAreas{kScreen, available}; });
    }

    // Shows a notice and waits until it stands fully out.
    TNoticeWindow* ShowAndWait() {
        const std::size_t before = TPopupNotice::OpenNotices().size();
        if (!notice.ShowNotice()) {
            return nullptr;
        }
        const auto open = TPopupNotice::OpenNotices();
        EXPECT_EQ(open.size(), before + 1);
        TNoticeWindow* window = open.back();
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->geometry() == window->Place(); }, 3000));
        return window;
    }

    // Pixels of the notice that are clearly red (the hover font's colour).
    static int RedPixels(QWidget* window, QRect area) {
        const QImage image = window->grab().toImage();
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count += c.red() > 180 && c.green() < 90 && c.blue() < 90;
            }
        }
        return count;
    }

    TPopupNotice notice;
    std::vector<std::string> opened;
};

// (Focus is checked under a real X server: the offscreen platform activates every window.)
TEST_F(PopupNoticeTest, StandsBesideTheTaskbar) {
    for (const auto& [available, place] : {std::pair{kBottomBar, QRect(808, 605, 200, 121)},
                                           std::pair{kTopBar, QRect(808, 42, 200, 121)}}) {
        UseDesktop(available);
        TNoticeWindow* window = ShowAndWait();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->Place(), place);
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->windowFlags().testFlags(Qt::Tool | Qt::FramelessWindowHint |
                                                    Qt::WindowStaysOnTopHint |
                                                    Qt::WindowDoesNotAcceptFocus));
        delete window;
    }
}

// Sliding in: ScrollSpeed more pixels every 25 ms, from the taskbar side; then, after TimeOut
// seconds, the same way back out, and the notice is gone.
TEST_F(PopupNoticeTest, SlidesInStaysTimeOutAndSlidesOut) {
    notice.SetTimeOut(1);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(notice.ShowNotice());
    QPointer<TNoticeWindow> window = TPopupNotice::OpenNotices().back();
    std::vector<QRect> frames;
    qint64 fullAt = -1, leaveAt = -1;
    while (window) {
        const QRect g = window->geometry();
        if (frames.empty() || frames.back() != g) {
            frames.push_back(g);
            if (g == window->Place()) {
                fullAt = clock.elapsed();
            } else if (fullAt >= 0 && leaveAt < 0) {
                leaveAt = clock.elapsed();
            }
        }
        QTest::qWait(2);
        ASSERT_LT(clock.elapsed(), 20000) << "the notice never went away";
    }
    const QRect place(808, 605, 200, 121);
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames.front(), QRect(808, 717, 200, 9));
    for (const QRect& f : frames) {
        // Every frame comes out of the notice's bottom line by whole steps of 9: counted from
        // nothing on the way in, from the full height on the way out.
        EXPECT_EQ(f.bottom(), place.bottom());
        EXPECT_TRUE(f.height() % 9 == 0 || (121 - f.height()) % 9 == 0) << f.height();
    }
    EXPECT_EQ(std::count(frames.begin(), frames.end(), place), 1);
    // 121 pixels at 9 per step: 14 frames, the last 13 steps of 25 ms after the first; then the
    // second's stay. Seen from the start, as a slow machine only makes them later; Qt's coarse
    // timers may fire up to 5% early.
    EXPECT_GE(fullAt, 13 * 25 * 95 / 100);
    EXPECT_GE(leaveAt, (13 * 25 + 1000) * 95 / 100);
    EXPECT_LT(frames.back().height(), 121);
}

TEST_F(PopupNoticeTest, CascadesBeyondOpenNoticesUntilNoRoomIsLeft) {
    UseDesktop(QRect(0, 0, 1024, 300));
    TNoticeWindow* first = ShowAndWait();
    TNoticeWindow* second = ShowAndWait();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->Place(), QRect(808, 177, 200, 121));
    EXPECT_EQ(second->Place(), QRect(808, 177 - 121 - 2, 200, 121));
    // A third would leave the area: nothing is shown.
    EXPECT_FALSE(notice.ShowNotice());
    EXPECT_EQ(TPopupNotice::OpenNotices().size(), 2u);

    // Without cascading the notice takes the first place again.
    notice.SetOptions(notice.Options() & ~TPopupNoticeOptions(TPopupNoticeOption::pnCascadePopups));
    TNoticeWindow* third = ShowAndWait();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->Place(), first->Place());

    UseDesktop(QRect(0, 0, 1024, 100)); // lower than one notice
    EXPECT_FALSE(notice.ShowNotice());
}

TEST_F(PopupNoticeTest, TextIsDrawnInTheHoverFontWhileTheMouseIsOverIt) {
    TNoticeWindow* window = ShowAndWait();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QRect text = window->TextRect();
    ASSERT_FALSE(text.isEmpty());
    EXPECT_EQ(RedPixels(window, text), 0);

    QTest::mouseMove(window, text.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->TextHovered(); }, 2000));
    EXPECT_GT(RedPixels(window, text), 20);

    QTest::mouseMove(window, QPoint(4, 4)); // the corner, away from the text
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->TextHovered(); }, 2000));
    EXPECT_EQ(RedPixels(window, text), 0);
}

TEST_F(PopupNoticeTest, ClickOnTheTextOpensTheAddressAndClosesTheNotice) {
    QPointer<TNoticeWindow> window = ShowAndWait();
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::mouseClick(window, Qt::LeftButton, {}, window->TextRect().center());
    EXPECT_EQ(opened,
              std::vector<std::string>{"http://updates.zeltosonaro.invalid/zeltosonaro.php"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 2000));
}

TEST_F(PopupNoticeTest, ClickElsewhereOnlyCloses) {
    QPointer<TNoticeWindow> window = ShowAndWait();
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(20, 20)); // on the icon
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 2000));
}

} // namespace
