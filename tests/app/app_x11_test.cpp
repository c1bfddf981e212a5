// The recorder window on a real X server (Xvfb, started here) with Qt's xcb platform: its size
// and caption as the window manager would see them, and a screenshot kept under the build folder.
#include "Application.h"
#include "AuSoundCard.h"
#include "GuiApplication.h"
#include "InputMenu.h"
#include "LevelMeter.h"
#include "Main.h"
#include "PulseServer.h"
#include "SaveDialog.h"
#include "Screenshot.h"
#include "Tools.h"
#include "XServer.h"
#include "frm_FileVersion.h"
#include "ui_Main.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// Recording in a folder of the test's own: config and music folders there, and the save dialog
// answered with the name it proposes.
class ScratchSession {
  public:
    explicit ScratchSession(const char* name) {
        const auto folder = std::filesystem::path(std::getenv("ZS_TEST_TMP")) / name;
        std::filesystem::create_directories(folder);
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        setenv("XDG_MUSIC_DIR", folder.c_str(), 1);
        TSaveDialog::SetChooseHook(
            [](const TSaveDialog& dialog) { return dialog.InitialDir + "/" + dialog.FileName; });
        TSaveDialog::SetReplaceQuestionHook([](const QString&) { return true; });
    }
    ~ScratchSession() {
        TSaveDialog::SetChooseHook(nullptr);
        TSaveDialog::SetReplaceQuestionHook(nullptr);
    }
    ScratchSession(const ScratchSession&) = delete;
    ScratchSession& operator=(const ScratchSession&) = delete;
};

// What the X server holds for a window, as a window manager reads it (xdotool asks the server).
std::string XWindowName(const QWidget& window) {
    std::string name;
    RunTool({"xdotool", "getwindowname", std::to_string(window.winId())}, &name);
    return name.substr(0, name.find('\n'));
}

QSize XWindowSize(const QWidget& window) {
    std::string text;
    RunTool({"xdotool", "getwindowgeometry", std::to_string(window.winId())}, &text);
    const QRegularExpressionMatch size =
        QRegularExpression("Geometry: (\\d+)x(\\d+)").match(QString::fromStdString(text));
    return size.hasMatch() ? QSize(size.captured(1).toInt(), size.captured(2).toInt()) : QSize();
}

QRect ScreenPlace(QWidget& widget) {
    return {widget.mapToGlobal(QPoint(0, 0)), widget.size()};
}

TEST(RecorderWindowOnX11, ShowsAtItsSizeWithTheVersionInItsCaption) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    TForm_main form;
    TForm_FileVersion versionForm(&form);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    // No application name appended: the caption is the program's and its version only.
    const std::string caption = std::string("Zelto Sonaro - ") + ZS_PROJECT_VERSION_TEXT;
    EXPECT_TRUE(QTest::qWaitFor([&] { return XWindowName(form) == caption; }, 20000))
        << XWindowName(form);
    EXPECT_EQ(XWindowSize(form), QSize(419, 263));

    const QRect place = ScreenPlace(form);
    EXPECT_TRUE(WaitForScreen(place, [&](const QImage&) { return ScreenShows(place, form); }));
    SaveScreenshot(place, ZS_SCREENSHOT_DIR, "recorder-window.png");
}

TEST(RecorderWindowOnX11, ShowsTheElapsedTimeWhileRecording) {
    const ScratchSession session("x11-recording");
    TForm_main form;
    TForm_FileVersion versionForm(&form);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    QTest::mouseClick(form.ui().brec, Qt::LeftButton);
    QProgressBar* bar = form.ui().ProgressBar1;
    const QRegularExpression afterTwoSeconds("^0:0[2-9] / 0:10$");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return afterTwoSeconds.match(bar->text()).hasMatch(); }, 20000))
        << bar->text().toStdString();
    // The settings that describe the file being written are greyed out.
    for (const QWidget* control :
         {static_cast<QWidget*>(form.ui().formato), static_cast<QWidget*>(form.ui().sr),
          static_cast<QWidget*>(form.ui().SpinEdit1)}) {
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    }
    // The server shows the bar as it is drawn now, its time included.
    const QRect barPlace = ScreenPlace(*bar);
    const QRect barInForm(bar->mapTo(&form, QPoint(0, 0)), bar->size());
    EXPECT_TRUE(WaitForScreen(barPlace, [&](const QImage&) {
        return afterTwoSeconds.match(bar->text()).hasMatch() &&
               ScreenShows(barPlace, form, barInForm);
    }));
    SaveScreenshot(ScreenPlace(form), ZS_SCREENSHOT_DIR, "recorder-window-recording.png");

    QTest::mouseClick(form.ui().bstop, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.ui().brec->isVisible(); }, 20000));
    EXPECT_TRUE(bar->text().startsWith("Salvato: ")) << bar->text().toStdString();
}

