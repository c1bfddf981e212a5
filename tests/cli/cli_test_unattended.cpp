// Unattended recording with zeltosonaro-rec: files split with nothing lost or repeated between
// them, a start on a sound with its pre-roll, an end or a pause on silence, and waits for a time
// of day that a signal ends without a file.

#include "cli_test_support.h"

#include <algorithm>

#include <fstream>

namespace {

using namespace clitest;

constexpr int rate = 8000;

// The samples of a 16-bit mono sound, as a source file for the virtual device.
void WriteWave(const std::string& path, const std::vector<std::int16_t>& samples) {
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::ofstream out(path, std::ios::binary);
    const auto le32 = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out.put(static_cast<char>(v >> (8 * i)));
        }
    };
    const auto le16 = [&out](std::uint16_t v) {
        out.put(static_cast<char>(v));
        out.put(static_cast<char>(v >> 8));
    };
    out << "RIFF";
    le32(36 + dataBytes);
    out << "WAVEfmt ";
    le32(16);
    le16(1);
    le16(1);
    le32(rate);
    le32(rate * 2);
    le16(2);
    le16(16);
    out << "data";
    le32(dataBytes);
    for (const std::int16_t s : samples) {
        le16(static_cast<std::uint16_t>(s));
    }
}

// A tone of `amplitude` for `frames` frames, appended to `samples`.
void AddTone(std::vector<std::int16_t>& samples, int frames, double amplitude) {
    for (int i = 0; i < frames; ++i) {
        // A square wave: every sample is at the amplitude, so the first one already is loud.
        samples.push_back(static_cast<std::int16_t>((i / 9) % 2 == 0 ? amplitude : -amplitude));
    }
}

void AddSilence(std::vector<std::int16_t>& samples, int frames) {
    samples.insert(samples.end(), static_cast<std::size_t>(frames), 0);
}

std::vector<std::int16_t> WaveSamples(const std::string& path) {
    const Bytes bytes = ReadFile(path);
    std::vector<std::int16_t> samples;
    for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) {
        samples.push_back(static_cast<std::int16_t>(bytes[at] | bytes[at + 1] << 8));
    }
    return samples;
}

std::string Device(const std::string& source, const std::string& speed = "0") {
    return "ZS_VIRTUAL_CAPTURE=file:path=" + source + ",speed=" + speed;
}

