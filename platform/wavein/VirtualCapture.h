#pragma once

#include "CaptureDevice.h"
#include "VirtualDeviceEntry.h"
#include "VirtualSource.h"

#include <chrono>
#include <memory>

// A virtual capture device. Paced kinds produce frames on a clock from the start, at `speed`
// times real time; frames that fall due while no buffer is added are lost and counted, exactly
// as a sound card drops what it has no buffer for. Speed 0 fills each buffer as soon as it is
// added. A dead device never fills anything.
class TVirtualCapture : public TCaptureDevice {
  public:
    TVirtualCapture(TWaveInHandle handle, const TWaveFormat& format, TWaveInProc callback,
                    std::uintptr_t instance, const TVirtualEntry& device,
                    std::unique_ptr<TVirtualSource> source);
    ~TVirtualCapture() override;

  protected:
    void Capture() override;
    void OnStart() override;
    void BeforeAdd(std::unique_lock<std::mutex>& lock) override;
    void OnReset(std::unique_lock<std::mutex>& lock) override;
    std::optional<std::chrono::steady_clock::time_point>
    CaptureTime(std::uint64_t framesBack) override;

  private:
    using TClock = std::chrono::steady_clock;

    bool Paced() const { return entry_.Speed > 0 && entry_.Kind != TVirtualKind::Dead; }
    std::uint64_t DueFrames(TClock::time_point now) const;
    TClock::time_point TimeOfFrame(std::uint64_t frame) const;
    // Produces every frame due by `now` into the queued buffers; what finds no buffer is lost.
    void CatchUp(std::unique_lock<std::mutex>& lock, TClock::time_point now);
    // Fills the first buffer with up to `frames` frames; hands it back when full.
    void FillFront(std::unique_lock<std::mutex>& lock, std::uint64_t frames);

    const TVirtualEntry entry_;
    const std::unique_ptr<TVirtualSource> source_;
    const double framesPerSecond_;
    // The stretch the device loses (see lose= and loseat=); empty when none is asked for.
    const std::uint64_t loseAt_;
    const std::uint64_t loseFrames_;
    TClock::time_point start_;
    std::uint64_t produced_ = 0; // frames produced or lost since the start
    bool capturing_ = false;     // a buffer has been added since the start
    bool lost_ = false;          // the stretch has been lost
};
