#pragma once

#include "VirtualDeviceEntry.h"
#include "WaveIn.h"

#include <cstdint>
#include <memory>
#include <string>

// The sound of a virtual device: an endless run of frames in the opened format.
class TVirtualSource {
  public:
    virtual ~TVirtualSource() = default;
    // Writes the next `frames` frames to `dest`.
    virtual void Fill(std::uint8_t* dest, std::uint64_t frames) = 0;
    // Passes over the next `frames` frames (they were lost).
    virtual void Skip(std::uint64_t frames) = 0;
    // The next frame sounds `seconds` into the shared clock's time (see ppm); only a sound that
    // is a function of time (a tone) minds.
    virtual void Seek(double /*seconds*/) {}
};

// The source for `device` opened in `format`, or why it cannot be opened.
TOutcome<std::unique_ptr<TVirtualSource>> MakeVirtualSource(const TVirtualEntry& device,
                                                            const TWaveFormat& format);
