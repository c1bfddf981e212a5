// Pausing a recording: the device keeps running, what it captures during a pause is dropped,
// and each writer goes on with the same file. A counting pattern shows every cut: sample n holds
// n modulo 65536, so n minus the sample's place in the file stays the same between two cuts and
// jumps by the frames dropped at a cut.
#include "AuFlac.h"
#include "AuLame.h"
#include "AuSoundCard.h"
#include "AuWave.h"
#include "capture_test_support.h"
#include "mp3_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr int rate = 44100;
constexpr int frameBytes = 2; // 16-bit mono
constexpr int secondBytes = rate * frameBytes;
// Real time: a pause of 0.5 s on the clock drops about 22000 frames, well short of the
// pattern's period of 65536.
const char* const device = "ramp";

enum class TFormat { Pcm, Adpcm, Mp3, Flac };

const char* Name(TFormat f) {
    switch (f) {
    case TFormat::Pcm:
        return "wav";
    case TFormat::Adpcm:
        return "adpcm";
    case TFormat::Mp3:
        return "mp3";
    case TFormat::Flac:
        return "flac";
    }
    return "";
}

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// A writer of one format recording from the ramp device.
struct TPausedRun {
    explicit TPausedRun(TFormat format, int seconds)
        : scope(device), in(new TAudioIn(&owner)),
          path(mp3test::ScratchPath(std::string("paused.") +
                                    (format == TFormat::Adpcm ? "wav" : Name(format)))) {
        std::filesystem::remove(path);
        SetFormat(*in, 16, 1, rate, seconds);
        if (format == TFormat::Flac) {
            out = new TFlacOut(&owner);
        } else if (format == TFormat::Mp3) {
            auto* mp3 = new TMP3Out(&owner);
            mp3->SetMode(TMP3Mode::MONO);
            mp3->SetSampleRate(sr41kHz); // the pattern's slope survives only at the input's rate
            out = mp3;
        } else {
            auto* wave = new TWaveOut(&owner);
            wave->SetWavType(format == TFormat::Pcm ? wtPCM : wtDVIADPCM);
            out = wave;
        }
        out->ConnectInput(in);
        out->SetFileName(path);
        out->OnDone = [this](TComponent*) { ++dones; };
        out->OnThreadException = [this](TComponent*) { errors.push_back(out->ExceptionMessage); };
    }

    bool RecordUntil(std::int32_t bytes) {
        return PumpUntil([&] { return in->Position >= bytes; });
    }
    // Pauses for `wall` on the clock, pumping events meanwhile; the frames that pause drops
    // by the clock.
    int PauseFor(std::chrono::milliseconds wall) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(out->Pause());
        EXPECT_TRUE(out->Paused());
        PumpUntil([] { return false; }, wall);
        EXPECT_TRUE(out->Resume());
        const std::chrono::duration<double> paused = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(out->Paused());
        return static_cast<int>(paused.count() * rate);
    }
    bool Finished() {
        return PumpUntil([&] { return dones == 1; }, 60s);
    }
    std::int64_t RecordedFrames() const { return in->Position / frameBytes; }

    ScopedVirtualCapture scope;
    TComponent owner{nullptr};
    TAudioIn* in;
    TAuFileOut* out = nullptr;
    std::string path;
    int dones = 0;
    std::vector<std::string> errors;
};

// IMA ADPCM through sox: ffmpeg's decoder rounds its smallest steps up, so the slow slope of
// the pattern comes out twice as steep there.
std::vector<std::int16_t> Decode(const std::string& path, TFormat format = TFormat::Pcm) {
    const std::string raw =
        format == TFormat::Adpcm
            ? ToolOutput({"sox", path, "-t", "raw", "-e", "signed-integer", "-b", "16", "-"})
            : ToolOutput({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "s16le", "-ac",
                          "1", "-acodec", "pcm_s16le", "-"});
    return mp3test::ToSamples(raw, 1).samples;
}

