#pragma once

#include <exception>
#include <functional>
#include <string>

// The application object's hooks that the non-GUI code relies on. The GUI layer installs its
// own behaviour (event processing, message boxes); without it everything still works headless.
// Main thread only, except HandleException.
class TApplication {
  public:
    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& title) { title_ = title; }

    // Lets pending events and synchronised calls run. Default: the synchronised calls only.
    void ProcessMessages();
    void SetProcessMessagesHook(std::function<void()> hook) { processMessages_ = std::move(hook); }

    // Asks the message loop to end.
    void Terminate();
    bool Terminated() const { return terminated_; }
    void SetTerminateHook(std::function<void()> hook) { terminate_ = std::move(hook); }

    // Reports an exception nobody caught. Default: the message on stderr.
    void HandleException(std::exception_ptr error);
    void SetExceptionHandler(std::function<void(const std::string& message)> handler) {
        exceptionHandler_ = std::move(handler);
    }

  private:
    std::string title_;
    bool terminated_ = false;
    std::function<void()> processMessages_;
    std::function<void()> terminate_;
    std::function<void(const std::string&)> exceptionHandler_;
};

TApplication& Application();

// The program's own executable by its full path, empty when the system does not tell. Any thread.
std::string ProgramFileName();
