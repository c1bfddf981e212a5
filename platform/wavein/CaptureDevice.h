#pragma once

#include "WaveIn.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// One open capture device: the queue of added buffers and the device thread that fills them.
// A backend supplies the thread's loop (Capture) and whatever wakes it besides `changed_`.
//
// Locking: `mutex_` guards the queue and the flags. It is never held while the callback runs,
// so the callback may take its own lock. Reset and close are carried out by the device thread
// itself, so the backend never has two threads inside its system calls.
class TCaptureDevice {
  public:
    TCaptureDevice(TWaveInHandle handle, const TWaveFormat& format, TWaveInProc callback,
                   std::uintptr_t instance);
    virtual ~TCaptureDevice();
    TCaptureDevice(const TCaptureDevice&) = delete;
    TCaptureDevice& operator=(const TCaptureDevice&) = delete;

    // Starts the device thread; once, right after a successful open.
    void Launch();
    TOutcome<> Start();
    TOutcome<> AddBuffer(WAVEHDR* header);
    void Reset();
    // Ends the device thread and hands back whatever is still queued. Idempotent.
    void Close();

    std::uint64_t LostFrames() const { return lostFrames_; }
    std::string Fault() const;
    // When the first frame handed back since the start was captured; unset until a buffer with
    // sound has come back.
    std::optional<std::chrono::steady_clock::time_point> FirstFrameTime() const;

  protected:
    // The device thread's loop: runs until Closing(); calls ServiceReset whenever it wakes.
    virtual void Capture() = 0;
    // Wakes the device thread from a wait other than `changed_` (a poll). Called under `mutex_`.
    virtual void Wake() {}
    // On the device thread, under `mutex_`, before a reset hands the buffers back.
    virtual void OnReset(std::unique_lock<std::mutex>& /*lock*/) {}
    // Under `mutex_`, on the caller's thread, before a buffer joins the queue.
    virtual void BeforeAdd(std::unique_lock<std::mutex>& /*lock*/) {}
    // Under `mutex_`, on the caller's thread, when the device starts.
    virtual void OnStart() {}
    // Device thread, under `mutex_`, as a buffer is handed back: how long ago its last frame was
    // captured (the device's latency); unset while the device cannot tell yet.
    virtual std::optional<std::chrono::nanoseconds> CaptureDelay() {
        return std::chrono::nanoseconds{};
    }
    // Device thread, under `mutex_`, as a buffer is handed back: when the frame `framesBack`
    // frames before its end was captured; unset while the device cannot tell. By default from
    // CaptureDelay at the nominal rate.
    virtual std::optional<std::chrono::steady_clock::time_point>
    CaptureTime(std::uint64_t framesBack);

    // Device thread, under `mutex_`: carries out a pending reset. True when one was done.
    bool ServiceReset(std::unique_lock<std::mutex>& lock);
    // Under `mutex_`: hands the first queued buffer back (the lock is released for the callback).
    void ReturnFront(std::unique_lock<std::mutex>& lock);
    // Device thread, under `mutex_`, for a buffer taken off the queue to be handed back: takes
    // the time of the first frame since the start from it while that is not known yet.
    void NoteHandBack(const WAVEHDR& header);
    // Device thread, without `mutex_`: hands back a buffer already taken off the queue.
    void Deliver(WAVEHDR* header);
    // Under `mutex_`: the device stops delivering for `reason`. Hands back every added buffer
    // with what it holds (the caller waiting for one wakes at once) and refuses new ones.
    void Fail(std::unique_lock<std::mutex>& lock, const std::string& reason);
    void CountLost(std::uint64_t frames) { lostFrames_ += frames; }

    bool Closing() const { return closing_; }
    bool Started() const { return started_; }

    const TWaveFormat format_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<WAVEHDR*> queue_; // added and not handed back; the first one is being filled

  private:
    const TWaveInHandle handle_;
    const TWaveInProc callback_;
    const std::uintptr_t instance_;
    std::thread thread_;
    bool started_ = false;
    bool closing_ = false;
    std::uint64_t resetsRequested_ = 0;
    std::uint64_t resetsDone_ = 0;
    std::string fault_;
    std::optional<std::chrono::steady_clock::time_point> firstFrame_;
    std::uint64_t framesSinceStart_ = 0; // handed back since the start
    std::atomic<std::uint64_t> lostFrames_{0};
};
