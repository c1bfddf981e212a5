// The notice on a real X server (Xvfb, started here) with Qt's xcb platform: placement from the
// real screen, focus left where it was, and a screenshot kept under the build folder.
#include "GuiApplication.h"
#include "NoticeWindow.h"
#include "PopupNotice.h"
#include "Screenshot.h"
#include "XServer.h"

#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(PopupNoticeOnX11, ShowsInTheCornerWithoutTakingTheFocus) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    QWidget main;
    main.setWindowTitle("Zelto Sonaro - 1.0.0.1");
    auto* edit = new QLineEdit(&main);
    main.setGeometry(100, 100, 300, 200);
    main.show();
    main.activateWindow();
    edit->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));

    TPopupNotice notice;
    notice.SetTitle("Zelto Sonaro");
    notice.SetText(
        "Controllo aggiornamenti, al momento non ci sono novità.\r\nMaggiori info sul sito");
    ASSERT_TRUE(notice.ShowNotice());
    QPointer<TNoticeWindow> window = TPopupNotice::OpenNotices().back();
    // Xvfb has no taskbar: the bottom-right corner of the screen.
    const QRect place(1024 - 16 - 200, 768 - 2 - 121, 200, 121);
    EXPECT_EQ(window->Place(), place);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->geometry() == place; }, 20000));

    EXPECT_EQ(QApplication::activeWindow(), &main);
    EXPECT_EQ(QApplication::focusWidget(), edit);

    // What the X server shows at the notice's place: the gradient runs from white at the top to
    // orange at the bottom.
    const auto gradient = [](const QImage& shot) {
        const QColor top = shot.pixelColor(100, 3), bottom = shot.pixelColor(100, 117);
        return top.green() > 220 && top.blue() > 200 && bottom.red() > 230 && bottom.blue() < 60;
    };
    EXPECT_TRUE(WaitForScreen(place, gradient));
    const QImage saved = SaveScreenshot(place, ZS_SCREENSHOT_DIR, "popup-notice.png");
    ASSERT_EQ(saved.size(), QSize(200, 121));
    EXPECT_TRUE(gradient(saved)) << "top " << saved.pixelColor(100, 3).name().toStdString()
                                 << ", bottom " << saved.pixelColor(100, 117).name().toStdString();
}

} // namespace

int main(int argc, char** argv) {
    return RunTestsOnXServer(argc, argv, [] {});
}
