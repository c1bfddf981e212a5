// The yardstick for the recorder's start-up: an empty Qt window, as small as a Qt program that
// shows a window can be; given a text, the window shows it in one label, which is what the first
// text of any window costs (fontconfig's configuration, the first font). bench/startup.sh times
// both beside the recorder to the window on screen.
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("Empty Qt window");
    window.resize(419, 263);
    if (argc > 1) {
        auto* label = new QLabel(QString::fromLocal8Bit(argv[1]), &window);
        label->move(16, 16);
    }
    window.show();
    return QApplication::exec();
}