// The box of a recording that cannot start, with the error icon, over the window.
TEST(RecorderWindowOnX11, AFailureShowsTheErrorBox) {
    const ScratchSession session("x11-failure");
    TSaveDialog::SetChooseHook([](const TSaveDialog&) { return "/nonexistent-folder/x.mp3"; });
    TForm_main form;
    TForm_FileVersion versionForm(&form);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    bool shown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || shown || !QTest::qWaitForWindowExposed(box)) {
            return;
        }
        shown = true;
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        QTest::qWait(300); // let the server draw the last frame
        const QRect window(form.mapToGlobal(QPoint(0, 0)), form.size());
        SaveScreenshot(window.united(box->frameGeometry()), ZS_SCREENSHOT_DIR, "error-box.png");
        box->accept();
    });
    poll.start(50);
    QTest::mouseClick(form.ui().brec, Qt::LeftButton);
    EXPECT_TRUE(shown);
}

// The pause button beside the close button: shown while recording; it and Ctrl+P pause and
// resume. While paused it reads "riprendi" and the bar keeps the recorded time and says
// "In pausa"; stop still finishes the file, which holds only the recorded time.
TEST(RecorderWindowOnX11, PausesAndResumesWithItsButtonAndCtrlP) {
    const ScratchSession session("x11-pause");
    TForm_main form;
    TForm_FileVersion versionForm(&form);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QToolButton* pause = form.ui().bpause;
    QProgressBar* bar = form.ui().ProgressBar1;
    EXPECT_FALSE(pause->isVisible());
    form.ui().formato->setCurrentIndex(1); // WAV, 44.1 kHz 16-bit mono
    const auto started = std::chrono::steady_clock::now();
    QTest::mouseClick(form.ui().brec, Qt::LeftButton);
    ASSERT_TRUE(pause->isVisible());
    EXPECT_EQ(pause->text(), "pausa");
    EXPECT_EQ(pause->toolTip(), "Mette in pausa la registrazione (Ctrl+P)");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return QRegularExpression("^0:0[1-9] / 0:10$").match(bar->text()).hasMatch(); },
        20000))
        << bar->text().toStdString();

    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(pause->text(), "riprendi");
    EXPECT_EQ(pause->toolTip(), "Riprende la registrazione (Ctrl+P)");
    const QRegularExpressionMatch paused =
        QRegularExpression("^0:0\\d / 0:10 – In pausa$").match(bar->text());
    ASSERT_TRUE(paused.hasMatch()) << bar->text().toStdString();
    QTest::qWait(2500);
    EXPECT_EQ(bar->text(), paused.captured(0)) << "the recorded time stands still";
    const QRect place(form.mapToGlobal(QPoint(0, 0)), form.size());
    SaveScreenshot(place, ZS_SCREENSHOT_DIR, "recorder-window-paused.png");

    // A shortcut clicks its button a moment later.
    QTest::keyClick(form.ui().bstop, Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pause->text() == "pausa"; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->text() != paused.captured(0); }, 20000));
    EXPECT_FALSE(bar->text().contains("In pausa"));
    QTest::keyClick(form.ui().bstop, Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pause->text() == "riprendi"; }, 5000));
    QTest::qWait(1000);

    QTest::mouseClick(form.ui().bstop, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.ui().brec->isVisible(); }, 20000));
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(pause->isVisible());
    const auto dataBytes =
        std::filesystem::file_size(form.SaveDialog1->FileName.toStdString()) - 44;
    EXPECT_LT(dataBytes / 88200.0, wall.count() - 3.0) << "the pauses are not in the file";
}

