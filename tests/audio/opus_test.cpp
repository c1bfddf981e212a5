// The Ogg Opus writer on libopusenc, judged by ffprobe, ffmpeg, opusinfo and opusdec.

#include "AuOpus.h"
#include "encoded_test_support.h"

namespace {

using namespace enctest;

class OpusFiles : public testing::TestWithParam<TPcmCase> {};

// Any input rate comes out at 48 kHz with its tone in place and its length kept.
TEST_P(OpusFiles, DecodeToTheTone) {
    const TPcmCase& c = GetParam();
    const double seconds = 1.0;
    const std::vector<double> hertz = {1000, 1500};
    TComponent owner(nullptr);
    auto* out = new TOpusOut(&owner);
    const std::string path = ScratchPath("tone.opus");
    ASSERT_EQ(WriteThrough(*out, Tone(c.bits, c.channels, c.rate, seconds, hertz), c.bits,
                           c.channels, c.rate, c.maxBlock, path),
              std::vector<std::string>{"done"});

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

const TPcmCase kOpusCases[] = {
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
                         [](const auto& test) { return std::string(test.param.name); });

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

// VBR as the opusenc program makes it: a file of the same size at the same asked rate. Pink noise
// shows a held-to-the-target VBR most (half as large again).
TEST(OpusFile, SizeMatchesOpusencAtTheSameRate) {
    const std::string wav = ScratchPath("pink.wav");
    const std::string raw = ScratchPath("pink.raw");
    for (const auto& path : {wav, raw}) {
        ASSERT_EQ(RunTool({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", "-e", "signed", path,
                           "synth", "4", "pinknoise", "vol", "0.5"}),
                  0);
    }
    for (const int kbps : {64, 96}) {
        SCOPED_TRACE(kbps);
        TComponent owner(nullptr);
        auto* input = new TMemoryInput(&owner, ReadFile(raw), 16, 2, 44100);
        auto* out = new TOpusOut(&owner);
        out->ConnectInput(input);
        out->SetBitRate(kbps);
        const std::string ours = ScratchPath("ours.opus");
        out->SetFileName(ours);
        ASSERT_EQ(RunToEnd(*out), std::vector<std::string>{"done"});
        const std::string peer = ScratchPath("peer.opus");
        ASSERT_EQ(RunTool({"opusenc", "--quiet", "--bitrate", std::to_string(kbps), wav, peer}), 0);
        const double ratio = static_cast<double>(std::filesystem::file_size(ours)) /
                             static_cast<double>(std::filesystem::file_size(peer));
        EXPECT_NEAR(ratio, 1.0, 0.1);
    }
}

} // namespace
