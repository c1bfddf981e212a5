// The program's main block: the application object, then the recorder window, the version window
// and the update window in this order, then the message loop.

#include "Main.h"
#include "Application.h"
#include "CheckUpdate_interno.h"
#include "GuiApplication.h"
#include "StartUp.h"
#include "frm_FileVersion.h"
#include "ui_frm_FileVersion.h"

#include <QGuiApplication>
#include <csignal>

#include <memory>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    // Under a small file-size limit (ulimit -f) the sound-server client's shared memory, or a
    // recording, would end the program by SIGXFSZ without a word; ignored, the call fails and
    // the failure is reported.
    std::signal(SIGXFSZ, SIG_IGN);
    // The platform goes to Qt as an argument rather than through the environment, so programs
    // started from here (the browser) still choose their own.
    std::string platform = ChooseQtPlatform(TDesktopSession::FromProcess(argc, argv));
    static char platformOption[] = "-platform";
    std::vector<char*> arguments(argv, argv + argc);
    if (!platform.empty()) {
        arguments.insert(arguments.end(), {platformOption, platform.data()});
    }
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
        // Its creation starts the update check, which runs beside the message loop: the recorder
        // window never waits for the network.
        form_checkupdate_interno = std::make_unique<Tform_checkupdate_interno>([&] {
            Form_FileVersion->Button2Click();
            return Form_FileVersion->ui().lblfileversion->text();
        });
        Form_main->show();
        return application.Run();
    });
}
