/*
 * Tests the dialog that shows an update's information page: its layout, its results, and that it
 * displays the page's text without loading what the page names. Navigate fetches the page through
 * the loopback proxy, and ShowModal blocks until a button or Escape closes it. Whatever must
 * happen while it is open is therefore queued on a timer beforehand. The last test lets the
 * checker create and run the dialog, to see captions and the check box pass between them.
 */
#include "TestHttpServer.h"
#include "WebUpdate.h"
#include "WebUpdateInfo.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

class InfoDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("http_proxy", server.ProxyAddress().c_str(), 1);
        unsetenv("no_proxy");
        unsetenv("NO_PROXY");
    }

    // Looks a part up by both object name and type; if either is wrong the result is null and the
    // name is reported.
    template <typename T> T* Part(const char* name) {
        T* part = dialog.findChild<T*>(name);
        EXPECT_NE(part, nullptr) << name;
        return part;
    }

    // Clicks `button` once the modal loop runs.
    static void ClickSoon(QPushButton* button) {
        // ShowModal does not return until the dialog closes, so the click has to be queued before
        // it; the timer fires once the event loop runs. Naming the button as context drops the
        // click if the button is gone by then.
        QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
    }

    TTestHttpServer server;
    Tfrm_ShowInfoUpdate dialog;
};

TEST_F(InfoDialogTest, HasTheDescribedParts) {
    EXPECT_EQ(dialog.objectName(), "frm_ShowInfoUpdate");
    EXPECT_EQ(dialog.windowTitle(), "WebUpdate");
    // Without the close button and system menu the window frame offers no third way out beside the
    // two buttons.
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_EQ(dialog.size(), QSize(522, 426));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    auto* check = Part<QCheckBox>("chk_FutureUpdate");
    EXPECT_EQ(check->geometry(), QRect(8, 6, 497, 17));
    EXPECT_TRUE(check->isChecked());
    EXPECT_EQ(Part<QFrame>("Panel2")->height(), 31);
    EXPECT_EQ(Part<QFrame>("Panel_Bottom")->height(), 41);
    auto* ok = Part<QPushButton>("btn_OK");
    auto* cancel = Part<QPushButton>("btn_Cancel");
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(ok->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(ok->size(), QSize(75, 25));
    EXPECT_EQ(ok->y(), 10);
    EXPECT_NE(Part<QTextBrowser>("WebBrowser"), nullptr);
    // The browser must sit inside Panel1, not directly on the dialog.
    EXPECT_EQ(Part<QTextBrowser>("WebBrowser")->parentWidget(), Part<QFrame>("Panel1"));
}

TEST_F(InfoDialogTest, BottomPanelResizeCentresTheButtons) {
    // Qt puts off resize events for hidden widgets, so the dialog has to be visible for the panel
    // to react at once.
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* panel = Part<QFrame>("Panel_Bottom");
    auto* ok = Part<QPushButton>("btn_OK");
    auto* cancel = Part<QPushButton>("btn_Cancel");
    // Cancel starts at half the width, rounded down, and OK lies 78 to its left: 301 gives 150 and
    // 72. A panel that is too narrow yields a negative position, as 100 gives 50 and -28, and is
    // not clamped.
    const std::pair<int, int> cases[] = {{522, 183}, {301, 72}, {100, -28}};
    for (const auto& [width, okLeft] : cases) {
        panel->resize(width, 41);
        EXPECT_EQ(ok->x(), okLeft) << width;
        EXPECT_EQ(cancel->x(), okLeft + 78) << width;
    }
}

TEST_F(InfoDialogTest, ButtonsCloseWithTheirResults) {
    ClickSoon(Part<QPushButton>("btn_OK"));
    EXPECT_TRUE(dialog.ShowModal());
    ClickSoon(Part<QPushButton>("btn_Cancel"));
    EXPECT_FALSE(dialog.ShowModal());
    // Escape counts as Cancel. The same dialog is run three times, so a result must not carry over
    // from the run before.
    QTimer::singleShot(0, &dialog, [this] { QTest::keyClick(&dialog, Qt::Key_Escape); });
    EXPECT_FALSE(dialog.ShowModal());
}

TEST_F(InfoDialogTest, ShowsTheFetchedPageAndLoadsNothingElse) {
    server.Serve("/info.html", "<html><body><h1>Novit\xc3\xa0</h1><img src=\"http://updates.test/"
                               "logo.png\"><img src=\"file:///etc/passwd\"></body></html>");
    dialog.Navigate("http://updates.test/info.html");
    // The text is there as soon as Navigate returns; no event loop is needed in between.
    EXPECT_TRUE(dialog.WebBrowser()->toPlainText().contains(QString::fromUtf8("Novit\xc3\xa0")));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Lets a picture request that is still pending go out before the requests are counted.
    QApplication::processEvents();
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].Header("User-Agent"), "TWebUpdate");

    // The proxy setting takes effect at the next Navigate on the same dialog, whose old text gives
    // way to the failure message.
    setenv("http_proxy", "http://127.0.0.1:1", 1);
    dialog.Navigate("http://updates.test/info.html");
    EXPECT_TRUE(dialog.WebBrowser()->toPlainText().contains("could not be loaded"));
}

