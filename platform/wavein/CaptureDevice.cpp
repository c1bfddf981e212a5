/*
 * Moves caller-owned buffers through a capture device: they are queued under the mutex, filled by
 * the backend's thread and passed back through the callback with the mutex released. Start,
 * AddBuffer and Reset change shared state, then wake the thread through both Wake and the
 * condition variable, since a backend may be waiting on either. A fault, once set, stays, and both
 * Start and AddBuffer then refuse with its reason.
 */
#include "CaptureDevice.h"

#include <algorithm>

TCaptureDevice::TCaptureDevice(TWaveInHandle handle, const TWaveFormat& format,
                               TWaveInProc callback, std::uintptr_t instance)
    : format_(format), handle_(handle), callback_(callback), instance_(instance) {}

TCaptureDevice::~TCaptureDevice() {
    // A backend closes in its own destructor; this only covers a device that never launched.
    Close();
}

// Capture is virtual, so the thread may start only once the backend is fully constructed.
void TCaptureDevice::Launch() {
    thread_ = std::thread([this] { Capture(); });
}

TOutcome<> TCaptureDevice::Start() {
    std::lock_guard lock(mutex_);
    if (closing_) {
        return Failed("the device is closed");
    }
    if (!fault_.empty()) {
        return Failed(fault_);
    }
    // Starting a running device succeeds without touching the first-frame time or the frame count.
    if (!started_) {
        started_ = true;
        firstFrame_.reset();
        framesSinceStart_ = 0;
        OnStart();
        Wake();
        changed_.notify_all();
    }
    return {};
}

TOutcome<> TCaptureDevice::AddBuffer(WAVEHDR* header) {
    std::unique_lock lock(mutex_);
    if (closing_) {
        return Failed("the device is closed");
    }
    // A device that has stopped for good would only hand the buffer back empty, again and again.
    if (!fault_.empty()) {
        return Failed(fault_);
    }
    BeforeAdd(lock);
    header->dwBytesRecorded = 0;
    header->dwFlags = (header->dwFlags & ~WaveHeaderFlag::Done) | WaveHeaderFlag::InQueue;
    queue_.push_back(header);
    Wake();
    changed_.notify_all();
    return {};
}

void TCaptureDevice::Reset() {
    std::unique_lock lock(mutex_);
    if (closing_ || !thread_.joinable()) {
        return;
    }
    // Each caller waits for its own ticket. If ticket 2 is drawn while the thread is handing back
    // buffers for ticket 1, that pass sets resetsDone_ to 2 and releases both callers.
    const auto ticket = ++resetsRequested_;
    Wake();
    changed_.notify_all();
    changed_.wait(lock, [&] { return resetsDone_ >= ticket; });
}

void TCaptureDevice::Close() {
    {
        std::lock_guard lock(mutex_);
        if (closing_) {
            return;
        }
        closing_ = true;
        Wake();
        changed_.notify_all();
    }
    if (thread_.joinable()) {
        // Joined without the mutex, which the thread needs in order to see closing_ and leave its
        // loop.
        thread_.join();
    }
    // The thread has ended: nothing else touches the queue now.
    while (!queue_.empty()) {
        auto* header = queue_.front();
        queue_.pop_front();
        Deliver(header);
    }
}

std::string TCaptureDevice::Fault() const {
    std::lock_guard lock(mutex_);
    return fault_;
}

std::optional<std::chrono::steady_clock::time_point>
TCaptureDevice::CaptureTime(std::uint64_t framesBack) {
    const auto delay = CaptureDelay();
    if (!delay) {
        return std::nullopt;
    }
    // At 44100 Hz, 4410 frames back is 0.1 s; with a delay of 20 ms the result is 120 ms before
    // now.
    const std::chrono::duration<double> length(static_cast<double>(framesBack) /
                                               std::max<std::uint32_t>(format_.nSamplesPerSec, 1));
    return std::chrono::steady_clock::now() - *delay -
           std::chrono::duration_cast<std::chrono::nanoseconds>(length);
}

std::optional<std::chrono::steady_clock::time_point> TCaptureDevice::FirstFrameTime() const {
    std::lock_guard lock(mutex_);
    return firstFrame_;
}

bool TCaptureDevice::ServiceReset(std::unique_lock<std::mutex>& lock) {
    if (resetsDone_ == resetsRequested_) {
        return false;
    }
    OnReset(lock);
    // Cleared before the buffers go back, so NoteHandBack takes no first-frame time from them.
    started_ = false;
    while (!queue_.empty()) {
        ReturnFront(lock);
    }
    resetsDone_ = resetsRequested_;
    changed_.notify_all();
    return true;
}

void TCaptureDevice::ReturnFront(std::unique_lock<std::mutex>& lock) {
    auto* header = queue_.front();
    // Off the queue before the lock is released; callers must look at the queue afresh afterwards,
    // as it can change during the callback.
    queue_.pop_front();
    NoteHandBack(*header);
    lock.unlock();
    Deliver(header);
    lock.lock();
}

void TCaptureDevice::NoteHandBack(const WAVEHDR& header) {
    if (started_ && !firstFrame_) {
        // Taken from the first buffer whose delay the device can tell, counted back to the start
        // at the nominal rate: over a second or so no two clocks drift apart measurably.
        framesSinceStart_ +=
            header.dwBytesRecorded / std::max<std::uint16_t>(format_.nBlockAlign, 1);
        if (framesSinceStart_ > 0) {
            // If the delay is still unknown, the count carries over: after two buffers of 4410
            // frames the start is sought 8820 frames back.
            firstFrame_ = CaptureTime(framesSinceStart_);
        }
    }
}

void TCaptureDevice::Fail(std::unique_lock<std::mutex>& lock, const std::string& reason) {
    // The first reason is kept. It is set before any buffer goes back, so a callback that adds its
    // buffer again is refused and the loop below ends.
    if (fault_.empty()) {
        fault_ = reason;
    }
    while (!queue_.empty()) {
        ReturnFront(lock);
    }
}

void TCaptureDevice::Deliver(WAVEHDR* header) {
    header->dwFlags = (header->dwFlags & ~WaveHeaderFlag::InQueue) | WaveHeaderFlag::Done;
    callback_(handle_, WIM_DATA, instance_, reinterpret_cast<std::uintptr_t>(header), 0);
}
