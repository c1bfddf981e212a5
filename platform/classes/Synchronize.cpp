/*
 * Passes calls from workers to the main thread through one queue of pointers to requests on the
 * workers' stacks. RunQueued takes them in order and marks each done, which releases the worker
 * waiting for it. One mutex guards the queue, the signal count and the hook.
 */
#include "Synchronize.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {

struct SyncRequest {
    // Not owned: it stays valid because Synchronize blocks until done is set.
    const TThreadMethod* method;
    bool done = false;
    std::exception_ptr error;
};

// Initialised during static initialisation, which runs on the thread that starts the process.
const std::thread::id mainThreadId = std::this_thread::get_id();

// Never destroyed: a notifier thread that frees itself may still signal while the process exits.
struct SyncState {
    std::mutex queueLock;
    std::condition_variable mainWakes; // a call was queued or a signal given
    std::condition_variable callsDone; // a queued call has run
    std::deque<SyncRequest*> queue;
    std::uint64_t signalCount = 0;
    std::function<void()> wakeHook;
};
SyncState& state = *new SyncState;
bool RunQueued() {
    std::unique_lock lock(state.queueLock);
    bool ran = false;
    while (!state.queue.empty()) {
        SyncRequest* request = state.queue.front();
        state.queue.pop_front();
        // The call runs unlocked, so it may signal or queue work itself; the mutex is not
        // recursive.
        lock.unlock();
        try {
            (*request->method)();
        } catch (...) {
            request->error = std::current_exception();
        }
        lock.lock();
        // Last use of the request: once the lock is released, the worker may return and destroy
        // it.
        request->done = true;
        state.callsDone.notify_all();
        ran = true;
    }
    return ran;
}

} // namespace

bool IsMainThread() {
    return std::this_thread::get_id() == mainThreadId;
}

void Synchronize(const TThreadMethod& fn) {
    if (IsMainThread()) {
        fn();
        return;
    }
    SyncRequest request{&fn, false, nullptr};
    std::function<void()> hook;
    {
        std::lock_guard lock(state.queueLock);
        state.queue.push_back(&request);
        // Copied under the lock and called outside it, so the hook may use this queue and be
        // replaced meanwhile.
        hook = state.wakeHook;
    }
    state.mainWakes.notify_all();
    if (hook) {
        hook();
    }
    std::unique_lock lock(state.queueLock);
    // All waiting workers share callsDone, so each tests its own request.
    state.callsDone.wait(lock, [&] { return request.done; });
    if (request.error) {
        std::rethrow_exception(request.error);
    }
}

bool CheckSynchronize(int timeoutMs) {
    if (RunQueued()) {
        return true;
    }
    if (timeoutMs <= 0) {
        return false;
    }
    {
        std::unique_lock lock(state.queueLock);
        // Only a signal given after this point ends the wait.
        const std::uint64_t seen = state.signalCount;
        state.mainWakes.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return !state.queue.empty() || state.signalCount != seen; });
    }
    // False when a signal alone ended the wait.
    return RunQueued();
}

void SignalMainThread() {
    std::lock_guard lock(state.queueLock);
    ++state.signalCount;
    state.mainWakes.notify_all();
}

std::uint64_t MainThreadSignalCount() {
    std::lock_guard lock(state.queueLock);
    return state.signalCount;
}

void WaitForMainThreadSignal(std::uint64_t seen, int timeoutMs) {
    // A call that ran may have changed what the caller waits for, so it returns for a new test.
    if (RunQueued()) {
        return;
    }
    {
        std::unique_lock lock(state.queueLock);
        // If the caller read 4 and a signal has since made it 5, this returns without waiting.
        state.mainWakes.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return !state.queue.empty() || state.signalCount != seen; });
    }
    RunQueued();
}

void SetWakeMainThreadHook(std::function<void()> hook) {
    std::lock_guard lock(state.queueLock);
    state.wakeHook = std::move(hook);
}
