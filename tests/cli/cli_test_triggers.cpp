// The triggers of unattended recording, fed blocks of PCM without a device: the start level
// with its pre-roll, the silence that ends a recording, and times of day.

#include "Triggers.h"

#include "cli_test_support.h"

#include <numeric>
#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// 16-bit little-endian frames of `channels` samples.
Bytes Pcm16(const std::vector<std::vector<int>>& frames) {
    Bytes bytes;
    for (const auto& frame : frames) {
        for (const int sample : frame) {
            bytes.push_back(static_cast<std::uint8_t>(sample & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
        }
    }
    return bytes;
}

struct LevelCase {
    const char* name;
    double db;
    int bits;
    int channels;
    Bytes data;
    std::int64_t firstLoud;
};

TEST(Triggers, LevelFindsTheFirstFrameAboveIt) {
    // -20 dB is a magnitude of 3276.8 in 16 bits and 12.8 in 8 bits.
    const LevelCase cases[] = {
        {"quiet16", -20, 16, 1, Pcm16({{0}, {3276}, {-3276}}), -1},
        {"positive16", -20, 16, 1, Pcm16({{0}, {3276}, {3277}}), 2},
        {"negative16", -20, 16, 1, Pcm16({{100}, {-3277}}), 1},
        {"fullScaleNegative", -0.1, 16, 1, Pcm16({{32767 - 600}, {-32768}}), 1},
        {"secondChannelOnly", -20, 16, 2, Pcm16({{0, 0}, {10, -4000}}), 1},
        {"unsigned8", -20, 8, 1, Bytes{128, 116, 140, 141}, 3},
        {"unsigned8Low", -20, 8, 1, Bytes{128, 128, 115}, 2},
    };
    for (const LevelCase& c : cases) {
        const TLevel level(c.db, c.bits, c.channels);
        EXPECT_EQ(level.FirstLoudFrame(c.data.data(), c.data.size()), c.firstLoud) << c.name;
    }
}

// Counting frames (frame n holds n), quiet below 1000 and loud from `loudFrom` on.
Bytes Counting(int from, int count, int loudFrom) {
    std::vector<std::vector<int>> frames;
    for (int n = from; n < from + count; ++n) {
        frames.push_back({n < loudFrom ? n % 1000 : 20000});
    }
    return Pcm16(frames);
}

std::vector<int> Samples(const Bytes& bytes) {
    std::vector<int> samples;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        samples.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
    }
    return samples;
}

struct PreRollCase {
    const char* name;
    std::int64_t preRollFrames;
    int blockFrames;
    int loudFrom;
    int firstKept; // the first frame the recording begins with
};

// The recording begins with the pre-roll before the first loud frame, however the blocks fell,
// then everything from that frame on.
TEST(Triggers, StartTriggerHandsOutThePreRollThenTheSound) {
    const PreRollCase cases[] = {
        {"acrossManyBlocks", 250, 64, 700, 450}, {"insideOneBlock", 10, 1000, 700, 690},
        {"moreThanWasHeard", 900, 64, 700, 0},   {"none", 0, 64, 700, 700},
        {"soundInFirstFrame", 50, 64, 0, 0},
    };
    for (const PreRollCase& c : cases) {
        TStartTrigger trigger(TLevel(-30, 16, 1), c.preRollFrames);
        std::optional<TLeadIn> leadIn;
        int next = 0;
        while (!leadIn && next < 2000) {
            const Bytes block = Counting(next, c.blockFrames, c.loudFrom);
            leadIn = trigger.Hear(block.data(), block.size());
            next += c.blockFrames;
        }
        ASSERT_TRUE(leadIn) << c.name;
        const std::vector<int> got = Samples(leadIn->Bytes);
        std::vector<int> expected;
        for (int n = c.firstKept; n < next; ++n) {
            expected.push_back(n < c.loudFrom ? n % 1000 : 20000);
        }
        EXPECT_EQ(got, expected) << c.name;
        EXPECT_EQ(leadIn->PreRollBytes, static_cast<std::size_t>(2 * (c.loudFrom - c.firstKept)))
            << c.name;
    }
}

TEST(Triggers, SilenceWatchCountsAcrossBlocksAndRestartsOnSound) {
    TSilenceWatch watch(TLevel(-40, 16, 2), 5);
    const Bytes loud = Pcm16({{0, 0}, {0, 900}});
    const Bytes quiet3 = Pcm16({{0, 0}, {-300, 300}, {100, 0}});
    EXPECT_EQ(watch.Add(loud.data(), loud.size()), -1);
    EXPECT_EQ(watch.SilentFrames(), 0);
    EXPECT_EQ(watch.Add(quiet3.data(), quiet3.size()), -1);
    // A sound before the length is reached starts the count again.
    EXPECT_EQ(watch.Add(loud.data(), loud.size()), -1);
    EXPECT_EQ(watch.Add(quiet3.data(), quiet3.size()), -1);
    EXPECT_EQ(watch.SilentFrames(), 3);
    // The fifth silent frame in a row is the second of this block.
    EXPECT_EQ(watch.Add(quiet3.data(), quiet3.size()), 2);
    // Told once: the silence goes on, but has been reached.
    EXPECT_EQ(watch.Add(quiet3.data(), quiet3.size()), -1);
    EXPECT_EQ(watch.SilentFrames(), 9);
    EXPECT_EQ(watch.SoundBlocks(), 2u);
}

TEST(Triggers, ClockTimesAreReadStrictly) {
    const struct {
        const char* text;
        std::optional<int> seconds; // of the day
    } cases[] = {
        {"14:30", 14 * 3600 + 30 * 60},
        {"7:05", 7 * 3600 + 5 * 60},
        {"07:05:09", 7 * 3600 + 5 * 60 + 9},
        {"00:00", 0},
        {"23:59:59", 86399},
        {"24:00", std::nullopt},
        {"12:60", std::nullopt},
        {"12:00:60", std::nullopt},
        {"7:5", std::nullopt},
        {"123:00", std::nullopt},
        {"12", std::nullopt},
        {"12:00:00:00", std::nullopt},
        {"+7:05", std::nullopt},
        {"7:05pm", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto time = ParseClockTime(c.text);
        ASSERT_EQ(time.has_value(), c.seconds.has_value()) << c.text;
        if (time) {
            EXPECT_EQ(time->Hour * 3600 + time->Minute * 60 + time->Second, *c.seconds) << c.text;
        }
    }
}

TEST(Triggers, NextClockTimeIsTodayOrTomorrow) {
    const clitest::TUtcZone utc;
    using Clock = std::chrono::system_clock;
    // 2026-03-04 05:06:07 UTC.
    const auto now = Clock::from_time_t(1772600767);
    const auto seconds = [&](Clock::time_point at) {
        return std::chrono::duration_cast<std::chrono::seconds>(at - now).count();
    };
    EXPECT_EQ(seconds(NextClockTime({5, 6, 8}, now)), 1);
    EXPECT_EQ(seconds(NextClockTime({6, 0, 0}, now)), 53 * 60 + 53);
    // Now itself and earlier times are tomorrow's.
    EXPECT_EQ(seconds(NextClockTime({5, 6, 7}, now)), 86400);
    EXPECT_EQ(seconds(NextClockTime({0, 0, 0}, now)), 86400 - (5 * 3600 + 6 * 60 + 7));
    EXPECT_EQ(ClockText({7, 5, 0}), "07:05:00");
}

} // namespace
