// The program's main block: the application object, then the recorder window, the version window
// and the update window in this order, then the message loop.

#include "Main.h"
#include "Application.h"
#include "CheckUpdate_interno.h"
#include "GuiApplication.h"
#include "StartUp.h"
#include "WaveIn.h"
#include "frm_FileVersion.h"
#include "ui_frm_FileVersion.h"

#include <QGuiApplication>
#include <csignal>
#include <cstdio>
#include <fontconfig/fontconfig.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char* argv[]) {
    // Under a small file-size limit (ulimit -f) the sound-server client's shared memory, or a
    // recording, would end the program by SIGXFSZ without a word; ignored, the call fails and
    // the failure is reported.
    std::signal(SIGXFSZ, SIG_IGN);
    // The platform goes to Qt as an argument rather than through the environment, so programs
    // started from here (the browser) still choose their own.
    const TDesktopSession session = TDesktopSession::FromProcess(argc, argv);
    // Without a plugin for the platform, Qt would abort with a core dump after several lines.
    if (const auto usable = CheckQtPlatform(session); !usable.Ok()) {
        std::fprintf(stderr, "%s\n", usable.Reason().c_str());
        return 1;
    }
    std::string platform = ChooseQtPlatform(session);
    static char platformOption[] = "-platform";
    std::vector<char*> arguments(argv, argv + argc);
    if (!platform.empty()) {
        arguments.insert(arguments.end(), {platformOption, platform.data()});
    }
    // The device list (the sound server's sources, or the ALSA configuration) takes about as
    // long to read as Qt takes to start; read beside it, the window finds it ready.
    const std::jthread deviceList([] { waveInGetNumDevs(); });
    // The window's first text needs fontconfig's configuration, which takes a few milliseconds to
    // parse; read beside Qt's start, it is there when the window asks for a font.
    const std::jthread fontConfiguration([] { FcInit(); });
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    TGuiApplication application(count, arguments.data());
    InstallQtTranslations(application);
    // Lets a Wayland desktop match the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(ZS_APP_ID);
    Application().SetTitle("Registratore audio mp3 e wav");
    std::unique_ptr<TForm_main> Form_main;
    std::unique_ptr<TForm_FileVersion> Form_FileVersion;
    std::unique_ptr<Tform_checkupdate_interno> form_checkupdate_interno;
    return RunMainBlock([&] {
        Form_main = std::make_unique<TForm_main>();
        Form_FileVersion = std::make_unique<TForm_FileVersion>(Form_main.get());
        Form_main->show();
        // Its creation starts the update check, which runs beside the message loop: the recorder
        // window never waits for the network, and its first frame not even for the check's
        // set-up.
        Form_main->AfterFirstFrame([&] {
            form_checkupdate_interno = std::make_unique<Tform_checkupdate_interno>([&] {
                Form_FileVersion->Button2Click();
                return Form_FileVersion->ui().lblfileversion->text();
            });
        });
        return application.Run();
    });
}