struct SplitCase {
    const char* name;
    const char* pattern;
    bool lossless;           // the decoded samples are the recorded ones
    int fileRate;            // the rate the file plays at
    double toleranceSeconds; // per file: the codec's delay and padding
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class RecSplit : public testing::TestWithParam<SplitCase> {};

// A counting source split into three files: one after another they hold the input, with no
// frame missing or repeated at the seams (lossless), or with each file's length and the total
// as long as the input (lossy).
TEST_P(RecSplit, ThreeFilesHoldTheInputWithoutGapOrRepeat) {
    const SplitCase& c = GetParam();
    const std::string dir = TestDir();
    const TExit result =
        Rec({"-c", "1", "-r", "44100", "-d", "2.5", "--split", "1", dir + "/" + c.pattern},
            {"ZS_VIRTUAL_CAPTURE=ramp:speed=0"}, dir);
    ASSERT_EQ(result.Code, 0) << result.Err;
    EXPECT_EQ(CountLines(result.Err), 3) << "one summary a file:\n" << result.Err;
    const std::string extension = fs::path(c.pattern).extension().string();
    const double seconds[] = {1.0, 1.0, 0.5};
    std::vector<std::int16_t> all;
    for (int n = 1; n <= 3; ++n) {
        const std::string file = dir + "/take-0" + std::to_string(n) + extension;
        ASSERT_TRUE(fs::exists(file)) << result.Err;
        const auto samples = DecodeFirstChannel(file, dir);
        EXPECT_NEAR(static_cast<double>(samples.size()) / c.fileRate, seconds[n - 1],
                    c.toleranceSeconds)
            << file;
        all.insert(all.end(), samples.begin(), samples.end());
    }
    EXPECT_FALSE(fs::exists(dir + "/take-04" + extension));
    EXPECT_NEAR(static_cast<double>(all.size()) / c.fileRate, 2.5, 3 * c.toleranceSeconds);
    if (c.lossless) {
        ASSERT_EQ(all.size(), 2.5 * 44100);
        for (std::size_t i = 0; i < all.size(); ++i) {
            ASSERT_EQ(static_cast<std::uint16_t>(all[i]), i % 65536) << "at frame " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RecSplit,
                         testing::Values(SplitCase{"Wav", "take-%02n.wav", true, 44100, 0},
                                         SplitCase{"Flac", "take-%02n.flac", true, 44100, 0},
                                         SplitCase{"Mp3", "take-%02n.mp3", false, 44100, 0.1},
                                         SplitCase{"Opus", "take-%02n.opus", false, 48000, 0.03}));

// Each file is finished the moment the next one begins, not at the end of the recording: a
// FLAC file only then carries its length and the MD5 of its sound.
TEST(RecSplitSeams, EachFileIsWholeWhenTheNextBegins) {
    const std::string dir = TestDir();
    TProcess rec({ZS_REC_PROGRAM, "-c", "1", "-r", std::to_string(rate), "-d", "3", "--split", "1",
                  dir + "/take-%n.flac"},
                 {"ZS_VIRTUAL_CAPTURE=ramp:speed=2"}, dir);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(dir + "/take-2.flac") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(fs::exists(dir + "/take-2.flac")) << rec.ErrSoFar();
    EXPECT_EQ(RunTool({"flac", "-s", "-t", dir + "/take-1.flac"}), 0);
    EXPECT_EQ(ProbeStream(dir + "/take-1.flac")["duration"], "1.000000");
    const TExit result = rec.Wait();
    ASSERT_EQ(result.Code, 0) << result.Err;
    EXPECT_EQ(ProbeStream(dir + "/take-3.flac")["duration"], "1.000000");
}

// A name already taken is passed over; the recording goes on in the next one, without a seam.
TEST(RecSplitSeams, NeverWritesOverAFile) {
    const std::string dir = TestDir();
    std::ofstream(dir + "/take-2.wav") << "an older take";
    const TExit result = Rec(
        {"-c", "1", "-r", std::to_string(rate), "-d", "2.5", "--split", "1", dir + "/take-%n.wav"},
        {"ZS_VIRTUAL_CAPTURE=ramp:speed=0"}, dir);
    ASSERT_EQ(result.Code, 0) << result.Err;
    EXPECT_EQ(ReadText(dir + "/take-2.wav"), "an older take");
    EXPECT_EQ(WaveSamples(dir + "/take-3.wav").front(), rate);
    EXPECT_EQ(WaveSamples(dir + "/take-4.wav").size(), rate / 2u);
    EXPECT_FALSE(fs::exists(dir + "/take-5.wav"));
}

// Files split by size stay within it (a WAV file exactly) and hold the input without a seam.
// IMA ADPCM files joined by an append or a split decode, one after another, to the counting
// source with nothing between the last sample of one part and the first of the next: no block
// padding, and a split by size keeps each file within a block of the size.
TEST(RecSplitSeams, AdpcmJoinsDecodeToAnUnbrokenRamp) {
    const std::vector<std::string> adpcm{"-f", "adpcm", "-c", "1", "-r", "22050"};
    const struct {
        const char* name;
        std::vector<std::vector<std::string>> runs; // FILE is added to each
        const char* pattern;
        std::vector<int> ramps; // frames of each counting run the parts hold together
        std::int64_t maxFileBytes;
    } cases[] = {
        {"append", {{"-d", "1"}, {"-d", "1", "-a"}}, "a.wav", {22050, 22050}, -1},
        {"split by time", {{"-d", "2.5", "--split", "1"}}, "s-%n.wav", {55125}, -1},
        {"split by size", {{"-d", "12", "--split-size", "100k"}}, "z-%n.wav", {264600}, 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = TestDir();
        for (std::vector<std::string> args : c.runs) {
            args.insert(args.end(), adpcm.begin(), adpcm.end());
            args.push_back(dir + "/" + c.pattern);
            const TExit result = Rec(args, {"ZS_VIRTUAL_CAPTURE=ramp:speed=0"}, dir);
            ASSERT_EQ(result.Code, 0) << result.Err;
        }
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().extension() == ".wav") {
                files.push_back(entry.path().string());
            }
        }
        // s-1 ... s-9 sort as they were made.
        std::sort(files.begin(), files.end());
        std::vector<std::int16_t> all;
        for (const std::string& file : files) {
            if (c.maxFileBytes > 0) {
                EXPECT_LE(static_cast<std::int64_t>(fs::file_size(file)), c.maxFileBytes);
                if (file != files.back()) {
                    EXPECT_GT(static_cast<std::int64_t>(fs::file_size(file)), c.maxFileBytes - 512);
                }
            }
            const auto samples = DecodeFirstChannel(file, dir);
            all.insert(all.end(), samples.begin(), samples.end());
        }
        std::vector<std::int16_t> expected;
        int jumps = 0; // each run's start, and the ramp's wraps
        for (const int frames : c.ramps) {
            jumps += 1 + frames / 65536;
            for (int n = 0; n < frames; ++n) {
                expected.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(n)));
            }
        }
        ASSERT_GE(all.size(), expected.size());
        // The encoder follows a jump (the ramp's wrap, a new run) within a few dozen samples;
        // padding in the middle would be hundreds of samples far off.
        int off = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            off += std::abs(all[i] - expected[i]) > 300 ? 1 : 0;
        }
        EXPECT_LT(off, 40 * jumps) << files.size() << " files";
    }
}