// The jumps of the counting pattern, in frames dropped, found as changes of the median of
// (value - place) over windows of 512 samples: a lossy format's error moves single samples, a
// cut inside a window lands on one side of it, and the windows a decoder needs to settle after
// a jump count as one cut.
std::vector<int> Cuts(const std::vector<std::int16_t>& samples, int tolerance) {
    constexpr std::size_t window = 512;
    std::vector<int> cuts;
    int level = 0;
    bool settling = false;
    for (std::size_t start = 0; start + window <= samples.size(); start += window) {
        std::vector<int> offsets;
        for (std::size_t i = start; i < start + window; ++i) {
            const int offset =
                (static_cast<std::uint16_t>(samples[i]) - static_cast<int>(i)) & 0xFFFF;
            // Around the last level, so that the wrap at 65536 does not split the values.
            offsets.push_back(((offset - level + 32768) & 0xFFFF) - 32768);
        }
        std::nth_element(offsets.begin(), offsets.begin() + window / 2, offsets.end());
        const int step = offsets[window / 2];
        const bool jump = start > 0 && std::abs(step) > tolerance;
        if (jump && settling) {
            cuts.back() += step; // a lossy format takes a while to catch up with a jump
        } else if (jump) {
            cuts.push_back(step);
        }
        settling = jump;
        level = (level + step) & 0xFFFF;
    }
    return cuts;
}

// Frames as the pattern's jump shows them: -32768 to 32767.
int Wrapped(int frames) {
    return ((frames + 32768) & 0xFFFF) - 32768;
}

