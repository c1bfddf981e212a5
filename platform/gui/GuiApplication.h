#pragma once

#include <QApplication>

#include <concepts>
#include <exception>
#include <functional>
#include <string>
#include <utility>

// The program's Qt application object, bound to the class library's Application():
// - a worker's Synchronize wakes the Qt event loop, which runs the pending calls, so they also
//   run while a modal dialog or a message box has its own loop;
// - Application().ProcessMessages processes pending Qt events and synchronised calls;
// - Application().Terminate ends the event loop;
// - an exception nobody caught is printed on stderr and shown in a message box captioned with
//   Application().Title(); an exception escaping an event handler is reported so and the
//   program goes on.
// One per process, created and destroyed on the main thread. Worker threads must have finished
// before it is destroyed.
class TGuiApplication : public QApplication {
    Q_OBJECT
  public:
    TGuiApplication(int& argc, char** argv);
    ~TGuiApplication() override;

    // Runs the event loop until the main window closes or Terminate; answers the exit status.
    // Answers 0 at once when Terminate came before the loop started.
    int Run();

    // Replaces the message box of the exception handler (tests); the message still goes to
    // stderr. An empty function restores the message box.
    static void SetErrorBoxPresenter(
        std::function<void(const std::string& caption, const std::string& message)> presenter);

    bool notify(QObject* receiver, QEvent* event) override;
};

// Reports an exception that escaped an event handler, through Application().HandleException.
void ReportHandlerException(std::exception_ptr error);

// Runs fn and reports any exception escaping it through Application().HandleException. For
// handlers connected to Qt signals: connect(button, &QPushButton::clicked, Guarded([this] {...}));
// Signal arguments the handler does not take are dropped, as Qt does for plain lambdas.
template <typename F> auto Guarded(F fn) {
    return [fn = std::move(fn)]<typename... Args>(
        Args && ... args) requires std::invocable<const F&, Args...> {
        try {
            fn(std::forward<Args>(args)...);
        } catch (...) {
            ReportHandlerException(std::current_exception());
        }
    };
}

// The main block: runs body and answers its status; an exception escaping it is reported and
// ends the program with status 1. Create the TGuiApplication outside body, so that it is still
// there to show the message box:
//   TGuiApplication app(argc, argv);
//   return RunMainBlock([&] { ...create the windows...; return app.Run(); });
int RunMainBlock(const std::function<int()>& body);
