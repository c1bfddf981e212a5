#include "LevelProbe.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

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
    std::size_t quietTail = 0; // frames at the end of the buffer with every channel silent
    for (std::size_t f = 0; f < frames; ++f) {
        const std::uint8_t* frame = data + f * frameBytes;
        bool loud = false;
        for (int c = 0; c < measured; ++c) {
            std::uint32_t magnitude = 0;
            if (sampleBytes == 1) {
                magnitude = static_cast<std::uint32_t>(std::abs(int{frame[c]} - 128));
            } else {
                const auto* p = frame + 2 * c;
                const auto sample = static_cast<std::int16_t>(p[0] | p[1] << 8);
                magnitude = static_cast<std::uint32_t>(std::abs(int{sample}));
            }
            peaks[c] = std::max(peaks[c], magnitude);
            loud = loud || magnitude > silent;
        }
        quietTail = loud ? 0 : quietTail + 1;
    }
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
