// The yardstick for the recorder's start-up: an empty Qt window, as small as a Qt program that
// shows a window can be. bench/startup.sh times both to the window on screen.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("Empty Qt window");
    window.resize(419, 263);
    window.show();
    return QApplication::exec();
}
