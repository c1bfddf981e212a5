#pragma once

#include "SignalPipe.h"

#include <atomic>
#include <functional>
#include <thread>

// SIGINT, SIGTERM and SIGHUP while a recording runs. The handler only writes the signal's number
// into a pipe; a watcher thread reads it, counts it and wakes the main thread
// (SignalMainThread), which then stops the recording in order. A second signal means "stop at
// once": the watcher calls `atOnce` and ends the process by that signal, with whatever the file
// holds by then. SIGPIPE is ignored, so a closed stderr becomes a failed write, not a death.
//
// One instance at a time, created on the main thread; the destructor restores the usual
// dispositions.
class TInterrupts {
  public:
    explicit TInterrupts(std::function<void()> atOnce);
    ~TInterrupts();
    TInterrupts(const TInterrupts&) = delete;
    TInterrupts& operator=(const TInterrupts&) = delete;

    // Signals received so far; any thread.
    int Count() const { return count_; }

  private:
    void Watch();

    std::function<void()> atOnce_;
    TSignalPipe signals_;
    std::atomic<int> count_{0};
    std::thread watcher_;
};
