#pragma once

#include "SignalPipe.h"

#include <atomic>
#include <mutex>
#include <termios.h>
#include <thread>
#include <vector>

// What asks a recording to pause or resume: SIGUSR1 pauses and SIGUSR2 resumes (for scripts;
// each idempotent), and on a terminal the space bar or `p` toggles. The handler only writes the
// signal's number into a pipe; a watcher thread reads that pipe and the terminal, queues the
// requests and wakes the main thread (SignalMainThread), which takes them in order.
//
// While it exists the terminal, when stdin is one and this program is in its foreground, reads
// keys one at a time without echo (Ctrl+C still interrupts); the destructor puts it back.
// One instance at a time, created on the main thread.
enum class TPauseRequest { Toggle, Pause, Resume };

class TPauseRequests {
  public:
    TPauseRequests();
    ~TPauseRequests();
    TPauseRequests(const TPauseRequests&) = delete;
    TPauseRequests& operator=(const TPauseRequests&) = delete;

    // The requests that came since the last call, oldest first. Any thread.
    std::vector<TPauseRequest> Take();
    // Whether keys are read from the terminal.
    bool Keys() const { return keys_; }
    // Puts the terminal back as it was; any thread (a program ending at once).
    void RestoreTerminal();

  private:
    void Watch();
    void Add(TPauseRequest request);

    TSignalPipe signals_;
    bool keys_ = false;
    termios saved_{};
    std::atomic<bool> terminalChanged_{false};
    std::mutex lock_;
    std::vector<TPauseRequest> requests_;
    std::thread watcher_;
};
