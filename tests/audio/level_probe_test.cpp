// The level probe: peaks in dBFS, the clip latch and the silence count, on buffers made here and
// through the sound-card input recording a virtual tone.
#include "LevelProbe.h"
#include "capture_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace {

// `frames` interleaved frames; channel c of frame n is `sample(n, c)` in -1..1, 8- or 16-bit.
std::vector<std::uint8_t> Pcm(int bits, int channels, int frames,
                              const std::function<double(int, int)>& sample) {
    std::vector<std::uint8_t> bytes;
    for (int n = 0; n < frames; ++n) {
        for (int c = 0; c < channels; ++c) {
            // Signals may overshoot; limiting them here keeps the 8-bit result within 1 to 255.
            const double v = std::clamp(sample(n, c), -1.0, 1.0);
            if (bits == 8) {
                // 8-bit PCM is unsigned around 128: -1 gives 1, 0 gives 128 and 1 gives 255, so
                // the byte 0 is not produced.
                bytes.push_back(static_cast<std::uint8_t>(std::lround(128 + v * 127)));
            } else {
                // The scale is 32768, so -1 fits exactly as -32768 while 1 would be one too high
                // and is held at 32767. A value of 32766.0 / 32768 comes out as 32766, one step
                // below the top.
                const auto s = static_cast<std::int16_t>(std::clamp(
                    std::lround(v * 32768), long{std::numeric_limits<std::int16_t>::min()},
                    long{std::numeric_limits<std::int16_t>::max()}));
                bytes.push_back(static_cast<std::uint8_t>(s));
                bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
            }
        }
    }
    return bytes;
}

// The rate is fixed at 44100 Hz, the same one the tests pass to Measure.
double Sine(int n, double freq, double amplitude) {
    return amplitude * std::sin(2 * std::numbers::pi * freq * n / 44100);
}

// One stereo signal and what the probe must report for it. The sample function is called with the
// frame and the channel, so a case can give the two sides different levels.
struct LevelCase {
    const char* name;
    int bits;
    std::function<double(int, int)> sample; // channel 0 and channel 1
    double db0, db1;                        // expected peak of each channel, ±0.5 dB
    bool clipped;
};

void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << c.name;
}

class LevelProbeCases : public testing::TestWithParam<LevelCase> {};

TEST_P(LevelProbeCases, ReadsPeaksAndClips) {
    const auto& c = GetParam();
    // 4096 frames are about 93 ms, some 61 periods of the slowest tone in the cases (660 Hz), so
    // each sine comes close to its true peak.
    const auto bytes = Pcm(c.bits, 2, 4096, c.sample);
    TLevelProbe probe;
    probe.Measure(bytes.data(), bytes.size(), c.bits, 2, 44100);
    EXPECT_EQ(probe.Channels(), 2);
    EXPECT_NEAR(probe.PeakDb(0), c.db0, 0.5);
    EXPECT_NEAR(probe.PeakDb(1), c.db1, 0.5);
    // The overall peak is the louder channel, not a mean or a sum: -6 and -20 must give -6.
    EXPECT_NEAR(probe.MaxPeakDb(), std::max(c.db0, c.db1), 0.5);
    EXPECT_EQ(probe.Clipped(), c.clipped);
}

const double minus6 = std::pow(10.0, -6.0 / 20);

