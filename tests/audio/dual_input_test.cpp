// Two sound-card inputs in one recording: lined up at the start, kept together over drifting
// clocks, mixed or set apart into every writer, and a failing input ending the recording.

#include "PulseServer.h"
#include "capture_test_support.h"
#include "encoded_test_support.h"

#include "AuDualInput.h"
#include "AuFlac.h"
#include "AuOpus.h"
#include "AuWave.h"

#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <thread>

namespace {

using namespace enctest;

// Two virtual inputs and the two-input component on them, owned by one owner.
struct TDualChain {
    TComponent owner{nullptr};
    TAudioIn* first = new TAudioIn(&owner);
    TAudioIn* second = new TAudioIn(&owner);
    TDualInput* dual = new TDualInput(&owner, *first, *second);

    TDualChain(int firstDevice, int secondDevice) {
        first->SetBaseChannel(firstDevice);
        second->SetBaseChannel(secondDevice);
    }
};

// Records `out` from `chain` to its end; the failure message, empty when it ended well.
std::string Record(TDualChain& chain, TAuFileOut* out, const std::string& path) {
    out->ConnectInput(chain.dual);
    out->SetFileName(path);
    bool done = false;
    std::string failure;
    out->OnDone = [&](TComponent*) { done = true; };
    out->OnThreadException = [&](TComponent*) {
        failure = out->ExceptionMessage;
        done = true;
    };
    out->Run();
    EXPECT_TRUE(PumpUntil([&] { return done && !out->Busy; }, std::chrono::seconds(60)));
    return failure;
}

// The complex amplitude of `hertz` in one channel over frames [from, from + count).
std::complex<double> Phasor(const Decoded& d, int channel, int rate, double hertz, std::size_t from,
                            std::size_t count) {
    std::complex<double> sum;
    for (std::size_t i = from; i < from + count && i < d.Frames(); ++i) {
        const double angle = -2 * std::numbers::pi * hertz * static_cast<double>(i) / rate;
        sum += std::polar(static_cast<double>(d.samples[i * static_cast<std::size_t>(d.channels) +
                                                        static_cast<std::size_t>(channel)]),
                          angle);
    }
    return sum * 2.0 / static_cast<double>(count) / 32768.0;
}

// How far the right channel's tone lags the left one's, in seconds, over one stretch.
double LagSeconds(const Decoded& d, int rate, double hertz, std::size_t from, std::size_t count) {
    const double turn =
        std::arg(Phasor(d, 0, rate, hertz, from, count) / Phasor(d, 1, rate, hertz, from, count));
    return turn / (2 * std::numbers::pi * hertz);
}

// Under a sanitizer everything runs several times slower, on a machine shared with the other
// sanitized tests: the devices' paces cannot be measured to a millisecond there. The recordings
// still go through every path; only their timing, and the levels a late device's gaps move, are
// not judged.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool judgeTiming = false;
#else
constexpr bool judgeTiming = true;
#endif

// Two tones of one sound heard on two clocks a given drift apart stay lined up: within 5 ms at
// the start, within 1 ms at the end, and not a frame of the first input lost or repeated by the
// mix. The devices may drop frames on a busy machine; the streams stay together all the same.
TEST(DualInput, DriftingClocksStayTogether) {
    const struct {
        double ppm;
        int seconds, speed;
    } cases[] = {{500, 600, 40}, {-500, 120, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ppm);
        constexpr int rate = 8000;
        constexpr double hertz = 40; // a period of 25 ms: a lag of a few ms reads unambiguously
        const std::string speed = ",speed=" + std::to_string(c.speed);
        ScopedVirtualCapture devices("tone:freq=40,amp=0.5,ppm=0" + speed +
                                     ";tone:freq=40,amp=0.5,ppm=" + std::to_string(c.ppm) + speed);
        TDualChain chain(0, 1);
        chain.dual->SetMix(TMixMode::Apart);
        chain.dual->SetInSampleRate(rate);
        chain.dual->SetRecTime(c.seconds);
        const std::string path = ScratchPath("drift.wav");
        EXPECT_EQ(Record(chain, new TWaveOut(&chain.owner), path), "");
        const Decoded d = DecodeWithFfmpeg(path, 2);
        ASSERT_EQ(d.Frames(), static_cast<std::size_t>(c.seconds) * rate);
        const std::uint64_t dropped = chain.first->LostFrames() + chain.second->LostFrames();
        if (judgeTiming && dropped == 0) {
            // The loop has learned the drift, give or take its jitter. After a device dropped
            // frames it may still be taking the jump back at its limit; the lag below holds.
            EXPECT_NEAR(chain.dual->Ratio(), 1 + c.ppm / 1e6, 200e-6);
        }
        if (judgeTiming) {
            EXPECT_NEAR(LagSeconds(d, rate, hertz, rate, rate), 0, 0.005);
            EXPECT_NEAR(LagSeconds(d, rate, hertz, d.Frames() - rate, rate), 0, 0.001);
            // The first input's tone keeps its strength from the start to the end.
            EXPECT_NEAR(std::abs(Phasor(d, 0, rate, hertz, 0, rate)), 0.5, 0.01);
            EXPECT_NEAR(std::abs(Phasor(d, 0, rate, hertz, d.Frames() - rate, rate)), 0.5, 0.01);
        }
    }
}

// A stretch one device loses is closed at once: the lag after the hole is where it was before, and
// the loop has not wound up at its bound meanwhile. 310 ms is not a whole number of the tone's
// periods, so a hole left open shows in its phase.
TEST(DualInput, LostStretchIsClosedAtOnce) {
    constexpr int rate = 8000;
    constexpr double hertz = 40;
    constexpr int seconds = 60;
    constexpr double loseAt = 10;
    const std::string tone = "tone:freq=40,amp=0.5,speed=20,ppm=";
    const std::string lose = ",lose=0.31,loseat=10";
    const struct {
        const char* name;
        std::string devices;
        int losing;
        double ppm; // the second's clock against the first's
    } cases[] = {
        {"first loses", tone + "0" + lose + ";" + tone + "300", 0, 300},
        {"second loses", tone + "0;" + tone + "-300" + lose, 1, -300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedVirtualCapture devices(c.devices);
        TDualChain chain(0, 1);
        chain.dual->SetMix(TMixMode::Apart);
        chain.dual->SetInSampleRate(rate);
        chain.dual->SetRecTime(seconds);
        const std::string path = ScratchPath("lost.wav");
        EXPECT_EQ(Record(chain, new TWaveOut(&chain.owner), path), "");
        EXPECT_GE(chain.dual->LostFrames(c.losing), static_cast<std::uint64_t>(0.31 * rate));
        const Decoded d = DecodeWithFfmpeg(path, 2);
        ASSERT_EQ(d.Frames(), static_cast<std::size_t>(seconds) * rate);
        if (!judgeTiming) {
            continue;
        }
        const auto lagAt = [&](double at) {
            return LagSeconds(d, rate, hertz, static_cast<std::size_t>(at * rate), rate);
        };
        // The jitter of a busy machine moves the lag by a millisecond or two either way; a hole
        // left to the loop, or one that bends the devices' paces, moves it by 4 ms and more.
        EXPECT_NEAR(lagAt(loseAt + 5), lagAt(loseAt - 1.5), 0.003);
        EXPECT_NEAR(chain.dual->Ratio(), 1 + c.ppm / 1e6, 200e-6);
    }
}

// The amplitude of `hertz` in one channel over 100 ms in the middle of the sound: short enough
// that the second input's resampling, still settling, does not move the tone out of the window.
double ToneLevel(const Decoded& d, int channel, int rate, double hertz) {
    return std::abs(
        Phasor(d, channel, rate, hertz, d.Frames() / 2, static_cast<std::size_t>(rate) / 10));
}

// Sum and apart into every writer decode to the tones where they belong, with the gains.
TEST(DualInput, MixesIntoEveryFormat) {
    struct TWriter {
        const char* name;
        const char* extension;
        int bits;
        int decodedRate; // 0: the recording's
        std::function<TAuFileOut*(TComponent*)> make;
        double tolerance;
    };
    const TWriter writers[] = {
        {"WAV 16-bit", "wav", 16, 0, [](TComponent* o) { return new TWaveOut(o); }, 0.01},
        {"WAV 8-bit", "wav", 8, 0, [](TComponent* o) { return new TWaveOut(o); }, 0.02},
        {"FLAC", "flac", 16, 0, [](TComponent* o) { return new TFlacOut(o); }, 0.01},
        {"Opus", "opus", 16, 48000, [](TComponent* o) { return new TOpusOut(o); }, 0.05},
    };
    struct TMix {
        TMixMode mode;
        int channels;
        double secondGainDb;
        // Expected amplitude of 1000 Hz (first input) and 1500 Hz (second) per channel.
        std::vector<std::pair<double, double>> expected;
    };
    const TMix mixes[] = {
        {TMixMode::Sum, 2, 0, {{0.25, 0.25}, {0.25, 0.25}}},
        {TMixMode::Sum, 1, -6.0206, {{0.25, 0.125}}},
        {TMixMode::Apart, 2, 0, {{0.25, 0}, {0, 0.25}}},
    };
    ScopedVirtualCapture devices(
        "tone:freq=1000,amp=0.25,speed=20;tone:freq=1500,amp=0.25,speed=20");
    for (const auto& writer : writers) {
        for (const auto& mix : mixes) {
            SCOPED_TRACE(std::string(writer.name) +
                         (mix.mode == TMixMode::Sum ? " sum " : " apart ") +
                         std::to_string(mix.channels));
            TDualChain chain(0, 1);
            chain.dual->SetMix(mix.mode);
            chain.dual->SetInChannels(mix.channels);
            chain.dual->SetInBitsPerSample(writer.bits);
            chain.dual->SetInSampleRate(44100);
            chain.dual->SetGainDb(1, mix.secondGainDb);
            chain.dual->SetRecTime(2);
            const std::string path = ScratchPath(std::string("mix.") + writer.extension);
            EXPECT_EQ(Record(chain, writer.make(&chain.owner), path), "");
            const int channels = static_cast<int>(mix.expected.size());
            const int rate = writer.decodedRate != 0 ? writer.decodedRate : 44100;
            const Decoded d = DecodeWithFfmpeg(path, channels);
            EXPECT_NEAR(static_cast<double>(d.Frames()) / rate, 2.0, 0.05);
            for (int c = 0; c < channels; ++c) {
                SCOPED_TRACE(c);
                const auto [low, high] = mix.expected[static_cast<std::size_t>(c)];
                // A device that could not keep pace leaves a gap, which moves the levels.
                if (judgeTiming) {
                    EXPECT_NEAR(ToneLevel(d, c, rate, 1000), low, writer.tolerance);
                    EXPECT_NEAR(ToneLevel(d, c, rate, 1500), high, writer.tolerance);
                }
            }
            EXPECT_EQ(chain.dual->ClippedSamples(), 0U);
            // The meter reads the mix: one tone of -12 dBFS, or two summed up to -6.
            EXPECT_GT(chain.dual->Level().PeakDb(0), -13);
            EXPECT_LT(chain.dual->Level().PeakDb(0), -5);
        }
    }
}

// A sum beyond full scale is clipped, counted and latched.
TEST(DualInput, ClippingIsCounted) {
    ScopedVirtualCapture devices("tone:freq=1000,amp=0.9,speed=20;tone:freq=1500,amp=0.9,speed=20");
    TDualChain chain(0, 1);
    chain.dual->SetInChannels(1);
    chain.dual->SetRecTime(1);
    EXPECT_EQ(Record(chain, new TWaveOut(&chain.owner), ScratchPath("clip.wav")), "");
    EXPECT_GT(chain.dual->ClippedSamples(), 0U);
    EXPECT_TRUE(chain.dual->Level().Clipped());
}

// A pause drops what both inputs capture meanwhile and goes on in the same file: the first
// input's counting pattern, on the left, jumps once by about the paused time and runs on
// unbroken before and after.
TEST(DualInput, PauseCutsBothInputsAtOnce) {
    ScopedVirtualCapture devices("ramp:speed=4;tone:freq=500,speed=4");
    TDualChain chain(0, 1);
    chain.dual->SetMix(TMixMode::Apart);
    chain.dual->SetInSampleRate(44100);
    chain.dual->SetRecTime(2);
    auto* out = new TWaveOut(&chain.owner);
    out->ConnectInput(chain.dual);
    const std::string path = ScratchPath("paused.wav");
    out->SetFileName(path);
    bool done = false;
    out->OnDone = [&](TComponent*) { done = true; };
    out->Run();
    ASSERT_TRUE(PumpUntil([&] { return chain.dual->Position > 44100 * 4 / 2; }));
    EXPECT_TRUE(out->Pause());
    EXPECT_TRUE(chain.dual->Paused());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(out->Resume());
    EXPECT_FALSE(chain.dual->Paused());
    ASSERT_TRUE(PumpUntil([&] { return done; }));
    const Decoded d = DecodeWithFfmpeg(path, 2);
    ASSERT_EQ(d.Frames(), 2U * 44100);
    std::vector<std::size_t> jumps;
    std::uint16_t jump = 0;
    for (std::size_t i = 1; i < d.Frames(); ++i) {
        const auto step = static_cast<std::uint16_t>(d.samples[2 * i] - d.samples[2 * i - 2]);
        if (step != 1) {
            jumps.push_back(i);
            jump = step;
        }
    }
    ASSERT_EQ(jumps.size(), 1U);
    // 100 ms at four times real time, give or take the scheduler.
    EXPECT_GT(jump, 8000);
    EXPECT_LT(jump, 40000);
    EXPECT_EQ(chain.dual->LostFrames(0), 0U);
}

// What cannot be recorded is refused with a message that names the input; a second input that
// stops delivering ends the recording with a finished file.
TEST(DualInput, FaultsNameTheInput) {
    ScopedVirtualCapture devices("tone:speed=20;dead;refuse");
    const struct {
        int first, second;
        const char* message; // the failure starts with this
    } cases[] = {
        {0, 0, "The two inputs are the same source 'tone:speed=20'"},
        {0, 2, "Second input: Cannot open capture device 'refuse'"},
        {2, 0, "First input: Cannot open capture device 'refuse'"},
        {0, 1, "Second input: Capture device 'dead' has delivered no sound"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TDualChain chain(c.first, c.second);
        chain.dual->SetRecTime(5);
        const std::string path = ScratchPath("fault.wav");
        auto* out = new TWaveOut(&chain.owner);
        const std::string failure = Record(chain, out, path);
        EXPECT_EQ(failure.rfind(c.message, 0), 0U) << failure;
        EXPECT_FALSE(chain.first->Busy);
        EXPECT_FALSE(chain.second->Busy);
        if (c.second == 1) {
            EXPECT_EQ(out->ExceptionInfo.Cause, TFailureCause::DeviceLost);
            // Finished: the decoder reads it to its end without a complaint.
            EXPECT_EQ(RunTool({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path, "-f",
                               "null", "-"}),
                      0);
        }
    }
}

// The first frame from `from` on where one channel reaches `level`; -1 when none does.
long FirstLoud(const Decoded& d, int channel, int level, std::size_t from) {
    for (std::size_t i = from; i < d.Frames(); ++i) {
        if (std::abs(d.samples[i * static_cast<std::size_t>(d.channels) +
                               static_cast<std::size_t>(channel)]) >= level) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// Two sources of a real sound server that hear the same sink (its monitor, and a source remapped
// from it, each its own stream with its own latency): a click played into the sink lands within
// 5 ms in both halves of the file. A source that goes away while recording ends the recording
// with a finished file and a message naming the second input.
TEST(DualInput, SoundServerSources) {
    if (!PulseServer::Installed()) {
        GTEST_SKIP() << PulseServer::SkipReason();
    }
    PulseServer server({"module-remap-source source_name=remapped master=nullsink.monitor"});
    ASSERT_TRUE(server.Ready()) << "the test's PulseAudio server did not start";
    RefreshInputDevices();
    {
        SCOPED_TRACE("click");
        // Half a second of silence, then full-scale clicks of 1 ms every half second.
        const std::string clicks = ScratchPath("clicks.raw");
        {
            std::vector<std::int16_t> sound(44100 * 2, 0);
            for (std::size_t at = 22050; at < sound.size(); at += 22050) {
                std::fill_n(sound.begin() + static_cast<std::ptrdiff_t>(at), 44, 32000);
            }
            std::ofstream(clicks, std::ios::binary)
                .write(reinterpret_cast<const char*>(sound.data()),
                       static_cast<std::streamsize>(sound.size() * 2));
        }
        TDualChain chain(waveInFindDevice("nullsink.monitor"), waveInFindDevice("remapped"));
        chain.dual->SetMix(TMixMode::Apart);
        chain.dual->SetInSampleRate(44100);
        chain.dual->SetRecTime(4);
        const std::string path = ScratchPath("click.wav");
        int played = -1;
        std::thread player([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            played = std::system(("pacat --playback -d nullsink --raw --format=s16le "
                                  "--rate=44100 --channels=1 '" +
                                  clicks + "'")
                                     .c_str());
        });
        const std::string failure = Record(chain, new TWaveOut(&chain.owner), path);
        player.join();
        EXPECT_EQ(failure, "");
        EXPECT_EQ(played, 0);
        const Decoded d = DecodeWithFfmpeg(path, 2);
        std::size_t from = 0;
        int found = 0;
        for (;;) {
            const long left = FirstLoud(d, 0, 26000, from);
            const long right = FirstLoud(d, 1, 26000, from);
            if (left < 0 || right < 0) {
                break;
            }
            ++found;
            if (judgeTiming) {
                EXPECT_LE(std::abs(left - right), 44100 * 5 / 1000) << "click at frame " << left;
            }
            from = static_cast<std::size_t>(std::max(left, right)) + 4410;
        }
        EXPECT_GE(found, 2);
    }
    {
        SCOPED_TRACE("gone");
        const int module = server.Load("module-null-sink sink_name=gone rate=44100");
        ASSERT_GE(module, 0);
        RefreshInputDevices();
        TDualChain chain(waveInFindDevice("nullsink.monitor"), waveInFindDevice("gone.monitor"));
        chain.dual->SetRecTime(30);
        const std::string path = ScratchPath("gone.wav");
        auto* out = new TWaveOut(&chain.owner);
        std::thread unplug([&] {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            server.Unload(module);
        });
        const std::string failure = Record(chain, out, path);
        unplug.join();
        EXPECT_EQ(failure.rfind("Second input: ", 0), 0U) << failure;
        EXPECT_NE(failure.find("'gone.monitor'"), std::string::npos) << failure;
        EXPECT_EQ(out->ExceptionInfo.Cause, TFailureCause::DeviceLost);
        const Decoded d = DecodeWithFfmpeg(path, 2);
        EXPECT_GT(d.Frames(), 44100U / 2) << "what came before is kept";
        EXPECT_EQ(RunTool({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path, "-f", "null",
                           "-"}),
                  0);
    }
    RefreshInputDevices();
}

} // namespace
