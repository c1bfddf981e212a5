// The program's main block: the application object, then the recorder window, the version window
// and the update window in this order, then the message loop.

#include "Main.h"
#include "Application.h"
#include "GuiApplication.h"
#include "frm_FileVersion.h"

#include <memory>

int main(int argc, char* argv[]) {
    TGuiApplication application(argc, argv);
    Application().SetTitle("Registratore audio mp3 e wav");
    std::unique_ptr<TForm_main> Form_main;
    std::unique_ptr<TForm_FileVersion> Form_FileVersion;
    return RunMainBlock([&] {
        Form_main = std::make_unique<TForm_main>();
        Form_FileVersion = std::make_unique<TForm_FileVersion>(Form_main.get());
        Form_main->show();
        return application.Run();
    });
}
