// The recorder window's controls as its description lays them out, and nothing else: no
// devices, writers, artwork or update check. bench/startup.sh times it beside the empty window,
// to tell what the controls themselves cost (fonts, style) from what the recorder adds.
#include "ui_Main.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    Ui::TForm_main controls;
    controls.setupUi(&window);
    window.setWindowTitle("Recorder controls only");
    window.show();
    return QApplication::exec();
}
