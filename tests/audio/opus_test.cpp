// The Ogg Opus writer on libopusenc, judged by ffprobe, ffmpeg, opusinfo and opusdec.

#include "AuOpus.h"
#include "AuSoundCard.h"
#include "capture_test_support.h"
#include "encoded_test_support.h"

namespace {

using namespace enctest;

// What opusdec decodes: 16-bit samples at 48 kHz.
Decoded DecodeWithOpusdec(const std::string& path, int channels) {
    return ToSamples(ToolOutput({"opusdec", "--quiet", "--rate", "48000", path, "-"}), channels);
}

struct OpusCase {
    const char* name;
    int rate, channels, bits;
    std::int32_t maxBlock;
};

void PrintTo(const OpusCase& c, std::ostream* os) {
    *os << c.name;
}

class OpusFiles : public testing::TestWithParam<OpusCase> {};

// Any input rate comes out at 48 kHz with its tone in place and its length kept.
TEST_P(OpusFiles, DecodeToTheTone) {
    const OpusCase& c = GetParam();
    const double seconds = 1.0;
    const std::vector<double> hertz = {1000, 1500};
    TComponent owner(nullptr);
    auto* input = new TMemoryInput(&owner, Tone(c.bits, c.channels, c.rate, seconds, hertz), c.bits,
                                   c.channels, c.rate);
    input->maxBlock = c.maxBlock;
    auto* out = new TOpusOut(&owner);
    out->ConnectInput(input);
    const std::string path = ScratchPath("tone.opus");
    out->SetFileName(path);
    ASSERT_EQ(RunToEnd(*out), std::vector<std::string>{"done"});

    auto stream = Probe(path, "stream=codec_name,channels");
    EXPECT_EQ(stream["codec_name"], "opus");
    EXPECT_EQ(stream["channels"], std::to_string(c.channels));
    EXPECT_EQ(RunTool({"opusinfo", path}), 0);
    for (const auto& [decoder, decoded] :
         {std::pair{"ffmpeg", DecodeWithFfmpeg(path, c.channels)},
          std::pair{"opusdec", DecodeWithOpusdec(path, c.channels)}}) {
        SCOPED_TRACE(decoder);
        EXPECT_NEAR(static_cast<double>(decoded.Frames()), seconds * 48000, 960);
        for (int ch = 0; ch < c.channels; ++ch) {
            const double expected = hertz[static_cast<std::size_t>(ch)];
            EXPECT_NEAR(ToneHertz(decoded, ch, 48000), expected, expected * 0.01) << ch;
            EXPECT_NEAR(static_cast<double>(ToneFrames(decoded, ch)), seconds * 48000, 960) << ch;
        }
    }
}

constexpr std::int32_t kWhole = 1 << 30;

const OpusCase kOpusCases[] = {
    {"Mono8Bit11025", 11025, 1, 8, kWhole},
    {"Stereo8Bit22050", 22050, 2, 8, kWhole},
    {"Mono16Bit44100", 44100, 1, 16, kWhole},
    {"Stereo16Bit44100", 44100, 2, 16, kWhole},
    {"Stereo16Bit48000", 48000, 2, 16, kWhole},
    {"Mono16Bit8000", 8000, 1, 16, kWhole},
    // Blocks that end inside a frame and inside a sample.
    {"OddBlocks", 44100, 2, 16, 1001},
};

INSTANTIATE_TEST_SUITE_P(Cases, OpusFiles, testing::ValuesIn(kOpusCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Bit rate in kbit/s of a file of `seconds` of sound.
double KbpsOf(const std::string& path, double seconds) {
    return static_cast<double>(std::filesystem::file_size(path)) * 8 / seconds / 1000;
}

TEST(OpusFile, BitRateFollowsTheChannelsOrTheSetting) {
    // Noise keeps VBR near its target.
    const struct {
        int channels, kbps;
        double low, high; // expected kbit/s of the file
    } cases[] = {{1, 0, 50, 80}, {2, 0, 80, 115}, {2, 32, 24, 42}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + "/" + std::to_string(c.kbps));
        std::vector<std::uint8_t> pcm(static_cast<std::size_t>(44100 * 4 * 2 * c.channels));
        std::uint32_t noise = 1;
        for (auto& b : pcm) {
            noise = noise * 1664525 + 1013904223;
            b = static_cast<std::uint8_t>(noise >> 24);
        }
        TComponent owner(nullptr);
        auto* input = new TMemoryInput(&owner, pcm, 16, c.channels, 44100);
        auto* out = new TOpusOut(&owner);
        out->ConnectInput(input);
        out->SetBitRate(c.kbps);
        out->SetBitRate(5);
        out->SetBitRate(600);
        EXPECT_EQ(out->BitRate(), c.kbps);
        const std::string path = ScratchPath("noise.opus");
        out->SetFileName(path);
        ASSERT_EQ(RunToEnd(*out), std::vector<std::string>{"done"});
        const double kbps = KbpsOf(path, 4.0);
        EXPECT_GT(kbps, c.low);
        EXPECT_LT(kbps, c.high);
    }
}

TEST(OpusFile, TagsReadBackInUtf8AndTheTitleDefaultsToTheFileName) {
    const struct {
        TRecordingTags tags;
        std::map<std::string, std::string> expected; // ffprobe's TAG:name=value, absent: ""
    } cases[] = {
        {{"Perché sì", "Artista", "Album ü", "Commento — lungo", "2026-01-02T03:04:05+01:00"},
         {{"TAG:TITLE", "Perché sì"},
          {"TAG:ARTIST", "Artista"},
          {"TAG:ALBUM", "Album ü"},
          {"TAG:COMMENT", "Commento — lungo"},
          {"TAG:DATE", "2026-01-02T03:04:05+01:00"}}},
        {{}, {{"TAG:TITLE", "Nota vocale"}, {"TAG:ARTIST", ""}, {"TAG:ALBUM", ""}}},
    };
    for (const auto& c : cases) {
        TComponent owner(nullptr);
        auto* input = new TMemoryInput(&owner, Tone(16, 1, 22050, 0.2, {440}), 16, 1, 22050);
        auto* out = new TOpusOut(&owner);
        out->ConnectInput(input);
        out->SetTags(c.tags);
        const std::string folder = ScratchPath("files");
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/Nota vocale.opus";
        out->SetFileName(path);
        ASSERT_EQ(RunToEnd(*out), std::vector<std::string>{"done"});
        auto tags = Probe(path, "stream_tags");
        for (const auto& [key, value] : c.expected) {
            EXPECT_EQ(tags[key], value) << key;
        }
        EXPECT_EQ(tags["TAG:ENCODER"], EncoderName());
        EXPECT_EQ(tags["TAG:DATE"].size(), 25U) << tags["TAG:DATE"];
    }
}

TEST(OpusFile, RefusedRunsNameTheReason) {
    const struct {
        int bits, channels, rate;
        std::string file;
        std::string message;
    } cases[] = {
        {16, 3, 44100, "x.opus",
         "The Opus writer takes 8 or 16 bits per sample and 1 or 2 "
         "channels; the input gives 16 bits and 3 channels."},
        {16, 2, 44100, "", "File name is not assigned."},
        {16, 2, 44100, "/nonexistent-folder/x.opus", "Cannot create file"},
    };
    for (const auto& c : cases) {
        TComponent owner(nullptr);
        auto* input = new TMemoryInput(&owner, Tone(16, 2, 44100, 0.1, {440, 440}), c.bits,
                                       c.channels, c.rate);
        auto* out = new TOpusOut(&owner);
        out->ConnectInput(input);
        out->SetFileName(c.file.empty() || c.file[0] == '/' ? c.file : ScratchPath(c.file));
        const auto events = RunToEnd(*out);
        ASSERT_EQ(events.size(), 2U);
        EXPECT_EQ(events[0].rfind("exception:" + c.message, 0), 0U) << events[0];
        EXPECT_FALSE(input->Busy);
    }
}

// A killed recording plays in ffmpeg and opusdec with all but its last second.
TEST(OpusCrashSafety, KilledRecordingKeepsAllButTheLastSecond) {
    for (const int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const std::string path = ScratchPath(std::to_string(channels) + ".opus");
        const std::int64_t handed = RecordAndKill(
            path, channels, 3.0, [](TComponent* owner) { return new TOpusOut(owner); });
        const double handedSeconds = static_cast<double>(handed) / 44100;
        for (const auto& [decoder, decoded] :
             {std::pair{"ffmpeg", DecodeWithFfmpeg(path, channels)},
              std::pair{"opusdec", DecodeWithOpusdec(path, channels)}}) {
            SCOPED_TRACE(decoder);
            EXPECT_GE(static_cast<double>(decoded.Frames()) / 48000, handedSeconds - 1.0);
            EXPECT_NEAR(ToneHertz(decoded, 0, 48000), 1000, 10);
        }
    }
}

// The level meter reads the input while the Opus writer records it, and the file holds the
// input's tone.
TEST(OpusRecording, LevelFollowsTheSoundCardInput) {
    ScopedVirtualCapture devices("tone:freq=1000,amp=0.5,speed=10");
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    in->SetBaseChannel(0);
    SetFormat(*in, 16, 1, 22050, 2);
    auto* out = new TOpusOut(&owner);
    out->ConnectInput(in);
    const std::string path = ScratchPath("meter.opus");
    out->SetFileName(path);
    std::vector<std::string> events;
    out->OnDone = [&events](TComponent*) { events.push_back("done"); };
    out->Run();
    EXPECT_TRUE(PumpUntil([&] { return in->Level().PeakDb(0) > -7; }))
        << "no level while recording";
    EXPECT_TRUE(PumpUntil([&] { return !events.empty(); }));
    EXPECT_NEAR(in->Level().PeakDb(0), -6.0, 0.5);
    const Decoded d = DecodeWithFfmpeg(path, 1);
    // The input hands out whole device buffers: the last one may run past the two seconds.
    EXPECT_GE(static_cast<double>(d.Frames()), 2.0 * 48000 - 960);
    EXPECT_LE(static_cast<double>(d.Frames()), (2.0 + 8192.0 / 22050) * 48000 + 960);
    EXPECT_NEAR(ToneHertz(d, 0, 48000), 1000, 10);
}

} // namespace
