// The recorder window on a real X server (Xvfb, started here) with Qt's xcb platform: its size
// and caption as the window manager would see them, and a screenshot kept under the build folder.
#include "Application.h"
#include "AuSoundCard.h"
#include "GuiApplication.h"
#include "Main.h"
#include "Screenshot.h"
#include "XServer.h"
#include "frm_FileVersion.h"

#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {

TEST(RecorderWindowOnX11, ShowsAtItsSizeWithTheVersionInItsCaption) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    TForm_main form;
    TForm_FileVersion versionForm(&form);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::qWait(200); // let the server draw the last frame

    const QString caption = QString("Zelto Sonaro - ") + ZS_PROJECT_VERSION_TEXT;
    EXPECT_EQ(form.windowTitle(), caption);
    EXPECT_EQ(form.windowHandle()->title(), caption) << "no application name appended";

    const QRect place(form.mapToGlobal(QPoint(0, 0)), form.size());
    EXPECT_EQ(SaveScreenshot(place, ZS_SCREENSHOT_DIR, "recorder-window.png").size(),
              QSize(419, 263));
}

} // namespace

int main(int argc, char** argv) {
    return RunTestsOnXServer(argc, argv, [] {
        setenv("ZS_VIRTUAL_CAPTURE", "tone", 1);
        RefreshInputDevices();
        Application().SetTitle("Registratore audio mp3 e wav");
    });
}