// Watches files for being opened, through inotify.
class TOpenWatch {
  public:
    // Non-blocking, so that AnyOpened can look for events without waiting when there are none.
    TOpenWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~TOpenWatch() { ::close(fd_); }
    void Add(const std::string& path) {
        // The assertion stops the test's reliance on a watch that was never set: without one,
        // silence would prove nothing.
        ASSERT_GE(inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS), 0) << path;
    }
    bool AnyOpened() const {
        char buffer[4096];
        // Events queue up from Add onwards, so an earlier opening is still found. Reading removes
        // them, and a second call reports what came later.
        return ::read(fd_, buffer, sizeof buffer) > 0;
    }

  private:
    int fd_;
};

// A page may name anything as a picture or style sheet; the dialog shows its text and loads
// none of it: not /dev/zero, which would fill the memory, not a local file, not a data: URL.
TEST_F(InfoDialogTest, PageLoadsNothingItNames) {
    const QString picture = QString::fromStdString(std::string(std::getenv("ZS_TEST_TMP")) +
                                                   "/info-dialog-picture.png");
    QImage red(64, 64, QImage::Format_RGB32);
    red.fill(Qt::red);
    // The picture is saved before it is watched, because writing it opens the file as well.
    ASSERT_TRUE(red.save(picture));
    QByteArray png;
    QBuffer buffer(&png);
    // The same red picture is also encoded in memory, for the address that carries its data inside
    // the page.
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    TOpenWatch watch;
    watch.Add(picture.toStdString());
    watch.Add("/dev/zero");
    // A missing file cannot be watched, so this one is included only where it exists.
    const bool haveHostname = QFile::exists("/etc/hostname");
    if (haveHostname) {
        watch.Add("/etc/hostname");
    }
    const QString page =
        "<html><head><link rel=\"stylesheet\" href=\"file:///etc/hostname\"></head><body>"
        "<p>Novit\u00e0</p><img src=\"/dev/zero\"><img src=\"file:///etc/hostname\">"
        "<img src=\"file://" +
        picture + "\"><img src=\"" + picture + "\"><img src=\"data:image/png;base64," +
        QString::fromLatin1(png.toBase64()) + "\"></body></html>";
    server.Serve("/info.html", page.toStdString());

    dialog.Navigate("http://updates.test/info.html");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Grabbing the viewport makes it paint, which is when a picture would show.
    const QImage shown = dialog.WebBrowser()->viewport()->grab().toImage();
    EXPECT_TRUE(dialog.WebBrowser()->toPlainText().contains(QString::fromUtf8("Novit\u00e0")));
    EXPECT_FALSE(watch.AnyOpened());
    bool anyRed = false;
    for (int y = 0; y < shown.height() && !anyRed; ++y) {
        for (int x = 0; x < shown.width() && !anyRed; ++x) {
            // Catches the embedded picture, which would open no file and send no request. One pure
            // red pixel is enough, and both loops then stop.
            anyRed = shown.pixelColor(x, y) == QColor(Qt::red);
        }
    }
    EXPECT_FALSE(anyRed) << "a picture was drawn";
    EXPECT_EQ(server.Requests().size(), 1u) << "only the page itself";
}

TEST_F(InfoDialogTest, CheckerSetsCaptionsAndReportsTheCheckBox) {
    server.Serve("/info.html", "<p>Zelto Sonaro 2.0</p>");
    TWebUpdate update(nullptr);
    update.SetInfoDialogFactory([] { return std::make_unique<Tfrm_ShowInfoUpdate>(); });
    // Given without a scheme; the page must still be found on the server.
    update.ProductInfo().SetURL("updates.test/info.html");
    update.InfoCaption().CancelButton = "&Annulla";
    std::optional<bool> reported;
    update.OnAfterShowInfo = [&](TWebUpdate*, bool check) { reported = check; };
    // Clears the check box before the dialog opens, so the true reported at the end must come from
    // the tick made inside it.
    update.OnBeforeShowInfo = [](TWebUpdate*, bool&, bool& check) { check = false; };

    // Runs inside the dialog's modal loop, while InfoDialog() still points to the open dialog, and
    // finally closes it with a click.
    QTimer::singleShot(0, [&] {
        auto* shown = dynamic_cast<Tfrm_ShowInfoUpdate*>(update.InfoDialog());
        ASSERT_NE(shown, nullptr);
        auto* check = shown->findChild<QCheckBox*>("chk_FutureUpdate");
        EXPECT_FALSE(check->isChecked());
        // This caption was not set above, so the checker's default must appear, while Cancel shows
        // the replaced one.
        EXPECT_EQ(check->text(), "C&heck for updates in the future");
        EXPECT_EQ(shown->findChild<QPushButton*>("btn_Cancel")->text(), "&Annulla");
        EXPECT_TRUE(shown->WebBrowser()->toPlainText().contains("Zelto Sonaro 2.0"));
        check->setChecked(true);
        QTest::mouseClick(shown->findChild<QPushButton*>("btn_OK"), Qt::LeftButton);
    });
    // Blocks until the queued click on OK; the check box is reported through OnAfterShowInfo
    // before the call returns.
    EXPECT_TRUE(update.ShowInfoDialog());
    EXPECT_EQ(reported, true);
}

} // namespace

// The application object must outlive every test and go before the program's static objects.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
