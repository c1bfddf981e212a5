#include "LevelProbe.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

template <std::size_t SampleBytes> std::uint32_t MagnitudeAt(const std::uint8_t* p) {
    if constexpr (SampleBytes == 1) {
        return static_cast<std::uint32_t>(std::abs(int{p[0]} - 128));
    } else {
        return static_cast<std::uint32_t>(
            std::abs(int{static_cast<std::int16_t>(p[0] | p[1] << 8)}));
    }
}

// Raises `peaks` to the buffer's peaks and returns the frames at its end with every channel
// silent. The width and, for the usual one or two channels, the count are fixed at compile time
// (Measured 0: `measured` at run time), so that the loop runs without a branch per sample.
template <std::size_t SampleBytes, int Measured>
std::size_t Scan(const std::uint8_t* data, std::size_t frames, std::size_t frameBytes, int measured,
                 std::uint32_t silent, std::uint32_t* peaks) {
    const int count = Measured > 0 ? Measured : measured;
    std::size_t quietTail = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        const std::uint8_t* frame = data + f * frameBytes;
        std::uint32_t loudest = 0;
        for (int c = 0; c < count; ++c) {
            const std::uint32_t magnitude = MagnitudeAt<SampleBytes>(frame + SampleBytes * c);
            peaks[c] = std::max(peaks[c], magnitude);
            loudest = std::max(loudest, magnitude);
        }
        quietTail = loudest > silent ? 0 : quietTail + 1;
    }
    return quietTail;
}

template <std::size_t SampleBytes>
std::size_t ScanWidth(const std::uint8_t* data, std::size_t frames, std::size_t frameBytes,
                      int measured, std::uint32_t silent, std::uint32_t* peaks) {
    switch (measured) {
    case 1:
        return Scan<SampleBytes, 1>(data, frames, frameBytes, measured, silent, peaks);
    case 2:
        return Scan<SampleBytes, 2>(data, frames, frameBytes, measured, silent, peaks);
    default:
        return Scan<SampleBytes, 0>(data, frames, frameBytes, measured, silent, peaks);
    }
}

} // namespace

void TLevelProbe::Measure(const std::uint8_t* data, std::size_t bytes, int bits, int channels,
                          int rate) {
    const int measured = std::clamp(channels, 0, MaxChannels);
    const std::size_t sampleBytes = bits == 8 ? 1 : 2;
    const std::size_t frameBytes = sampleBytes * static_cast<std::size_t>(std::max(channels, 1));
    const std::uint32_t fullScale = bits == 8 ? 128 : 32768;
    // The largest magnitude that still counts as silence, and the smallest that counts as a clip
    // (either end of the sample range).
    const auto silent = static_cast<std::uint32_t>(fullScale * std::pow(10.0, SilenceDb / 20.0));
    const std::uint32_t clip = fullScale - 1;
    std::array<std::uint32_t, MaxChannels> peaks{};
    const std::size_t frames = bytes / frameBytes;
    // Frames at the end of the buffer with every channel silent.
    const std::size_t quietTail =
        sampleBytes == 1 ? ScanWidth<1>(data, frames, frameBytes, measured, silent, peaks.data())
                         : ScanWidth<2>(data, frames, frameBytes, measured, silent, peaks.data());
    fullScale_.store(fullScale, relaxed);
    for (int c = 0; c < measured; ++c) {
        peaks_[c].store(peaks[c], relaxed);
        if (peaks[c] >= clip) {
            clipped_.store(true, relaxed);
        }
    }
    channels_.store(measured, relaxed);
    sampleRate_.store(rate, relaxed);
    if (quietTail == frames) {
        silentFrames_.fetch_add(frames, relaxed);
    } else {
        silentFrames_.store(quietTail, relaxed);
    }
}

void TLevelProbe::Restart() {
    for (auto& peak : peaks_) {
        peak.store(0, relaxed);
    }
    channels_.store(0, relaxed);
    clipped_.store(false, relaxed);
    silentFrames_.store(0, relaxed);
}

double TLevelProbe::Peak(int channel) const {
    if (channel < 0 || channel >= Channels()) {
        return 0;
    }
    return static_cast<double>(peaks_[static_cast<std::size_t>(channel)].load(relaxed)) /
           fullScale_.load(relaxed);
}

double TLevelProbe::PeakDb(int channel) const {
    const double peak = Peak(channel);
    return peak > 0 ? std::max(20 * std::log10(peak), SilenceDb) : SilenceDb;
}

double TLevelProbe::MaxPeakDb() const {
    double db = SilenceDb;
    for (int c = 0; c < Channels(); ++c) {
        db = std::max(db, PeakDb(c));
    }
    return db;
}

double TLevelProbe::SilentSeconds() const {
    const int rate = sampleRate_.load(relaxed);
    return rate > 0 ? static_cast<double>(silentFrames_.load(relaxed)) / rate : 0;
}
