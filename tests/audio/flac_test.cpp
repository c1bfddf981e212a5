// The FLAC writer on libFLAC, judged by ffprobe, ffmpeg and the flac tool.

#include "AuFlac.h"
#include "AuSoundCard.h"
#include "capture_test_support.h"
#include "encoded_test_support.h"

namespace {

using namespace enctest;

// What the flac tool decodes, as little-endian samples at the file's width (8-bit unsigned).
std::string DecodeWithFlac(const std::string& path) {
    return ToolOutput(
        {"flac", "-d", "-s", "-c", "--force-raw-format", "--endian=little", "--sign=signed", path});
}

struct FlacCase {
    const char* name;
    int rate, channels, bits;
    std::int32_t maxBlock;
};

void PrintTo(const FlacCase& c, std::ostream* os) {
    *os << c.name;
}

class FlacFiles : public testing::TestWithParam<FlacCase> {};

// Lossless: both decoders give back every input sample, and the stream information carries the
// total and the MD5 that the flac tool checks.
TEST_P(FlacFiles, DecodeToExactlyTheInput) {
    const FlacCase& c = GetParam();
    const std::vector<std::uint8_t> pcm = Tone(c.bits, c.channels, c.rate, 0.7, {1000, 1500});
    TComponent owner(nullptr);
    auto* input = new TMemoryInput(&owner, pcm, c.bits, c.channels, c.rate);
    input->maxBlock = c.maxBlock;
    auto* out = new TFlacOut(&owner);
    out->ConnectInput(input);
    const std::string path = ScratchPath("tone.flac");
    out->SetFileName(path);
    ASSERT_EQ(RunToEnd(*out), std::vector<std::string>{"done"});

    auto stream = Probe(path, "stream=codec_name,sample_rate,channels,bits_per_raw_sample");
    EXPECT_EQ(stream["codec_name"], "flac");
    EXPECT_EQ(stream["sample_rate"], std::to_string(c.rate));
    EXPECT_EQ(stream["channels"], std::to_string(c.channels));
    EXPECT_EQ(stream["bits_per_raw_sample"], std::to_string(c.bits));
    EXPECT_EQ(RunTool({"flac", "-t", "-s", path}), 0);
    const std::size_t frames = pcm.size() / static_cast<std::size_t>(c.bits / 8 * c.channels);
    EXPECT_EQ(ToolOutput({"metaflac", "--show-total-samples", path}),
              std::to_string(frames) + "\n");
    EXPECT_NE(ToolOutput({"metaflac", "--show-md5sum", path}), std::string(32, '0') + "\n");

    std::string flacDecoded = DecodeWithFlac(path);
    if (c.bits == 8) {
        // The tool gives signed 8-bit samples; the input's are unsigned.
        for (char& s : flacDecoded) {
            s = static_cast<char>(static_cast<std::uint8_t>(s) ^ 0x80);
        }
    }
    EXPECT_TRUE(flacDecoded == std::string(pcm.begin(), pcm.end())) << "flac";
    const Decoded ffmpeg = DecodeWithFfmpeg(path, c.channels);
    ASSERT_EQ(ffmpeg.Frames(), frames);
    for (std::size_t i = 0; i < ffmpeg.samples.size(); ++i) {
        const int expected = c.bits == 16
                                 ? static_cast<std::int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8)
                                 : (pcm[i] - 128) * 256;
        ASSERT_EQ(ffmpeg.samples[i], expected) << "ffmpeg, sample " << i;
    }
}

constexpr std::int32_t kWhole = 1 << 30;

const FlacCase kFlacCases[] = {
    {"Mono8Bit11025", 11025, 1, 8, kWhole},
    {"Stereo8Bit22050", 22050, 2, 8, kWhole},
    {"Mono16Bit22050", 22050, 1, 16, kWhole},
    {"Stereo16Bit44100", 44100, 2, 16, kWhole},
    {"Stereo16Bit96000", 96000, 2, 16, kWhole},
    {"Stereo16Bit768000", 768000, 2, 16, kWhole},
    // Blocks that end inside a frame and inside a sample.
    {"OddBlocks", 44100, 2, 16, 1001},
};

INSTANTIATE_TEST_SUITE_P(Cases, FlacFiles, testing::ValuesIn(kFlacCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FlacFile, TagsReadBackInUtf8AndTheTitleDefaultsToTheFileName) {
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
        {{}, {{"TAG:TITLE", "Registrazione 1"}, {"TAG:ARTIST", ""}, {"TAG:ALBUM", ""}}},
    };
    for (const auto& c : cases) {
        TComponent owner(nullptr);
        auto* input = new TMemoryInput(&owner, Tone(16, 1, 22050, 0.2, {440}), 16, 1, 22050);
        auto* out = new TFlacOut(&owner);
        out->ConnectInput(input);
        out->SetTags(c.tags);
        const std::string folder = ScratchPath("files");
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/Registrazione 1.flac";
        out->SetFileName(path);
        ASSERT_EQ(RunToEnd(*out), std::vector<std::string>{"done"});
        auto tags = Probe(path, "format_tags");
        for (const auto& [key, value] : c.expected) {
            EXPECT_EQ(tags[key], value) << key;
        }
        EXPECT_EQ(tags["TAG:ENCODER"], EncoderName());
        // Date and time of the start: "2026-12-15T18:51:04+01:00".
        EXPECT_EQ(tags["TAG:DATE"].size(), 25U) << tags["TAG:DATE"];
    }
}