TEST(RecSplitSeams, SplitsBySizeWithinTheSize) {
    const std::string dir = TestDir();
    const TExit result =
        Rec({"-c", "1", "-r", "44100", "-d", "3", "--split-size", "100k", dir + "/part-%03n.wav"},
            {"ZS_VIRTUAL_CAPTURE=ramp:speed=0"}, dir);
    ASSERT_EQ(result.Code, 0) << result.Err;
    // 3 s is 264644 bytes as one file: two full files and a third with the rest.
    const std::vector<std::string> files{dir + "/part-001.wav", dir + "/part-002.wav",
                                         dir + "/part-003.wav"};
    EXPECT_FALSE(fs::exists(dir + "/part-004.wav"));
    std::vector<std::int16_t> all;
    for (const std::string& file : files) {
        ASSERT_TRUE(fs::exists(file)) << result.Err;
        const auto size = fs::file_size(file);
        EXPECT_EQ(size, file == files.back() ? 44 + 264600 - 2 * (100000 - 44) : 100000) << file;
        const auto samples = WaveSamples(file);
        all.insert(all.end(), samples.begin(), samples.end());
    }
    ASSERT_EQ(all.size(), 3u * 44100);
    for (std::size_t i = 0; i < all.size(); ++i) {
        ASSERT_EQ(static_cast<std::uint16_t>(all[i]), i % 65536) << "at frame " << i;
    }
}

