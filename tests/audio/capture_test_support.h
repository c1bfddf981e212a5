#pragma once

#include "AuSoundCard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Test helpers for the sound-card input.

// Sets ZS_VIRTUAL_CAPTURE (unset for nullopt) and reads the device list again; puts both back
// afterwards. Reading the ALSA devices again is slow (each PCM is tried), so by default only the
// virtual ones are.
class ScopedVirtualCapture {
  public:
    explicit ScopedVirtualCapture(const std::optional<std::string>& devices,
                                  TDeviceScan scan = TDeviceScan::Virtual)
        : scan_(scan) {
        if (const char* old = std::getenv("ZS_VIRTUAL_CAPTURE")) {
            old_ = old;
        }
        Set(devices);
    }
    ~ScopedVirtualCapture() { Set(old_); }
    ScopedVirtualCapture(const ScopedVirtualCapture&) = delete;
    ScopedVirtualCapture& operator=(const ScopedVirtualCapture&) = delete;

  private:
    void Set(const std::optional<std::string>& devices) {
        if (devices) {
            setenv("ZS_VIRTUAL_CAPTURE", devices->c_str(), 1);
        } else {
            unsetenv("ZS_VIRTUAL_CAPTURE");
        }
        RefreshInputDevices(scan_);
    }
    TDeviceScan scan_;
    std::optional<std::string> old_;
};

// ALSA's configuration with `extra` on top, and no sound server, for the device list and the
// opens; both variables and the device list are put back afterwards.
class ScopedAlsaConfig {
  public:
    explicit ScopedAlsaConfig(const std::string& extra)
        : oldConfig_(Get("ALSA_CONFIG_PATH")), oldServer_(Get("PULSE_SERVER")) {
        setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + extra).c_str(), 1);
        setenv("PULSE_SERVER", "unix:/nonexistent", 1);
        RefreshInputDevices(TDeviceScan::All);
    }
    ~ScopedAlsaConfig() {
        Put("ALSA_CONFIG_PATH", oldConfig_);
        Put("PULSE_SERVER", oldServer_);
        RefreshInputDevices(TDeviceScan::All);
    }
    ScopedAlsaConfig(const ScopedAlsaConfig&) = delete;
    ScopedAlsaConfig& operator=(const ScopedAlsaConfig&) = delete;

  private:
    static std::optional<std::string> Get(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void Put(const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    std::optional<std::string> oldConfig_;
    std::optional<std::string> oldServer_;
};

// The message of the EAuException that `action` raises.
inline std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EAuException& e) {
        return e.what();
    }
    return "(nothing raised)";
}

inline void SetFormat(TAudioIn& in, int bits, int channels, int rate, int seconds) {
    in.SetInBitsPerSample(bits);
    in.SetInChannels(channels);
    in.SetInSampleRate(rate);
    in.SetRecTime(seconds);
}

// Reads until the end of the stream (or `limit` bytes), asking for `request(i)` bytes in read i.
// Checks the contract of every read on the way.
inline std::vector<std::uint8_t> ReadAll(TAuInput& in, std::size_t limit,
                                         const std::function<std::int32_t(int)>& request) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; bytes.size() < limit; ++i) {
        std::uint8_t* buffer = nullptr;
        const std::int32_t wanted = request(i);
        std::int32_t got = wanted;
        in.ReadData(buffer, got);
        if (got == 0) {
            EXPECT_EQ(buffer, nullptr) << "end of stream without a pointer";
            break;
        }
        EXPECT_LE(got, wanted);
        EXPECT_NE(buffer, nullptr);
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

inline std::vector<std::uint8_t> ReadAll(TAuInput& in, std::size_t limit = SIZE_MAX) {
    return ReadAll(in, limit, [](int) { return TAudioIn::DeviceBufferBytes; });
}

// What a capture of the counting pattern shows.
struct RampReport {
    bool wellFormed = true;       // whole frames, every channel of a frame alike
    std::uint64_t frames = 0;     // frames captured
    std::uint64_t firstValue = 0; // the value of the first frame
    std::uint64_t skipped = 0;    // frames missing between captured ones
    std::uint64_t repeats = 0;    // frames that did not move forward
};

inline RampReport AnalyseRamp(const std::vector<std::uint8_t>& bytes, int bits, int channels) {
    RampReport report;
    const std::size_t sampleBytes = bits / 8;
    const std::size_t frameBytes = sampleBytes * channels;
    const std::uint64_t range = bits == 8 ? 256 : 65536;
    report.wellFormed = bytes.size() % frameBytes == 0;
    std::uint64_t previous = 0;
    for (std::size_t f = 0; f + frameBytes <= bytes.size(); f += frameBytes) {
        auto sample = [&](int c) {
            const auto* p = bytes.data() + f + c * sampleBytes;
            return sampleBytes == 1 ? std::uint64_t{p[0]} : std::uint64_t{p[0]} | p[1] << 8;
        };
        const auto value = sample(0);
        for (int c = 1; c < channels; ++c) {
            report.wellFormed = report.wellFormed && sample(c) == value;
        }
        if (report.frames == 0) {
            report.firstValue = value;
        } else {
            const auto step = (value + range - previous) % range;
            if (step == 0) {
                ++report.repeats;
            } else {
                report.skipped += step - 1;
            }
        }
        previous = value;
        ++report.frames;
    }
    return report;
}

// The counting pattern from frame 0, as the ramp device makes it.
inline std::vector<std::uint8_t> Ramp(std::size_t frames, int bits, int channels) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t n = 0; n < frames; ++n) {
        for (int c = 0; c < channels; ++c) {
            bytes.push_back(static_cast<std::uint8_t>(n));
            if (bits == 16) {
                bytes.push_back(static_cast<std::uint8_t>(n >> 8));
            }
        }
    }
    return bytes;
}

// The frequency of a 16-bit tone in channel 0, from its rising zero crossings.
inline double ToneFrequency(const std::vector<std::uint8_t>& bytes, int channels, int rate) {
    const std::size_t frameBytes = 2 * channels;
    int crossings = 0;
    std::size_t first = 0;
    std::size_t last = 0;
    std::int16_t previous = 0;
    for (std::size_t f = 0; f + frameBytes <= bytes.size(); f += frameBytes) {
        const auto value = static_cast<std::int16_t>(bytes[f] | bytes[f + 1] << 8);
        if (f > 0 && previous < 0 && value >= 0) {
            if (crossings++ == 0) {
                first = f / frameBytes;
            }
            last = f / frameBytes;
        }
        previous = value;
    }
    if (crossings < 2) {
        return 0;
    }
    return (crossings - 1) * static_cast<double>(rate) / static_cast<double>(last - first);
}
