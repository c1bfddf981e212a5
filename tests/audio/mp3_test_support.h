#pragma once

#include "PumpUntil.h"

#include "AuLame.h"
#include "MemoryInput.h"
#include "Tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace mp3test {

inline std::string ScratchPath(const std::string& name) {
    const char* dir = std::getenv("ZS_TEST_TMP");
    const std::filesystem::path folder =
        dir != nullptr ? dir : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(folder);
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string unique = std::string(info->test_suite_name()) + "_" + info->name() + "_" + name;
    for (char& c : unique) {
        if (c == '/') {
            c = '_';
        }
    }
    return (folder / unique).string();
}

// Interleaved PCM of one tone per channel (8-bit unsigned or 16-bit signed little-endian).
inline std::vector<std::uint8_t> Tone(int bits, int channels, int rate, double seconds,
                                      std::vector<double> hertz) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<std::uint8_t> data;
    data.reserve(frames * static_cast<std::size_t>(channels * bits / 8));
    for (std::size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double v = 0.5 * std::sin(2 * M_PI * hertz[static_cast<std::size_t>(c)] *
                                            static_cast<double>(i) / rate);
            if (bits == 8) {
                data.push_back(static_cast<std::uint8_t>(std::lround(128 + 127 * v)));
            } else {
                const auto s =
                    static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(32767 * v)));
                data.push_back(static_cast<std::uint8_t>(s & 0xFF));
                data.push_back(static_cast<std::uint8_t>(s >> 8));
            }
        }
    }
    return data;
}

inline std::vector<std::uint8_t> Samples16(std::initializer_list<std::int16_t> samples) {
    std::vector<std::uint8_t> data;
    for (const std::int16_t s : samples) {
        const auto u = static_cast<std::uint16_t>(s);
        data.push_back(static_cast<std::uint8_t>(u & 0xFF));
        data.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return data;
}

// Interleaved 16-bit samples as a decoder gives them.
struct Decoded {
    int channels = 0;
    std::vector<std::int16_t> samples;
    std::size_t Frames() const {
        return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0;
    }
};

inline Decoded ToSamples(const std::string& raw, int channels) {
    Decoded d;
    d.channels = channels;
    d.samples.resize(raw.size() / 2);
    std::memcpy(d.samples.data(), raw.data(), d.samples.size() * 2);
    return d;
}

// The tone's frequency in one channel, from rising crossings of a band around zero, over the
// middle of the sound (the ends hold the encoder's delay and fade).
inline double ToneHertz(const Decoded& d, int channel, int rate) {
    const std::size_t frames = d.Frames();
    const std::size_t margin = static_cast<std::size_t>(rate) / 10;
    if (frames < 4 * margin) {
        return 0;
    }
    const int threshold = 2000;
    bool high = false;
    long first = -1;
    long last = -1;
    int crossings = 0;
    for (std::size_t i = margin; i < frames - margin; ++i) {
        const int v =
            d.samples[i * static_cast<std::size_t>(d.channels) + static_cast<std::size_t>(channel)];
        if (!high && v > threshold) {
            high = true;
            if (first < 0) {
                first = static_cast<long>(i);
            } else {
                ++crossings;
            }
            last = static_cast<long>(i);
        } else if (high && v < -threshold) {
            high = false;
        }
    }
    if (crossings == 0) {
        return 0;
    }
    return crossings * static_cast<double>(rate) / static_cast<double>(last - first);
}

// How long the tone sounds in one channel: from the first to the last sample beyond a quarter of
// its amplitude. Unlike the decoded length, this leaves out the encoder's delay and padding.
inline long ToneFrames(const Decoded& d, int channel) {
    long first = -1;
    long last = -1;
    for (std::size_t i = 0; i < d.Frames(); ++i) {
        const int v =
            d.samples[i * static_cast<std::size_t>(d.channels) + static_cast<std::size_t>(channel)];
        if (v > 4000 || v < -4000) {
            if (first < 0) {
                first = static_cast<long>(i);
            }
            last = static_cast<long>(i);
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

// What one run reported, in order: "exception:<message>" and "done".
struct RunEvents {
    std::vector<std::string> events;
    bool Done() const { return !events.empty() && events.back() == "done"; }
};

inline void Watch(TAuOutput& out, RunEvents& events) {
    out.OnDone = [&events](TComponent*) { events.events.push_back("done"); };
    out.OnThreadException = [&events, &out](TComponent*) {
        events.events.push_back("exception:" + out.ExceptionMessage);
    };
}

// Runs the writer to its OnDone and gives the events of the run.
inline std::vector<std::string> RunToEnd(TAuOutput& out) {
    RunEvents events;
    Watch(out, events);
    out.Run();
    EXPECT_TRUE(PumpUntil([&] { return events.Done(); })) << "the run did not end";
    out.OnDone = nullptr;
    out.OnThreadException = nullptr;
    return events.events;
}

// Writes `pcm` through `out` into `path`, the input handing it out in reads of at most
// `maxBlock` bytes; gives the events of the run. The input belongs to the writer's owner.
inline std::vector<std::string> WriteThrough(TAuFileOut& out, std::vector<std::uint8_t> pcm,
                                             int bits, int channels, int rate,
                                             std::int32_t maxBlock, const std::string& path) {
    auto* input = new TMemoryInput(out.Owner(), std::move(pcm), bits, channels, rate);
    input->maxBlock = maxBlock;
    out.ConnectInput(input);
    out.SetFileName(path);
    return RunToEnd(out);
}

} // namespace mp3test
