/*
 * Runs Execute on its own thread and lets others start, pause, wake and end it. The flags under
 * lock_ hold the state, and changed_ announces changes to threads waiting on them. Main-thread
 * waits are also woken through SignalMainThread, so they can serve synchronised calls meanwhile.
 */
#include "Thread.h"

#include "Exception.h"

#include <chrono>
#include <cstdio>

TThread::TThread() = default;

TThread::~TThread() {
    if (!freeOnTerminate_) {
        TerminateAndWait();
    }
}

void TThread::Resume() {
    std::unique_lock lock(lock_);
    // A thread terminated before its first Resume never starts.
    if (terminated_) {
        return;
    }
    if (!started_) {
        started_ = true;
        if (freeOnTerminate_) {
            // The thread may run to its end and free this object at once: touch nothing after.
            lock.unlock();
            std::thread(&TThread::Main, this).detach();
            return;
        }
        thread_ = std::thread(&TThread::Main, this);
        return;
    }
    // Stays set until Suspend or IdleWait takes it; several Resumes before that count as one.
    wakeRequested_ = true;
    changed_.notify_all();
}

bool TThread::Suspended() const {
    std::lock_guard lock(lock_);
    return !started_ || suspended_;
}

void TThread::Terminate() {
    {
        std::lock_guard lock(lock_);
        terminated_ = true;
    }
    changed_.notify_all();
}

bool TThread::Terminated() const {
    std::lock_guard lock(lock_);
    return terminated_;
}

std::uint64_t TThread::SuspendCount() const {
    std::lock_guard lock(lock_);
    return suspendCount_;
}

void TThread::WaitForSuspendAfter(std::uint64_t count) const {
    std::unique_lock lock(lock_);
    // With count 3, a thread that suspends and is resumed before this wait begins has made it 4,
    // so the wait still ends.
    changed_.wait(lock,
                  [&] { return !started_ || suspended_ || suspendCount_ > count || terminated_; });
}

void TThread::TerminateAndWait() {
    Terminate();
    // Either never started, or called on the thread itself, which cannot join itself.
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) {
        return;
    }
    // The thread may be waiting for a synchronised call: serve them until it has ended.
    while (IsMainThread()) {
        // Read before finished_ is tested: Main sets the flag and then signals, so an end in
        // between cuts the wait short.
        const std::uint64_t seen = MainThreadSignalCount();
        {
            std::lock_guard lock(lock_);
            if (finished_) {
                break;
            }
        }
        WaitForMainThreadSignal(seen, 1000);
    }
    thread_.join();
}

void TThread::Suspend() {
    {
        std::unique_lock lock(lock_);
        // Counted even when a pending Resume lets the wait below return at once.
        ++suspendCount_;
        suspended_ = true;
        changed_.notify_all();
        // Takes the queue lock while holding lock_, so nothing may take them in the opposite
        // order.
        SignalMainThread();
        changed_.wait(lock, [&] { return wakeRequested_ || terminated_; });
        wakeRequested_ = false;
        suspended_ = false;
    }
    SignalMainThread();
}

void TThread::IdleWait(int timeoutMs) {
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return wakeRequested_ || terminated_; });
    wakeRequested_ = false;
}

void TThread::Main() {
    try {
        Execute();
    } catch (...) {
        // Execute of our threads catches what it expects; anything else is a bug worth seeing.
        std::fprintf(stderr, "Thread ended by an exception: %s\n",
                     ExceptionMessage(std::current_exception()).c_str());
    }
    if (freeOnTerminate_) {
        // No member may be touched after this.
        delete this;
        return;
    }
    {
        std::lock_guard lock(lock_);
        finished_ = true;
    }
    SignalMainThread();
}