// The input menu open over the window, then the meter mid-recording, from a sound server of the
// test's own (the desktop's descriptions), or from virtual devices where pulseaudio is missing.
TEST(RecorderWindowOnX11, InputMenuAndMeterOnTheMicrophone) {
    const ScratchSession session("x11-input");
    std::unique_ptr<PulseServer> server;
    if (PulseServer::Installed()) {
        unsetenv("ZS_VIRTUAL_CAPTURE");
        server = std::make_unique<PulseServer>(std::vector<std::string>{
            "module-sine-source source_name=sine660 rate=44100 frequency=660"});
        ASSERT_TRUE(server->Ready());
    } else {
        setenv("ZS_VIRTUAL_CAPTURE", "tone;tone:freq=660,amp=0.9", 1);
    }
    RefreshInputDevices();
    {
        TForm_main form;
        TForm_FileVersion versionForm(&form);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

        QTest::mouseClick(form.ui().Image1, Qt::LeftButton, {}, QPoint(64, 40));
        QMenu* menu = form.InputMenu()->OpenMenu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        const QRect window = ScreenPlace(form);
        const QRect image(form.ui().Image1->mapTo(&form, QPoint(0, 0)), form.ui().Image1->size());
        const QRect imagePlace = ScreenPlace(*form.ui().Image1);
        const QImage idle = form.grab(image).toImage().convertToFormat(QImage::Format_RGB32);
        // The menu is on the screen where it says it is, over the window.
        EXPECT_TRUE(WaitForScreen(
            menu->geometry(), [&](const QImage&) { return ScreenShows(menu->geometry(), *menu); }));
        SaveScreenshot(window.united(menu->geometry()), ZS_SCREENSHOT_DIR, "input-menu-open.png");
        // The loudest source: the last device listed, before the choices of two inputs.
        QAction* loudest = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->text() == TInputMenu::BothItem) {
                break;
            }
            loudest = action->isSeparator() ? loudest : action;
        }
        ASSERT_NE(loudest, nullptr);
        loudest->trigger();
        menu->close();
        if (server) {
            // Before any recording, the tooltip says what the server makes of the mono input.
            form.ui().formato->setCurrentText("Audio WAV");
            form.ui().can->setCurrentText("Stereo");
            EXPECT_TRUE(form.ui().Image1->toolTip().contains("Il server audio lo converte in"))
                << form.ui().Image1->toolTip().toStdString();
        }

        QTest::mouseClick(form.ui().brec, Qt::LeftButton);
        TLevelMeter* meter = form.LevelMeter();
        EXPECT_TRUE(QTest::qWaitFor([&] { return meter->ShownDb() > -30; }, 20000));
        // The meter is drawn on the microphone picture as the server shows it.
        EXPECT_TRUE(WaitForScreen(imagePlace, [&](const QImage& shown) {
            return shown.convertToFormat(QImage::Format_RGB32) != idle &&
                   ScreenShows(imagePlace, form, image);
        }));
        SaveScreenshot(window, ZS_SCREENSHOT_DIR, "recorder-window-meter.png");
        QTest::mouseClick(form.ui().bstop, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.ui().brec->isVisible(); }, 20000));
    }
    server.reset();
    setenv("ZS_VIRTUAL_CAPTURE", "tone", 1);
    RefreshInputDevices();
}

// The update check waits for the window's first frame, and no longer: the program started on this
// X server asks the update server (a listening socket taken for its proxy) without any input.
TEST(RecorderProgramOnX11, AsksTheUpdateServerOnceItsWindowIsUp) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string proxy = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    const auto config = std::filesystem::path(std::getenv("ZS_TEST_TMP")) / "x11-update-check";
    std::filesystem::create_directories(config);

    const pid_t program = ::fork();
    if (program == 0) {
        ::setenv("http_proxy", proxy.c_str(), 1);
        ::setenv("ZS_UPDATE_HOST", "updates.test", 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::execl(ZS_PROGRAM, ZS_PROGRAM, nullptr);
        ::_exit(127);
    }
    ASSERT_GT(program, 0);
    pollfd asked{listener, POLLIN, 0};
    std::string request;
    if (::poll(&asked, 1, 20000) == 1) {
        const int connection = ::accept(listener, nullptr, nullptr);
        pollfd incoming{connection, POLLIN, 0};
        char text[512] = {};
        if (::poll(&incoming, 1, 10000) == 1) {
            request.assign(text, static_cast<std::size_t>(
                                     std::max<ssize_t>(::read(connection, text, sizeof text), 0)));
        }
        ::close(connection);
    }
    ::kill(program, SIGTERM);
    ::waitpid(program, nullptr, 0);
    ::close(listener);
    EXPECT_TRUE(request.starts_with("GET http://updates.test/")) << request;
}

} // namespace

int main(int argc, char** argv) {
    return RunTestsOnXServer(argc, argv, [] {
        setenv("ZS_VIRTUAL_CAPTURE", "tone", 1);
        RefreshInputDevices();
        Application().SetTitle("Registratore audio mp3 e wav");
    });
}
