#pragma once

#include "Synchronize.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

// A thread created suspended: Execute starts at the first Resume. Execute may suspend the thread
// itself (Suspend) and another thread resumes it (Resume).
//
// Resume is a request that is counted under the thread's lock: a Resume that arrives while the
// thread is on its way into Suspend is kept, and Suspend then returns at once. So a caller that
// knows the thread will suspend (for instance because the thread has finished its work) may
// Resume it without testing Suspended first.
//
// A derived class must call TerminateAndWait in its own destructor, so that Execute never runs
// while the derived part is being destroyed.
class TThread {
  public:
    TThread();
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Any thread. Starts the thread at the first call; afterwards wakes it from Suspend.
    void Resume();
    // True before the start and while the thread waits inside Suspend.
    bool Suspended() const;
    // Asks Execute to end; also ends a Suspend that is waiting.
    void Terminate();
    bool Terminated() const;
    // A thread that frees itself when Execute returns. Set before the first Resume.
    void SetFreeOnTerminate(bool value) { freeOnTerminate_ = value; }
    bool FreeOnTerminate() const { return freeOnTerminate_; }

    // How many times the thread has entered Suspend so far.
    std::uint64_t SuspendCount() const;
    // Blocks until the thread is suspended now (or not started) or has entered Suspend more than
    // `count` times, or is terminated.
    void WaitForSuspendAfter(std::uint64_t count) const;

    // Terminate, wake and join; on the main thread, serves synchronised calls meanwhile.
    // Not for a thread that frees itself.
    void TerminateAndWait();

  protected:
    virtual void Execute() = 0;
    // Only from Execute: waits until resumed or terminated.
    void Suspend();
    // Only from Execute: waits up to timeoutMs for a Resume or Terminate without counting as
    // suspended; takes a pending Resume.
    void IdleWait(int timeoutMs);
    void Synchronize(const TThreadMethod& fn) { ::Synchronize(fn); }

  private:
    void Main();

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::thread thread_;
    bool started_ = false;
    bool wakeRequested_ = false;
    bool suspended_ = false;
    bool terminated_ = false;
    bool freeOnTerminate_ = false;
    bool finished_ = false;
    std::uint64_t suspendCount_ = 0;
};
