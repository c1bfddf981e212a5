// The recorder window as a screen reader meets it: started by a11y_bus_test.sh on a private
// accessibility bus. Its save dialog answers with "take.wav" in the folder given as the only
// argument, so a recording can be started through the bus alone.
#include "Application.h"
#include "GuiApplication.h"
#include "Main.h"
#include "SaveDialog.h"
#include "frm_FileVersion.h"
#include "ui_Main.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QString take = QString::fromLocal8Bit(argv[1]) + "/take.wav";
    TGuiApplication app(argc, argv);
    Application().SetTitle("Registratore audio mp3 e wav");
    TSaveDialog::SetChooseHook([take](const TSaveDialog&) { return take; });
    TSaveDialog::SetReplaceQuestionHook([](const QString&) { return true; });
    TForm_main form;
    TForm_FileVersion versionForm(&form);
    form.ui().formato->setCurrentIndex(1);
    form.show();
    // What a window manager does for a new window: the keyboard goes to it.
    form.activateWindow();
    return app.Run();
}
