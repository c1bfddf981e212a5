// zeltosonaro-rec recording from virtual devices; every file judged by real decoders.

#include "cli_test_support.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace {

using namespace clitest;

// A 1 kHz tone as fast as the writer takes it.
const std::string fastTone = "ZS_VIRTUAL_CAPTURE=tone:freq=1000,speed=0";

struct FormatCase {
    const char* name;
    const char* file;
    std::vector<std::string> options;
    int rate;
    const char* codec;
    int fileRate;            // what the file says (MP3 below 41 kHz is written at 32 kHz)
    int fileChannels;        // MP3 follows the channels unless asked otherwise
    double toleranceSeconds; // one device buffer; MP3 adds the encoder's delay and padding
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class RecFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(RecFormats, WritesTheToneForTheDurationAsked) {
    const FormatCase& c = GetParam();
    const std::string dir = TestDir();
    const std::string file = dir + "/" + c.file;
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-r", std::to_string(c.rate), "-d", "2.5", file});
    const TExit result = Rec(args, {fastTone}, dir);
    ASSERT_EQ(result.Code, 0) << result.Err;
    // Not a terminal: no status line, only the summary.
    EXPECT_EQ(result.Err.find('\r'), std::string::npos);
    EXPECT_EQ(CountLines(result.Err), 1) << result.Err;
    EXPECT_NE(result.Err.find("frames lost: 0"), std::string::npos) << result.Err;
    EXPECT_NE(result.Err.find("2.50 s"), std::string::npos) << result.Err;

    auto stream = ProbeStream(file);
    EXPECT_EQ(stream["codec_name"], c.codec);
    EXPECT_EQ(stream["sample_rate"], std::to_string(c.fileRate));
    EXPECT_EQ(stream["channels"], std::to_string(c.fileChannels));
    EXPECT_NEAR(std::stod(stream["duration"]), 2.5, c.toleranceSeconds);

    const auto samples = DecodeFirstChannel(file, dir);
    EXPECT_NEAR(static_cast<double>(samples.size()) / c.fileRate, 2.5, c.toleranceSeconds);
    // Away from the edges, where MP3's delay and padding sit.
    EXPECT_NEAR(ToneFrequency(samples, c.fileRate, c.fileRate / 4, 2 * c.fileRate), 1000, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecFormats,
    testing::Values(
        FormatCase{"PcmStereo16", "take.wav", {}, 44100, "pcm_s16le", 44100, 2, 1e-6},
        // 2.5 s at 11025 Hz is 27562.5 frames: the nearest whole frame is taken.
        FormatCase{
            "PcmMono8", "take.wav", {"-b", "8", "-c", "1"}, 11025, "pcm_u8", 11025, 1, 1.0 / 11025},
        FormatCase{"AdpcmMono",
                   "take.wav",
                   {"-f", "adpcm", "-c", "1"},
                   22050,
                   "adpcm_ima_wav",
                   22050,
                   1,
                   1017.0 / 22050},
        FormatCase{"AdpcmStereoBlock1024",
                   "take.wav",
                   {"-f", "adpcm", "--block-size", "1024"},
                   44100,
                   "adpcm_ima_wav",
                   44100,
                   2,
                   1017.0 / 44100},
        FormatCase{"Mp3StereoByDefault", "take.mp3", {}, 44100, "mp3", 44100, 2, 0.1},
        FormatCase{"Mp3MonoForMono", "take.mp3", {"-c", "1"}, 44100, "mp3", 44100, 1, 0.1},
        FormatCase{
            "Mp3MonoAsAsked", "take.mp3", {"--mp3-mode", "mono"}, 44100, "mp3", 44100, 1, 0.1},
        FormatCase{"Mp3StereoAt22050",
                   "take.MP3",
                   {"--mp3-mode", "joint", "--bitrate", "96"},
                   22050,
                   "mp3",
                   32000,
                   2,
                   0.1},
        // Lossless: exactly the frames of the duration.
        FormatCase{"FlacStereo16", "take.flac", {}, 44100, "flac", 44100, 2, 1e-6},
        FormatCase{"FlacMono8Level8",
                   "take.FLAC",
                   {"-b", "8", "-c", "1", "--flac-level", "8"},
                   22050,
                   "flac",
                   22050,
                   1,
                   1e-6},
        // Opus is always 48 kHz; its frames are 20 ms.
        FormatCase{"OpusStereo", "take.opus", {}, 44100, "opus", 48000, 2, 0.03},
        FormatCase{"OpusMonoAt32k",
                   "take.opus",
                   {"-c", "1", "--bitrate", "32"},
                   11025,
                   "opus",
                   48000,
                   1,
                   0.03},
        FormatCase{"WavChosenOverTheName",
                   "take.raw",
                   {"-f", "wav", "-c", "1"},
                   8000,
                   "pcm_s16le",
                   8000,
                   1,
                   1e-6}));

// The tag options reach every format that carries tags, in UTF-8; the title and date left out
// take the file's name and the start.
TEST(RecTags, ReadBackByFfprobe) {
    const std::string dir = TestDir();
    for (const std::string name : {"Prova uno.mp3", "Prova uno.flac", "Prova uno.opus"}) {
        SCOPED_TRACE(name);
        const std::string file = dir + "/" + name;
        const TExit given = Rec({"-d", "0.5", "--title", "Perché", "--artist", "Zoë", "--album",
                                 "Album", "--comment", "Nota — una", "--date", "2025-05-06", file},
                                {fastTone}, dir);
        ASSERT_EQ(given.Code, 0) << given.Err;
        std::string text;
        ASSERT_EQ(RunTool({"ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags",
                           "-of", "default=nw=1", file},
                          &text),
                  0);
        std::map<std::string, std::string> tags;
        for (const auto& [key, value] : KeyValues(text)) {
            std::string lower = key;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            tags[lower] = value;
        }
        EXPECT_EQ(tags["tag:title"], "Perché");
        EXPECT_EQ(tags["tag:artist"], "Zoë");
        EXPECT_EQ(tags["tag:album"], "Album");
        EXPECT_EQ(tags["tag:comment"], "Nota — una");
        EXPECT_EQ(tags["tag:date"], "2025-05-06");
        EXPECT_EQ(tags["tag:encoder"], "Zelto Sonaro " ZS_PROJECT_VERSION);

        const TExit plain = Rec({"-d", "0.5", file}, {fastTone}, dir);
        ASSERT_EQ(plain.Code, 0) << plain.Err;
        ASSERT_EQ(RunTool({"ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags",
                           "-of", "default=nw=1", file},
                          &text),
                  0);
        EXPECT_NE(text.find("=Prova uno\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("Zoë"), std::string::npos) << text;
    }
}

// The title as ffprobe reads it from `file`.
std::string ProbedTitle(const std::string& file) {
    std::string text;
    EXPECT_EQ(RunTool({"ffprobe", "-v", "error", "-show_entries",
                       "format_tags=title:stream_tags=title", "-of", "default=nw=1:nk=1", file},
                      &text),
              0);
    return text.substr(0, text.find('\n'));
}

// The longest tags a format holds go in whole; a name that is not UTF-8 still gives a title.
TEST(RecTags, TheLongestTitleAFormatHoldsIsWrittenWhole) {
    const std::string dir = TestDir();
    struct Case {
        const char* file;
        std::string title;
    };
    std::string accents;
    for (int i = 0; i < 15000; ++i) {
        accents += "é";
    }
    const Case cases[] = {
        {"long.mp3", accents},
        {"long.flac", std::string(100000, 'f')},
        {"long.opus", std::string(100000, 'o')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = dir + "/" + c.file;
        const TExit result = Rec({"-d", "0.5", "--title", c.title, file}, {fastTone}, dir);
        ASSERT_EQ(result.Code, 0) << result.Err;
        EXPECT_EQ(ProbedTitle(file), c.title);
    }
    const std::string oddName = dir + "/Prova\xff.flac";
    const TExit odd = Rec({"-d", "0.5", oddName}, {fastTone}, dir);
    ASSERT_EQ(odd.Code, 0) << odd.Err;
    EXPECT_EQ(ProbedTitle(oddName), "Prova\xef\xbf\xbd");
}

TEST(RecDuration, PcmHoldsExactlyTheFramesOfTheDuration) {
    const std::string dir = TestDir();
    const std::string file = dir + "/exact.wav";
    // 0.3337 s at 8000 Hz: 2669.6 frames, rounded to 2670.
    const TExit result = Rec({"-r", "8000", "-c", "1", "-d", "0.3337", file}, {fastTone}, dir);
    ASSERT_EQ(result.Code, 0) << result.Err;
    const Bytes bytes = ReadFile(file);
    ASSERT_EQ(bytes.size(), 44u + 2670 * 2);
    EXPECT_EQ(Le32(bytes, 40), 2670u * 2);
    EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8);
}

// Each run numbers its Ogg stream afresh, so two recordings put one after the other make one
// valid chained file.
TEST(RecOpus, RecordingsChainIntoOneFile) {
    const std::string dir = TestDir();
    Bytes chained;
    std::vector<std::uint32_t> serials;
    for (const char* name : {"/a.opus", "/b.opus"}) {
        const TExit result = Rec({"-d", "0.5", dir + name}, {fastTone}, dir);
        ASSERT_EQ(result.Code, 0) << result.Err;
        const Bytes file = ReadFile(dir + name);
        ASSERT_GT(file.size(), 18u);
        serials.push_back(Le32(file, 14)); // the first page's stream serial number
        chained.insert(chained.end(), file.begin(), file.end());
    }
    EXPECT_NE(serials[0], serials[1]);
    const std::string both = dir + "/both.opus";
    std::ofstream(both, std::ios::binary)
        .write(reinterpret_cast<const char*>(chained.data()),
               static_cast<std::streamsize>(chained.size()));
    std::string report;
    EXPECT_EQ(RunTool({"opusinfo", both}, &report), 0) << report;
    EXPECT_NE(report.find("Logical stream 2 ended"), std::string::npos) << report;
}

// A file written by sox, appended to with the file's own format as the default, read back whole:
// sox's 440 Hz first, our 1 kHz after it.
struct AppendCase {
    const char* name;
    std::vector<std::string> soxFormat;
    int rate;
    double tolerance; // whole blocks for IMA ADPCM
};

void PrintTo(const AppendCase& c, std::ostream* os) {
    *os << c.name;
}

class RecAppend : public testing::TestWithParam<AppendCase> {};

TEST_P(RecAppend, AddsToAFileWrittenBySox) {
    const AppendCase& c = GetParam();
    const std::string dir = TestDir();
    const std::string file = dir + "/sox.wav";
    std::vector<std::string> sox{"sox", "-n", "-r", std::to_string(c.rate)};
    sox.insert(sox.end(), c.soxFormat.begin(), c.soxFormat.end());
    sox.insert(sox.end(), {file, "synth", "1", "sine", "440"});
    ASSERT_EQ(RunTool(sox), 0);
    const Bytes before = ReadFile(file);

    const TExit result = Rec({"-a", "-d", "1", file}, {fastTone}, dir);
    ASSERT_EQ(result.Code, 0) << result.Err;

    const Bytes after = ReadFile(file);
    ASSERT_GT(after.size(), before.size());
    auto stream = ProbeStream(file);
    EXPECT_EQ(stream["sample_rate"], std::to_string(c.rate));
    EXPECT_NEAR(std::stod(stream["duration"]), 2.0, c.tolerance);
    const auto samples = DecodeFirstChannel(file, dir);
    EXPECT_NEAR(static_cast<double>(samples.size()) / c.rate, 2.0, c.tolerance);
    EXPECT_NEAR(ToneFrequency(samples, c.rate, c.rate / 10, c.rate * 9 / 10), 440, 2);
    EXPECT_NEAR(ToneFrequency(samples, c.rate, c.rate * 12 / 10, c.rate * 19 / 10), 1000, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecAppend,
    testing::Values(
        AppendCase{"PcmStereo", {"-c", "2", "-b", "16"}, 44100, 1e-6},
        AppendCase{"PcmMono8", {"-c", "1", "-b", "8"}, 11025, 1e-6},
        AppendCase{"ImaAdpcmMono", {"-c", "1", "-e", "ima-adpcm"}, 22050, 2 * 1017.0 / 22050}));

// Ctrl+C in the middle of a real-time recording: the file is finished, its header matches its
// size, and the program says so and exits with 0.
struct InterruptCase {
    const char* name;
    std::vector<std::string> options;
    std::uint32_t headerBytes;
    double secondsPerDataByte;
    int signal;
    double paddingSeconds = 0; // the most a last block holds beyond the sound (IMA ADPCM)
};

void PrintTo(const InterruptCase& c, std::ostream* os) {
    *os << c.name;
}

class RecInterrupted : public testing::TestWithParam<InterruptCase> {};

TEST_P(RecInterrupted, FinishesTheFileAndExitsWithZero) {
    const InterruptCase& c = GetParam();
    const std::string dir = TestDir();
    const std::string file = dir + "/take.wav";
    std::vector<std::string> args{ZS_REC_PROGRAM};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(file);
    TProcess rec(args, {"ZS_VIRTUAL_CAPTURE=tone:freq=1000"}, dir);
    // Wait until sound has reached the file, well past its header.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::error_code error;
    while (fs::file_size(file, error) < 20000 || error) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "nothing was recorded";
        std::this_thread::sleep_for(20ms);
    }
    rec.Signal(c.signal);
    const TExit result = rec.Wait();
    ASSERT_EQ(result.Code, 0) << result.Err;
    EXPECT_EQ(CountLines(result.Err), 1) << result.Err;
    EXPECT_NE(result.Err.find("frames lost: 0"), std::string::npos) << result.Err;

    const Bytes bytes = ReadFile(file);
    // Odd-length data are followed by a pad byte that the data length does not count.
    const std::size_t data = Le32(bytes, c.headerBytes - 4);
    EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(data + data % 2, bytes.size() - c.headerBytes);
    auto stream = ProbeStream(file);
    // The sample count, which the duration follows, leaves out the padding of a last block.
    EXPECT_LE(std::stod(stream["duration"]), data * c.secondsPerDataByte + 1e-3);
    EXPECT_GE(std::stod(stream["duration"]), data * c.secondsPerDataByte - c.paddingSeconds - 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecInterrupted,
    testing::Values(
        InterruptCase{"PcmBySigint", {}, 44, 1.0 / (4 * 44100), SIGINT},
        InterruptCase{"PcmBySigtermWithoutCrashSafety",
                      {"--crash-safety", "off"},
                      44,
                      1.0 / (4 * 44100),
                      SIGTERM},
        // The stop writes the part of a device buffer that was filled.
        InterruptCase{
            "PcmMono8At11025", {"-r", "11025", "-b", "8", "-c", "1"}, 44, 1.0 / 11025, SIGINT},
        // Stereo blocks of 512 bytes carry 505 frames.
        InterruptCase{
            "AdpcmBySigint", {"-f", "adpcm"}, 60, 505.0 / 512 / 44100, SIGINT, 505.0 / 44100}));

TEST(RecDevices, ListsNumberAndNameAndRecordsFromANamedDevice) {
    const std::string dir = TestDir();
    const std::string devices = "ZS_VIRTUAL_CAPTURE=tone:freq=1000,speed=0;ramp:speed=0";
    const TExit list = Rec({"--list-devices"}, {devices}, dir);
    ASSERT_EQ(list.Code, 0) << list.Err;
    // One line per device: number, name, description.
    std::istringstream lines(list.Out);
    const std::vector<std::string> names{"tone:freq=1000,speed=0", "ramp:speed=0"};
    for (std::size_t n = 0; n < names.size(); ++n) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << list.Out;
        const std::string start = std::to_string(n) + "\t" + names[n] + "\t";
        EXPECT_EQ(line.rfind(start, 0), 0u) << line;
        EXPECT_GT(line.size(), start.size()) << "no description: " << line;
    }

    // The counting pattern proves that the ramp, not device 0, was recorded.
    const std::string file = dir + "/ramp.wav";
    const TExit rec = Rec({"-D", "ramp:speed=0", "-c", "1", "-d", "0.5", file}, {devices}, dir);
    ASSERT_EQ(rec.Code, 0) << rec.Err;
    const Bytes bytes = ReadFile(file);
    ASSERT_EQ(bytes.size(), 44u + 22050 * 2);
    for (std::uint32_t n = 0; n < 22050; ++n) {
        ASSERT_EQ(bytes[44 + 2 * n] | bytes[45 + 2 * n] << 8, static_cast<int>(n)) << n;
    }
}

} // namespace

namespace {

using namespace clitest;

// Under a file-size limit (ulimit -f) the program is not killed, not even while it starts: the
// recording ends with the reason and a file whose header matches what fitted.
TEST(RecFileSizeLimit, EndsWithTheReasonAndAFinishedFile) {
    const std::string dir = TestDir();
    const std::string file = dir + "/limited.wav";
    const TExit result =
        TProcess({"bash", "-c", "ulimit -f 100 && exec \"$0\" -d 5 \"$1\"", ZS_REC_PROGRAM, file},
                 {"ZS_VIRTUAL_CAPTURE=tone:freq=1000,speed=0"}, dir)
            .Wait();
    ASSERT_EQ(result.Code, 1) << "signal " << result.Signal << ": " << result.Err;
    const std::string last = result.Err.substr(result.Err.rfind('\n', result.Err.size() - 2) + 1);
    EXPECT_NE(last.find(file), std::string::npos) << last;
    const Bytes bytes = ReadFile(file);
    ASSERT_EQ(bytes.size(), 100u * 1024);
    EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(Le32(bytes, 40), bytes.size() - 44);
}

} // namespace