TEST(FlacFile, CompressionLevelReachesTheEncoderAndBadValuesAreIgnored) {
    // Noise with a quiet tone: level 0 leaves it bigger than level 8 does.
    std::vector<std::uint8_t> pcm = Tone(16, 2, 44100, 1.0, {440, 660});
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < pcm.size(); i += 2) {
        noise = noise * 1664525 + 1013904223;
        pcm[i] = static_cast<std::uint8_t>(pcm[i] ^ (noise >> 29));
    }
    std::map<int, std::uintmax_t> sizes;
    for (const int level : {0, 8}) {
        TComponent owner(nullptr);
        auto* input = new TMemoryInput(&owner, pcm);
        auto* out = new TFlacOut(&owner);
        out->ConnectInput(input);
        out->SetCompressionLevel(level);
        out->SetCompressionLevel(9);
        out->SetCompressionLevel(-1);
        EXPECT_EQ(out->CompressionLevel(), level);
        const std::string path = ScratchPath(std::to_string(level) + ".flac");
        out->SetFileName(path);
        ASSERT_EQ(RunToEnd(*out), std::vector<std::string>{"done"});
        sizes[level] = std::filesystem::file_size(path);
    }
    EXPECT_GT(sizes[0], sizes[8]);
}

TEST(FlacFile, RefusedRunsNameTheReason) {
    const struct {
        int bits, channels;
        std::string file;
        std::string message;
    } cases[] = {
        {24, 2, "x.flac",
         "The FLAC writer takes 8 or 16 bits per sample and 1 or 2 channels; "
         "the input gives 24 bits and 2 channels."},
        {16, 2, "", "File name is not assigned."},
        {16, 2, "/nonexistent-folder/x.flac", "Cannot create file"},
    };
    for (const auto& c : cases) {
        TComponent owner(nullptr);
        auto* input =
            new TMemoryInput(&owner, Tone(16, 2, 44100, 0.1, {440, 440}), c.bits, c.channels);
        auto* out = new TFlacOut(&owner);
        out->ConnectInput(input);
        out->SetFileName(c.file);
        const auto events = RunToEnd(*out);
        ASSERT_EQ(events.size(), 2U);
        EXPECT_EQ(events[0].rfind("exception:" + c.message, 0), 0U) << events[0];
        EXPECT_FALSE(input->Busy);
    }
}

// A killed recording decodes in ffmpeg and the flac tool up to its last whole frame (4096 samples
// at level 5), and its stream information claims no length.
TEST(FlacCrashSafety, KilledRecordingDecodesUpToItsLastFrame) {
    for (const int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const std::string path = ScratchPath(std::to_string(channels) + ".flac");
        const std::int64_t handed = RecordAndKill(
            path, channels, 3.0, [](TComponent* owner) { return new TFlacOut(owner); });
        EXPECT_EQ(ToolOutput({"metaflac", "--show-total-samples", path}), "0\n");
        EXPECT_EQ(RunTool({"flac", "-t", "-s", path}), 0);
        const Decoded ffmpeg = DecodeWithFfmpeg(path, channels);
        const Decoded flac = ToSamples(DecodeWithFlac(path), channels);
        for (const Decoded* d : {&ffmpeg, &flac}) {
            EXPECT_GE(static_cast<std::int64_t>(d->Frames()), handed - 2 * 16384 / 2);
            EXPECT_NEAR(ToneHertz(*d, 0, 44100), 1000, 10);
        }
        EXPECT_EQ(ffmpeg.samples, flac.samples);
    }
}

// The level meter reads the input while the FLAC writer records it, and the file holds the
// input's tone.
TEST(FlacRecording, LevelFollowsTheSoundCardInput) {
    ScopedVirtualCapture devices("tone:freq=1000,amp=0.5,speed=10");
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    in->SetBaseChannel(0);
    SetFormat(*in, 16, 2, 44100, 2);
    auto* out = new TFlacOut(&owner);
    out->ConnectInput(in);
    const std::string path = ScratchPath("meter.flac");
    out->SetFileName(path);
    std::vector<std::string> events;
    out->OnDone = [&events](TComponent*) { events.push_back("done"); };
    out->Run();
    EXPECT_TRUE(PumpUntil([&] { return in->Level().PeakDb(0) > -7; }))
        << "no level while recording";
    EXPECT_TRUE(PumpUntil([&] { return !events.empty(); }));
    EXPECT_NEAR(in->Level().PeakDb(1), -6.0, 0.5);
    const Decoded d = DecodeWithFfmpeg(path, 2);
    // The input hands out whole device buffers: the last one may run past the two seconds.
    EXPECT_GE(d.Frames(), 2U * 44100);
    EXPECT_LE(d.Frames(), 2U * 44100 + 16384 / 4);
    EXPECT_NEAR(ToneHertz(d, 1, 44100), 1000, 5);
}

} // namespace