struct StartCase {
    const char* name;
    std::vector<std::string> preRoll; // the option, or none for the default
    int leadFrames;                   // silence in the file before the sound
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class RecStartOnSound : public testing::TestWithParam<StartCase> {};

// The sound comes at 1.5 s of the source: the file begins the pre-roll before it (all of the
// silence when the pre-roll is longer) and then holds the source as it is; the silence after the
// sound ends it.
TEST_P(RecStartOnSound, BeginsThePreRollBeforeTheSound) {
    const StartCase& c = GetParam();
    const std::string dir = TestDir();
    const int soundAt = 3 * rate / 2;
    std::vector<std::int16_t> source;
    AddSilence(source, soundAt);
    AddTone(source, rate, 8000);
    WriteWave(dir + "/source.wav", source);

    std::vector<std::string> args{
        "-c", "1", "-r", std::to_string(rate), "--start-level", "-30", "--stop-silence", "0.5"};
    args.insert(args.end(), c.preRoll.begin(), c.preRoll.end());
    args.push_back(dir + "/take.wav");
    const TExit result = Rec(args, {Device(dir + "/source.wav")}, dir);
    ASSERT_EQ(result.Code, 0) << result.Err;
    const auto samples = WaveSamples(dir + "/take.wav");
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(c.leadFrames + rate + rate / 2));
    for (std::size_t i = 0; i < static_cast<std::size_t>(c.leadFrames + rate); ++i) {
        ASSERT_EQ(samples[i], source[soundAt - c.leadFrames + i]) << "at frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    PreRolls, RecStartOnSound,
    testing::Values(StartCase{"DefaultOneSecond", {}, rate},
                    StartCase{"Half", {"--pre-roll", "0.5"}, rate / 2},
                    StartCase{"None", {"--pre-roll", "0"}, 0},
                    StartCase{"LongerThanTheWait", {"--pre-roll", "5"}, 3 * rate / 2}));

struct SilenceCase {
    const char* name;
    const char* option;
    double expectedSeconds; // the file's length
};

void PrintTo(const SilenceCase& c, std::ostream* os) {
    *os << c.name;
}

class RecStopOnSilence : public testing::TestWithParam<SilenceCase> {};

// The source: 1 s loud, 1 s quiet (a tone at -40 dB), then silence. What counts as silence is
// the level given: the recording ends that long into it.
TEST_P(RecStopOnSilence, EndsWhenTheSilenceHasLasted) {
    const SilenceCase& c = GetParam();
    const std::string dir = TestDir();
    std::vector<std::int16_t> source;
    AddTone(source, rate, 16000);
    AddTone(source, rate, 328); // -40 dB
    WriteWave(dir + "/source.wav", source);
    const TExit result =
        Rec({"-c", "1", "-r", std::to_string(rate), "--stop-silence", c.option, dir + "/take.wav"},
            {Device(dir + "/source.wav")}, dir);
    ASSERT_EQ(result.Code, 0) << result.Err;
    const double seconds = static_cast<double>(WaveSamples(dir + "/take.wav").size()) / rate;
    EXPECT_NEAR(seconds, c.expectedSeconds, 0.2);
}

INSTANTIATE_TEST_SUITE_P(Levels, RecStopOnSilence,
                         testing::Values(SilenceCase{"QuietIsSound", "0.7", 2.7},
                                         SilenceCase{"QuietIsSilence", "0.7@-30", 1.7},
                                         SilenceCase{"GivenInDb", "1.2@-30dB", 2.2}));

// With --pause-silence the silence pauses the file and the returning sound resumes it: the
// file holds the first sound, the silence's length of quiet and the (default 1 s) pre-roll, then
// the second sound.
TEST(RecPauseOnSilence, PausesUntilTheSoundReturns) {
    const std::string dir = TestDir();
    std::vector<std::int16_t> source;
    AddTone(source, rate, 16000);
    AddSilence(source, 3 * rate);
    AddTone(source, 3 * rate, 16000);
    WriteWave(dir + "/source.wav", source);
    const TExit result = Rec({"-c", "1", "-r", std::to_string(rate), "--stop-silence", "0.5",
                              "--pause-silence", "-d", "2.5", dir + "/take.wav"},
                             {Device(dir + "/source.wav", "1")}, dir);
    ASSERT_EQ(result.Code, 0) << result.Err;
    EXPECT_EQ(result.Err.find(", paused 0.00 s"), std::string::npos) << result.Err;
    const auto samples = WaveSamples(dir + "/take.wav");
    ASSERT_EQ(samples.size(), 2.5 * rate);
    // The longest quiet stretch: the silence up to the pause and the pre-roll after it.
    std::size_t quiet = 0;
    std::size_t longest = 0;
    for (const std::int16_t s : samples) {
        quiet = s == 0 ? quiet + 1 : 0;
        longest = std::max(longest, quiet);
    }
    EXPECT_GE(longest, rate / 2u);
    EXPECT_EQ(longest, 3u * rate / 2) << "the silence was recorded, not paused";
    EXPECT_NE(samples.back(), 0) << "the second sound is in the file";
}

// Bursts of sound between stretches of a quiet hiss (below the silence level, every sample
// different): each pause keeps exactly the asked silence, and each resumed burst comes whole with
// the pre-roll before it, so the file is these slices of the source, sample for sample.
TEST(RecPauseOnSilence, KeepsTheAskedSilenceAndEveryOnsetWithItsPreRoll) {
    const std::string dir = TestDir();
    const int burst = rate / 2;
    const int gap = 2 * rate;
    const int silence = rate / 2;
    const int preRoll = 3 * rate / 10;
    std::vector<std::int16_t> source;
    const auto addHiss = [&source](int frames) {
        for (int i = 0; i < frames; ++i) {
            source.push_back(static_cast<std::int16_t>(static_cast<int>(source.size() % 61) - 30));
        }
    };
    std::vector<std::int16_t> expected;
    const auto keep = [&source, &expected](std::size_t from, std::size_t count) {
        expected.insert(expected.end(), source.begin() + static_cast<std::ptrdiff_t>(from),
                        source.begin() + static_cast<std::ptrdiff_t>(from + count));
    };
    for (int n = 0; n < 3; ++n) {
        const std::size_t at = source.size();
        AddTone(source, burst, 8000);
        addHiss(gap);
        // The first burst starts the recording; the others resume it.
        const std::size_t from = n == 0 ? at : at - preRoll;
        keep(from, at - from + burst + silence);
    }
    WriteWave(dir + "/source.wav", source);

    // The device goes on with silence after the source: the time recorded ends it.
    const std::string seconds = std::to_string(static_cast<double>(expected.size()) / rate);
    const TExit result =
        Rec({"-c", "1", "-r", std::to_string(rate), "--stop-silence", "0.5@-40", "--pause-silence",
             "--pre-roll", "0.3", "-d", seconds, dir + "/take.wav"},
            {Device(dir + "/source.wav")}, dir);
    ASSERT_EQ(result.Code, 0) << result.Err;
    const auto samples = WaveSamples(dir + "/take.wav");
    ASSERT_EQ(samples.size(), expected.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(samples[i], expected[i]) << "at frame " << i;
    }
}

// Waits until the program catches `signal`: its handlers are in place.
void AwaitHandler(pid_t pid, int signal) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        std::string line;
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::uint64_t caught = 0;
        while (std::getline(status, line)) {
            if (line.rfind("SigCgt:", 0) == 0) {
                caught = std::stoull(line.substr(7), nullptr, 16);
            }
        }
        if ((caught >> (signal - 1) & 1) != 0) {
            return;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no handler for " << signal;
        std::this_thread::sleep_for(10ms);
    }
}

