// zeltosonaro-rec with two inputs (-D twice): the files decoded by ffmpeg hold each input's tone
// where --mix and --gain put it; an input that goes away ends the recording with a finished file
// and a message naming it.

#include "PulseServer.h"
#include "cli_test_support.h"

#include <complex>
#include <numbers>

namespace {

using namespace clitest;

// Two tones on two devices of their own: 1000 Hz on the first, 1500 Hz on
// the second, each at a quarter of full scale, as fast as the writer takes them.
const std::string twoTones =
    "ZS_VIRTUAL_CAPTURE=tone:freq=1000,amp=0.25,speed=0;tone:freq=1500,amp=0.25,speed=0";

// Every channel of a file, decoded by ffmpeg at the file's rate.
struct TDecoded {
    std::vector<std::int16_t> samples; // interleaved
    int channels = 1;
    std::size_t Frames() const { return samples.size() / static_cast<std::size_t>(channels); }
};

TDecoded Decode(const std::string& path, int channels, const std::string& dir) {
    const std::string raw = dir + "/decoded.raw";
    fs::remove(raw);
    EXPECT_EQ(RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-ac",
                       std::to_string(channels), "-f", "s16le", raw}),
              0)
        << "ffmpeg refused " << path;
    const Bytes bytes = ReadFile(raw);
    TDecoded d;
    d.channels = channels;
    d.samples.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < d.samples.size(); ++i) {
        d.samples[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return d;
}

// The amplitude of `hertz` in one channel (full scale 1) over 100 ms from `at` (a fraction of
// the sound; the middle by default).
double ToneLevel(const TDecoded& d, int channel, int rate, double hertz, double at = 0.5) {
    const auto from = static_cast<std::size_t>(static_cast<double>(d.Frames()) * at);
    const auto count = static_cast<std::size_t>(rate / 10);
    std::complex<double> sum;
    for (std::size_t i = from; i < from + count && i < d.Frames(); ++i) {
        const double angle = -2 * std::numbers::pi * hertz * static_cast<double>(i) / rate;
        sum += std::polar(static_cast<double>(d.samples[i * static_cast<std::size_t>(d.channels) +
                                                        static_cast<std::size_t>(channel)]),
                          angle);
    }
    return std::abs(sum) * 2.0 / static_cast<double>(count) / 32768.0;
}

struct DualCase {
    const char* name;
    const char* file;
    std::vector<std::string> options;
    int rate; // of the decoded sound
    // Amplitude of the first input's 1000 Hz and the second's 1500 Hz, per channel of the file.
    std::vector<std::pair<double, double>> expected;
    double tolerance;
};

void PrintTo(const DualCase& c, std::ostream* os) {
    *os << c.name;
}

class RecTwoInputs : public testing::TestWithParam<DualCase> {};

TEST_P(RecTwoInputs, PutEachToneWhereTheMixSays) {
    const DualCase& c = GetParam();
    const std::string dir = TestDir();
    const std::string file = dir + "/" + c.file;
    std::vector<std::string> args = {"-D", "0", "-D", "1", "-d", "2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(file);
    const TExit result = Rec(args, {twoTones}, dir);
    ASSERT_EQ(result.Code, 0) << result.Err;
    // The summary counts each input's losses apart.
    EXPECT_NE(result.Err.find("frames lost: 0 (input 1: 0, input 2: 0)"), std::string::npos)
        << result.Err;
    const int channels = static_cast<int>(c.expected.size());
    EXPECT_EQ(ProbeStream(file)["channels"], std::to_string(channels));
    const TDecoded d = Decode(file, channels, dir);
    EXPECT_NEAR(static_cast<double>(d.Frames()) / c.rate, 2.0, 0.08);
    for (int channel = 0; channel < channels; ++channel) {
        SCOPED_TRACE(channel);
        const auto [first, second] = c.expected[static_cast<std::size_t>(channel)];
        EXPECT_NEAR(ToneLevel(d, channel, c.rate, 1000), first, c.tolerance);
        EXPECT_NEAR(ToneLevel(d, channel, c.rate, 1500), second, c.tolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Mixes, RecTwoInputs,
    testing::Values(
        DualCase{"SumWav", "take.wav", {}, 44100, {{0.25, 0.25}, {0.25, 0.25}}, 0.01},
        DualCase{"SumWavMono8BitWithGain",
                 "take.wav",
                 {"-c", "1", "-b", "8", "--gain", "2:-6.0206"},
                 44100,
                 {{0.25, 0.125}},
                 0.02},
        DualCase{"ApartWav", "take.wav", {"--mix", "apart"}, 44100, {{0.25, 0}, {0, 0.25}}, 0.01},
        DualCase{"ApartAdpcmWithGains",
                 "take.wav",
                 {"-f", "adpcm", "--mix", "apart", "--gain", "1:-6.0206", "--gain", "2:+6.0206"},
                 44100,
                 {{0.125, 0}, {0, 0.5}},
                 0.02},
        DualCase{
            "SumFlac", "take.flac", {"--mix", "sum"}, 44100, {{0.25, 0.25}, {0.25, 0.25}}, 0.01},
        // Apart makes an MP3 stereo, so that the halves stay apart.
        DualCase{"ApartMp3", "take.mp3", {"--mix", "apart"}, 44100, {{0.25, 0}, {0, 0.25}}, 0.03},
        DualCase{
            "ApartOpus", "take.opus", {"--mix", "apart"}, 48000, {{0.25, 0}, {0, 0.25}}, 0.05}));

// Appending two inputs to a file of their format goes on where it ended.
TEST(RecTwoInputs, AppendToAFileOfTheirFormat) {
    const std::string dir = TestDir();
    const std::string file = dir + "/take.wav";
    for (int run = 0; run < 2; ++run) {
        const TExit result =
            Rec({"-D", "0", "-D", "1", "--mix", "apart", "-a", "-d", "1", file}, {twoTones}, dir);
        ASSERT_EQ(result.Code, 0) << result.Err;
    }
    EXPECT_EQ(fs::file_size(file), 44u + 2 * 44100 * 4);
    const TDecoded d = Decode(file, 2, dir);
    // In the middle of each run: the second input's start may be lined up with silence.
    for (const double at : {0.25, 0.75}) {
        SCOPED_TRACE(at);
        EXPECT_NEAR(ToneLevel(d, 0, 44100, 1000, at), 0.25, 0.01);
        EXPECT_NEAR(ToneLevel(d, 1, 44100, 1500, at), 0.25, 0.01);
    }
}

// A second input that stops delivering ends the recording: exit 1, the message naming the input,
// and the file finished so that a decoder reads it to its end.
TEST(RecTwoInputs, AnInputThatGoesAwayEndsWithAFinishedFile) {
    const std::string dir = TestDir();
    const std::string file = dir + "/take.wav";
    const TExit result = Rec({"-D", "0", "-D", "1", "-d", "30", file},
                             {"ZS_VIRTUAL_CAPTURE=tone:freq=1000,speed=1;dead"}, dir);
    EXPECT_EQ(result.Code, 1) << result.Err;
    EXPECT_EQ(CountLines(result.Err), 1) << result.Err;
    EXPECT_NE(result.Err.find("Second input: Capture device 'dead'"), std::string::npos)
        << result.Err;
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(
        RunTool({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", file, "-f", "null", "-"}),
        0);
}

// A sound server's source unplugged while it records: what came before is in the finished file.
TEST(RecTwoInputs, ASourceUnpluggedEndsWithAFinishedFile) {
    if (!PulseServer::Installed()) {
        GTEST_SKIP() << PulseServer::SkipReason();
    }
    PulseServer server;
    ASSERT_TRUE(server.Ready()) << "the test's PulseAudio server did not start";
    const int module = server.Load("module-null-sink sink_name=gone rate=44100");
    ASSERT_GE(module, 0);
    const std::string dir = TestDir();
    const std::string file = dir + "/take.wav";
    TProcess rec({ZS_REC_PROGRAM, "-D", "nullsink.monitor", "-D", "gone.monitor", "-d", "30",
                  "--mix", "apart", file},
                 {}, dir);
    std::this_thread::sleep_for(3s);
    server.Unload(module);
    const TExit result = rec.Wait();
    EXPECT_EQ(result.Code, 1) << result.Err;
    EXPECT_NE(result.Err.find("Second input: "), std::string::npos) << result.Err;
    EXPECT_NE(result.Err.find("'gone.monitor'"), std::string::npos) << result.Err;
    const TDecoded d = Decode(file, 2, dir);
    EXPECT_GT(d.Frames(), 44100u) << "what came before is kept";
    EXPECT_EQ(
        RunTool({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", file, "-f", "null", "-"}),
        0);
}

// --list-devices marks a sound server's monitors, the inputs that hear what the computer plays.
TEST(RecTwoInputs, ListMarksMonitors) {
    if (!PulseServer::Installed()) {
        GTEST_SKIP() << PulseServer::SkipReason();
    }
    PulseServer server;
    ASSERT_TRUE(server.Ready()) << "the test's PulseAudio server did not start";
    const std::string dir = TestDir();
    const TExit result = Rec({"--list-devices"}, {}, dir);
    ASSERT_EQ(result.Code, 0) << result.Err;
    std::istringstream lines(result.Out);
    int monitors = 0;
    for (std::string line; std::getline(lines, line);) {
        const bool monitor = line.ends_with("\tmonitor");
        // The default source is the sink's monitor here.
        EXPECT_EQ(monitor, line.find("Monitor of ") != std::string::npos) << line;
        monitors += monitor ? 1 : 0;
    }
    EXPECT_EQ(monitors, 2) << result.Out;
}

} // namespace
