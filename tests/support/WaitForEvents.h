#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

// Runs the Qt event loop (and with it the synchronised calls) until `done` holds; false when the
// limit passes first.
template <typename Pred> bool WaitFor(Pred done, int limitMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}