// Every format gets the same cuts: the file runs on without a gap at each resume, its length is
// the recorded time (the limit counts no paused time), and the pauses are not lost sound.
TEST(Pause, TwoPausesLeaveTwoCutsAndTheRecordedLengthInEveryFormat) {
    struct TCase {
        TFormat format;
        int tolerance;            // of the pattern, in sample values
        std::int64_t extraFrames; // a decoder may give more than was recorded
    };
    const TCase cases[] = {
        {TFormat::Pcm, 0, 0},
        {TFormat::Adpcm, 64, ImaAdpcm::SamplesPerBlock(512, 1)},
        // MP3 smears the pattern's wrap from full scale to its other end over a few thousand
        // values; encoder delay and padding add up to about three frames of 1152.
        {TFormat::Mp3, 6000, 4000},
        {TFormat::Flac, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(Name(c.format));
        TPausedRun run(c.format, 3);
        run.out->Run();
        ASSERT_TRUE(run.RecordUntil(secondBytes));
        const int first = run.PauseFor(500ms);
        ASSERT_TRUE(run.RecordUntil(run.in->Position + secondBytes));
        const int second = run.PauseFor(500ms);
        ASSERT_TRUE(run.Finished());
        EXPECT_TRUE(run.errors.empty());
        EXPECT_EQ(run.in->LostFrames(), 0u);
        EXPECT_FALSE(run.out->Paused());

        const std::int64_t recorded = run.RecordedFrames();
        EXPECT_GE(recorded, 3 * rate);
        EXPECT_LT(recorded, 3 * rate + TAudioIn::DeviceBufferBytes / frameBytes);
        const auto samples = Decode(run.path, c.format);
        const auto decoded = static_cast<std::int64_t>(samples.size());
        if (c.format == TFormat::Mp3) {
            EXPECT_NEAR(decoded, recorded, c.extraFrames);
        } else {
            EXPECT_GE(decoded, recorded);
            EXPECT_LE(decoded, recorded + c.extraFrames);
        }
        // Without what a decoder adds at the ends: the encoder's delay, a padded last block.
        const auto margin =
            static_cast<std::ptrdiff_t>(c.format == TFormat::Mp3 ? c.extraFrames : 0);
        const auto end = std::min(decoded, recorded) - margin;
        ASSERT_GT(end, margin);
        const auto cuts = Cuts({samples.begin() + margin, samples.begin() + end}, c.tolerance);
        ASSERT_EQ(cuts.size(), 2u) << "jumps of the pattern";
        // Each cut drops what the pause lasted on the clock, give or take one device buffer
        // (where the device stands is estimated from when it last handed one over).
        const int buffer = TAudioIn::DeviceBufferBytes / frameBytes;
        EXPECT_NEAR(cuts[0], Wrapped(first), buffer);
        EXPECT_NEAR(cuts[1], Wrapped(second), buffer);
    }
}

TEST(Pause, InTheLastSecondBeforeTheLimitTheRecordingStillGetsItsFullLength) {
    TPausedRun run(TFormat::Pcm, 2);
    run.out->Run();
    ASSERT_TRUE(run.RecordUntil(secondBytes * 3 / 2));
    run.PauseFor(300ms);
    ASSERT_TRUE(run.Finished());
    EXPECT_GE(run.RecordedFrames(), 2 * rate);
    const auto samples = Decode(run.path);
    EXPECT_EQ(static_cast<std::int64_t>(samples.size()), run.RecordedFrames());
    EXPECT_EQ(Cuts(samples, 0).size(), 1u);
}

// While paused the file is whole up to the cut (header included), as a process killed then
// leaves it; a stop during the pause then finishes the file with nothing of the pause in it.
TEST(Pause, ThePausedFileIsWholeAndAStopFinishesIt) {
    TPausedRun run(TFormat::Pcm, 60);
    run.out->Run();
    ASSERT_TRUE(run.RecordUntil(secondBytes));
    ASSERT_TRUE(run.out->Pause());
    // The reader has reached the cut once nothing more comes for a while (a device buffer
    // lasts 0.19 s here).
    std::int32_t atCut = -1;
    const bool held = PumpUntil([&] {
        const std::int32_t before = run.in->Position;
        PumpUntil([] { return false; }, 1s);
        atCut = run.in->Position;
        return atCut == before;
    });
    ASSERT_TRUE(held) << "the recording goes on while paused";
    const auto file = ReadFile(run.path);
    ASSERT_EQ(file.size(), 44u + atCut) << "everything up to the cut is on disk";
    EXPECT_EQ(Le32(file, 40), static_cast<std::uint32_t>(atCut)) << "and counted by the header";
    EXPECT_EQ(Le32(file, 4), static_cast<std::uint32_t>(atCut + 36));
    EXPECT_GT(run.in->Level().PeakDb(0), -90.0) << "the level goes on moving";
    run.out->Stop();
    ASSERT_TRUE(run.Finished());
    EXPECT_TRUE(run.errors.empty());
    const auto samples = Decode(run.path);
    EXPECT_EQ(static_cast<std::int64_t>(samples.size()), atCut / frameBytes);
    EXPECT_TRUE(Cuts(samples, 0).empty());
}

TEST(Pause, IsRefusedWithoutARunAndIsIdempotent) {
    TPausedRun run(TFormat::Pcm, 60);
    EXPECT_FALSE(run.out->Pause());
    EXPECT_FALSE(run.out->Resume());
    run.out->Run();
    ASSERT_TRUE(run.RecordUntil(secondBytes / 2));
    EXPECT_TRUE(run.out->Resume()) << "resuming a running recording changes nothing";
    EXPECT_TRUE(run.out->Pause());
    EXPECT_TRUE(run.out->Pause());
    PumpUntil([] { return false; }, 300ms);
    EXPECT_TRUE(run.out->Resume());
    EXPECT_TRUE(run.out->Resume());
    ASSERT_TRUE(run.RecordUntil(run.in->Position + secondBytes / 2));
    run.out->Stop();
    ASSERT_TRUE(run.Finished());
    EXPECT_FALSE(run.out->Pause());
    EXPECT_EQ(Cuts(Decode(run.path), 0).size(), 1u);
}

} // namespace