// A time of day two hours from now (it has not come yet today or it is tomorrow's).
std::string InTwoHours() {
    const std::time_t later = std::time(nullptr) + 2 * 3600;
    std::tm local{};
    localtime_r(&later, &local);
    char text[8];
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

struct WaitCase {
    const char* name;
    std::vector<std::string> options;
    int signal;
    const char* says;
};

void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.name;
}

class RecWaits : public testing::TestWithParam<WaitCase> {};

// A signal during a wait ends the program at once, with status 0 and no file made.
TEST_P(RecWaits, EndWithoutAFileOnASignal) {
    const WaitCase& c = GetParam();
    const std::string dir = TestDir();
    std::vector<std::string> args{ZS_REC_PROGRAM, "-c", "1", "-r", std::to_string(rate)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir + "/take-%n.wav");
    // A source that stays silent: listening never hears a sound.
    TProcess rec(args, {"ZS_VIRTUAL_CAPTURE=tone:amp=0"}, dir);
    AwaitHandler(rec.Pid(), c.signal);
    rec.Signal(c.signal);
    const TExit result = rec.Wait();
    EXPECT_EQ(result.Code, 0) << result.Err;
    EXPECT_NE(result.Err.find(c.says), std::string::npos) << result.Err;
    EXPECT_FALSE(fs::exists(dir + "/take-1.wav"));
}

INSTANTIATE_TEST_SUITE_P(Cases, RecWaits,
                         testing::Values(WaitCase{"StartAt",
                                                  {"--start-at", InTwoHours()},
                                                  SIGINT,
                                                  "stopped while waiting: no file was made"},
                                         WaitCase{"StartLevel",
                                                  {"--start-level", "-40"},
                                                  SIGTERM,
                                                  "stopped while listening: no file was made"}));

// --start-at begins at the time asked and --stop-at ends there; the name takes the start.
TEST(RecClock, StartsAndStopsAtTheTimesGiven) {
    const std::string dir = TestDir();
    using Clock = std::chrono::system_clock;
    const std::time_t start = Clock::to_time_t(Clock::now()) + 2;
    const std::time_t stop = start + 1;
    const auto clock = [](std::time_t at) {
        std::tm local{};
        localtime_r(&at, &local);
        char text[16];
        std::strftime(text, sizeof text, "%H:%M:%S", &local);
        return std::string(text);
    };
    const TExit result = Rec({"-c", "1", "-r", std::to_string(rate), "--start-at", clock(start),
                              "--stop-at", clock(stop), dir + "/at-%H%M%S.wav"},
                             {"ZS_VIRTUAL_CAPTURE=ramp"}, dir);
    ASSERT_EQ(result.Code, 0) << result.Err;
    std::tm local{};
    localtime_r(&start, &local);
    char name[32];
    std::strftime(name, sizeof name, "/at-%H%M%S.wav", &local);
    ASSERT_TRUE(fs::exists(dir + name)) << result.Err;
    // A second of a paced source; the stop comes when the clock says so, not the sound.
    const double seconds = static_cast<double>(WaveSamples(dir + name).size()) / rate;
    EXPECT_GT(seconds, 0.5);
    EXPECT_LT(seconds, 1.5);
}

} // namespace
