#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// The input's level as a meter shows it: the peak of each channel in the last filled buffer, a
// clip latch, and how long the input has been silent. No Qt, no lock, no allocation.
//
// Threads: Measure on the one thread that hands out captured buffers (the device's), Restart
// before that thread runs; every reader may run on any thread at the same time, through
// relaxed atomics (a reader may see channel 0 of one buffer beside channel 1 of the next, which a
// meter does not mind).
class TLevelProbe {
  public:
    static constexpr int MaxChannels = 8;
    // Below this a channel counts as silent; also the floor of PeakDb.
    static constexpr double SilenceDb = -90.0;

    // Measures one buffer of interleaved PCM: 8-bit unsigned or 16-bit signed little-endian
    // samples, `channels` per frame at `rate` Hz (channels beyond MaxChannels are not measured).
    void Measure(const std::uint8_t* data, std::size_t bytes, int bits, int channels, int rate);
    // Forgets peaks, the clip latch and the silence count: a new recording starts.
    void Restart();
    // Turns the clip latch off (the user has seen it).
    void ClearClip() { clipped_.store(false, std::memory_order_relaxed); }

    // Peak of `channel` in the last measured buffer, 0..1 of full scale (0 for no such channel).
    double Peak(int channel) const;
    // The same in dBFS, never below SilenceDb.
    double PeakDb(int channel) const;
    // The highest peak of all channels in dBFS.
    double MaxPeakDb() const;
    // Channels of the last measured buffer; 0 before the first.
    int Channels() const { return channels_.load(std::memory_order_relaxed); }
    // A sample at full scale has come since the last Restart or ClearClip.
    bool Clipped() const { return clipped_.load(std::memory_order_relaxed); }
    // Seconds of input in a row, up to the last buffer, in which every channel stayed below
    // SilenceDb (0 as soon as one sample rises above it).
    double SilentSeconds() const;

  private:
    // Peaks are kept as magnitudes out of fullScale_ so a reader needs no format.
    std::array<std::atomic<std::uint32_t>, MaxChannels> peaks_{};
    std::atomic<std::uint32_t> fullScale_{32768};
    std::atomic<int> channels_{0};
    std::atomic<bool> clipped_{false};
    std::atomic<std::uint64_t> silentFrames_{0};
    std::atomic<int> sampleRate_{0};
};