// The cases around full scale separate the peak from the clip flag. 32766 reads as 0 dB within the
// tolerance yet must not clip, while a single -32768 must, which also shows that negative samples
// count by their size. Silence reads as the floor of -90 and not as minus infinity.
INSTANTIATE_TEST_SUITE_P(
    Signals, LevelProbeCases,
    testing::Values(LevelCase{"sine_minus6_16bit", 16,
                              [](int n, int) { return Sine(n, 1000, minus6); }, -6, -6, false},
                    LevelCase{"sine_minus6_and_minus20", 16,
                              [](int n, int c) { return Sine(n, 660, c == 0 ? minus6 : 0.1); }, -6,
                              -20, false},
                    LevelCase{"square_full_scale", 16,
                              [](int n, int) { return (n / 22) % 2 ? 1.0 : -1.0; }, 0, 0, true},
                    LevelCase{"negative_full_scale_only", 16,
                              [](int n, int) { return n == 7 ? -1.0 : 0.0; }, 0, 0, true},
                    LevelCase{"just_below_full_scale", 16,
                              [](int n, int) { return n == 7 ? 32766.0 / 32768 : 0.0; }, 0, 0,
                              false},
                    LevelCase{"silence_16bit", 16, [](int, int) { return 0.0; }, -90, -90, false},
                    LevelCase{"sine_minus6_8bit", 8,
                              [](int n, int) { return Sine(n, 1000, minus6); }, -6, -6, false},
                    LevelCase{"square_full_scale_8bit", 8,
                              [](int n, int) { return n % 2 ? 1.0 : -1.0; }, 0, 0, true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(LevelProbe, ClipLatchStaysUntilClearedOrRestarted) {
    TLevelProbe probe;
    // One sample at the top, 32767 after the clamp in Pcm, is enough to set the latch.
    const auto loud = Pcm(16, 1, 100, [](int n, int) { return n == 50 ? 1.0 : 0.0; });
    const auto soft = Pcm(16, 1, 100, [](int n, int) { return Sine(n, 440, 0.1); });
    probe.Measure(loud.data(), loud.size(), 16, 1, 44100);
    probe.Measure(soft.data(), soft.size(), 16, 1, 44100);
    EXPECT_TRUE(probe.Clipped()) << "a later quiet buffer must not clear the latch";
    EXPECT_NEAR(probe.PeakDb(0), -20, 0.5) << "the peak follows the last buffer";
    probe.ClearClip();
    EXPECT_FALSE(probe.Clipped());
    // The latch has to be set again first; after ClearClip alone, the check that follows Restart
    // would pass whatever Restart did.
    probe.Measure(loud.data(), loud.size(), 16, 1, 44100);
    probe.Restart();
    EXPECT_FALSE(probe.Clipped());
    EXPECT_EQ(probe.Channels(), 0);
    // After a restart no channel has been measured, and asking for channel 0 must still give the
    // floor value.
    EXPECT_EQ(probe.PeakDb(0), TLevelProbe::SilenceDb);
}

TEST(LevelProbe, CountsSilenceInARowAndForgetsItWhenSoundReturns) {
    TLevelProbe probe;
    // One step of the smallest sample size stays below -90 dBFS: dither is not a signal.
    const auto quiet = Pcm(16, 2, 44100, [](int n, int) { return n % 2 ? 1.0 / 32768 : 0.0; });
    // The first 10 frames are at -40 dB and the other 4400 are zero, so this buffer both ends the
    // old silence and starts a new one.
    const auto sound = Pcm(16, 2, 4410, [](int n, int) { return n < 10 ? 0.01 : 0.0; });
    for (int second = 1; second <= 3; ++second) {
        // Each buffer is 44100 stereo frames, exactly one second. The count must carry over from
        // call to call and go by frames, as counting single samples would double it. The loud
        // steps in it are 1/32768, about -90.3 dB.
        probe.Measure(quiet.data(), quiet.size(), 16, 2, 44100);
        EXPECT_NEAR(probe.SilentSeconds(), second, 1e-9);
    }
    probe.Measure(sound.data(), sound.size(), 16, 2, 44100);
    // Only what followed the last sound counts.
    EXPECT_NEAR(probe.SilentSeconds(), (4410 - 10) / 44100.0, 1e-9);
}

TEST(LevelProbe, MeasuresWhatTheSoundCardInputHandsOut) {
    // amp 0.5 is -6.02 dBFS; a tone at full amplitude reaches the top sample and clips.
    ScopedVirtualCapture devices("tone:freq=1000,amp=0.5,speed=0;tone:freq=1000,amp=1,speed=0");
    // The device number picks the entry in the semicolon-separated list above: 0 is the
    // half-amplitude tone, 1 the full one.
    for (const int device : {0, 1}) {
        TComponent owner(nullptr);
        auto* in = new TAudioIn(&owner);
        in->SetBaseChannel(device);
        SetFormat(*in, 16, 2, 44100, 1);
        in->OpenStream();
        ReadAll(*in);
        // The checks come after the stream is closed, so closing has to leave the last measurement
        // readable.
        in->CloseStream();
        EXPECT_EQ(in->Level().Channels(), 2);
        EXPECT_NEAR(in->Level().PeakDb(0), device == 0 ? -6.0 : 0.0, 0.5);
        EXPECT_EQ(in->Level().Clipped(), device == 1);
        EXPECT_EQ(in->Level().SilentSeconds(), 0);
    }
}

} // namespace
