#include "VirtualCapture.h"

#include <algorithm>
#include <cmath>

namespace {

// The start of the clock that devices with their own clock share: the first time one asks.
std::chrono::steady_clock::time_point SharedClockStart() {
    static const auto start = std::chrono::steady_clock::now();
    return start;
}

} // namespace

TVirtualCapture::TVirtualCapture(TWaveInHandle handle, const TWaveFormat& format,
                                 TWaveInProc callback, std::uintptr_t instance,
                                 const TVirtualEntry& device,
                                 std::unique_ptr<TVirtualSource> source)
    : TCaptureDevice(handle, format, callback, instance), entry_(device),
      source_(std::move(source)),
      framesPerSecond_(format.nSamplesPerSec * device.Speed * (1 + device.Ppm / 1e6)),
      loseAt_(static_cast<std::uint64_t>(device.LoseAtSeconds * format.nSamplesPerSec)),
      loseFrames_(static_cast<std::uint64_t>(device.LoseSeconds * format.nSamplesPerSec)) {}

TVirtualCapture::~TVirtualCapture() {
    Close();
}

void TVirtualCapture::Capture() {
    std::unique_lock lock(mutex_);
    while (!Closing()) {
        if (ServiceReset(lock)) {
            continue;
        }
        if (Started() && queue_.empty() && Paced() && capturing_) {
            // Starved: what falls due is lost, and counted as it falls due rather than when the
            // next buffer comes, so that the loss shows while it happens.
            changed_.wait_for(lock, std::chrono::milliseconds(50));
            if (Started() && queue_.empty() && !Closing()) {
                CatchUp(lock, TClock::now());
            }
        } else if (!Started() || queue_.empty() || entry_.Kind == TVirtualKind::Dead) {
            changed_.wait(lock);
        } else if (!Paced()) {
            FillFront(lock, UINT64_MAX);
        } else {
            CatchUp(lock, TClock::now());
            if (queue_.empty() || Closing()) {
                continue;
            }
            // Sleep until the first buffer is due to be full.
            const auto* front = queue_.front();
            const auto room =
                (front->dwBufferLength - front->dwBytesRecorded) / format_.nBlockAlign;
            changed_.wait_until(lock, TimeOfFrame(produced_ + room));
        }
    }
}

void TVirtualCapture::OnStart() {
    const auto shared = SharedClockStart();
    start_ = TClock::now();
    produced_ = 0;
    capturing_ = false;
    lost_ = false;
    if (entry_.OwnClock && Paced()) {
        const std::chrono::duration<double> since = start_ - shared;
        source_->Seek(since.count() * entry_.Speed);
    }
}

std::optional<TVirtualCapture::TClock::time_point>
TVirtualCapture::CaptureTime(std::uint64_t framesBack) {
    // A device without a pace has no time; a paced one captured frame n the moment it fell due.
    if (!Paced() || framesBack > produced_) {
        return std::nullopt;
    }
    return TimeOfFrame(produced_ - framesBack);
}

void TVirtualCapture::BeforeAdd(std::unique_lock<std::mutex>& lock) {
    if (Started() && Paced()) {
        // What fell due before this buffer came cannot go into it.
        CatchUp(lock, TClock::now());
    }
    capturing_ = true;
}

void TVirtualCapture::OnReset(std::unique_lock<std::mutex>& lock) {
    if (Started() && Paced()) {
        CatchUp(lock, TClock::now());
    }
}

std::uint64_t TVirtualCapture::DueFrames(TClock::time_point now) const {
    const std::chrono::duration<double> elapsed = now - start_;
    return static_cast<std::uint64_t>(std::max(0.0, elapsed.count() * framesPerSecond_));
}

TVirtualCapture::TClock::time_point TVirtualCapture::TimeOfFrame(std::uint64_t frame) const {
    const std::chrono::duration<double> offset(static_cast<double>(frame) / framesPerSecond_);
    return start_ + std::chrono::ceil<TClock::duration>(offset);
}

void TVirtualCapture::CatchUp(std::unique_lock<std::mutex>& lock, TClock::time_point now) {
    const auto due = DueFrames(now);
    // FillFront may release the lock for the callback; every pass reads the state afresh.
    while (produced_ < due) {
        const auto missing = due - produced_;
        if (queue_.empty()) {
            if (capturing_) {
                CountLost(missing);
            }
            source_->Skip(missing);
            produced_ = due;
        } else {
            FillFront(lock, missing);
        }
    }
}

void TVirtualCapture::FillFront(std::unique_lock<std::mutex>& lock, std::uint64_t frames) {
    if (!lost_ && loseFrames_ > 0 && produced_ >= loseAt_) {
        // Passed over at once: the frames fall due later, and find nothing to go into.
        lost_ = true;
        CountLost(loseFrames_);
        source_->Skip(loseFrames_);
        produced_ += loseFrames_;
        return;
    }
    auto* header = queue_.front();
    const auto room = (header->dwBufferLength - header->dwBytesRecorded) / format_.nBlockAlign;
    auto count = std::min<std::uint64_t>(room, frames);
    if (!lost_ && loseFrames_ > 0) {
        count = std::min(count, loseAt_ - produced_);
    }
    source_->Fill(header->lpData + header->dwBytesRecorded, count);
    header->dwBytesRecorded += static_cast<std::uint32_t>(count * format_.nBlockAlign);
    produced_ += count;
    if (count == room) {
        ReturnFront(lock);
    }
}
