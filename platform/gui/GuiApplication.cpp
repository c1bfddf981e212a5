/*
 * Ties the Application() object to Qt's event loop while a TGuiApplication lives. The constructor
 * installs hooks for wake-ups, message processing, termination and exceptions, and the destructor
 * takes them out. Exceptions caught in notify or RunMainBlock go to Application().HandleException,
 * for which ReportError is installed as handler. Workers reach the main thread through calls
 * queued on wakeTarget under wakeLock.
 */
#include "GuiApplication.h"

#include "Application.h"
#include "Synchronize.h"

#include <QMessageBox>
#include <QMetaObject>

#include <cstdio>
#include <mutex>

namespace {

// The application a worker's wake-up is posted to; cleared before it goes, under the lock, so a
// worker never posts to an application being destroyed.
std::mutex wakeLock;
TGuiApplication* wakeTarget = nullptr;

std::function<void(const std::string&, const std::string&)> errorBoxPresenter;

void ShowErrorBox(const std::string& message) {
    const std::string caption = Application().Title();
    if (errorBoxPresenter) {
        errorBoxPresenter(caption, message);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption),
                    QString::fromStdString(message), QMessageBox::Ok);
    box.exec();
}

void ReportError(const std::string& message) {
    // Written and flushed first, so the text is out even when a worker finds no wakeTarget to show
    // a box.
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    if (IsMainThread()) {
        ShowErrorBox(message);
        return;
    }
    std::lock_guard lock(wakeLock);
    if (wakeTarget != nullptr) {
        // Widgets belong to the main thread, so the box is queued there; the lambda keeps its own
        // copy of the message because the worker does not wait.
        QMetaObject::invokeMethod(
            wakeTarget, [message] { ShowErrorBox(message); }, Qt::QueuedConnection);
    }
}

} // namespace

TGuiApplication::TGuiApplication(int& argc, char** argv) : QApplication(argc, argv) {
    {
        std::lock_guard lock(wakeLock);
        wakeTarget = this;
    }
    SetWakeMainThreadHook([] {
        std::lock_guard lock(wakeLock);
        if (wakeTarget != nullptr) {
            QMetaObject::invokeMethod(
                wakeTarget, [] { CheckSynchronize(0); }, Qt::QueuedConnection);
        }
    });
    Application().SetProcessMessagesHook([] {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        CheckSynchronize(0);
    });
    Application().SetTerminateHook([] { QCoreApplication::quit(); });
    Application().SetExceptionHandler(ReportError);
}

TGuiApplication::~TGuiApplication() {
    // This body runs before the QApplication base is destroyed. A worker already inside the hook
    // holds wakeLock, so clearing the target waits until its post is done.
    SetWakeMainThreadHook(nullptr);
    {
        std::lock_guard lock(wakeLock);
        wakeTarget = nullptr;
    }
    Application().SetProcessMessagesHook(nullptr);
    Application().SetTerminateHook(nullptr);
    Application().SetExceptionHandler(nullptr);
}

int TGuiApplication::Run() {
    // quit() does nothing before the loop runs, so after an earlier termination exec() would start
    // and keep waiting.
    if (Application().Terminated()) {
        return 0;
    }
    return exec();
}

void TGuiApplication::SetErrorBoxPresenter(
    std::function<void(const std::string&, const std::string&)> presenter) {
    errorBoxPresenter = std::move(presenter);
}

bool TGuiApplication::notify(QObject* receiver, QEvent* event) {
    // Qt cannot carry an exception through its event loop; this is the last place to catch one
    // that a handler let escape. Handlers wrapped in Guarded never get here.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportHandlerException(std::current_exception());
        return false;
    }
}

void ReportHandlerException(std::exception_ptr error) {
    Application().HandleException(error);
}

int RunMainBlock(const std::function<int()>& body) {
    try {
        return body();
    } catch (...) {
        Application().HandleException(std::current_exception());
        return 1;
    }
}
