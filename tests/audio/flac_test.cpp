// The FLAC writer on libFLAC, judged by ffprobe, ffmpeg and the flac tool.

#include "AuFlac.h"
#include "encoded_test_support.h"

namespace {

using namespace enctest;

// Holds no state of its own: each entry of kFlacCases is written once through TFlacOut and the
// finished file is then checked by outside tools, so a failure names one input format.
class FlacFiles : public testing::TestWithParam<TPcmCase> {};

// Lossless: both decoders give back every input sample, and the stream information carries the
// total and the MD5 that the flac tool checks.
TEST_P(FlacFiles, DecodeToExactlyTheInput) {
    const TPcmCase& c = GetParam();
    const std::vector<std::uint8_t> pcm = Tone(c.bits, c.channels, c.rate, 0.7, {1000, 1500});
    TComponent owner(nullptr);
    auto* out = new TFlacOut(&owner);
    const std::string path = ScratchPath("tone.flac");
    ASSERT_EQ(WriteThrough(*out, pcm, c.bits, c.channels, c.rate, c.maxBlock, path),
              std::vector<std::string>{"done"});

    auto stream = Probe(path, "stream=codec_name,sample_rate,channels,bits_per_raw_sample");
    EXPECT_EQ(stream["codec_name"], "flac");
    EXPECT_EQ(stream["sample_rate"], std::to_string(c.rate));
    EXPECT_EQ(stream["channels"], std::to_string(c.channels));
    EXPECT_EQ(stream["bits_per_raw_sample"], std::to_string(c.bits));
    EXPECT_EQ(RunTool({"flac", "-t", "-s", path}), 0);
    // The count comes from the bytes that were made, not from seconds times rate: 0.7 s at 11025
    // Hz would be 7717.5 frames.
    const std::size_t frames = pcm.size() / static_cast<std::size_t>(c.bits / 8 * c.channels);
    EXPECT_EQ(ToolOutput({"metaflac", "--show-total-samples", path}),
              std::to_string(frames) + "\n");
    // FLAC uses an all-zero MD5 for one that was never set. The flac tool then has nothing to
    // compare with, so the test run above could pass without this check.
    EXPECT_NE(ToolOutput({"metaflac", "--show-md5sum", path}), std::string(32, '0') + "\n");

    std::string flacDecoded = DecodeWithFlac(path);
    if (c.bits == 8) {
        // The tool gives signed 8-bit samples; the input's are unsigned.
        for (char& s : flacDecoded) {
            // Flipping the top bit moves the zero point by 128: signed -128 (0x80) becomes 0, and
            // signed 0 becomes 128.
            s = static_cast<char>(static_cast<std::uint8_t>(s) ^ 0x80);
        }
    }
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both whole recordings when they
    // differ.
    EXPECT_TRUE(flacDecoded == std::string(pcm.begin(), pcm.end())) << "flac";
    const Decoded ffmpeg = DecodeWithFfmpeg(path, c.channels);
    // This must stop the test on a mismatch: the loop below uses the decoded sample's index to
    // read pcm, and surplus frames would run past its end.
    ASSERT_EQ(ffmpeg.Frames(), frames);
    for (std::size_t i = 0; i < ffmpeg.samples.size(); ++i) {
        // The low byte comes first, and the cast brings back the sign: 0xFF, 0xFF gives -1. ffmpeg
        // was asked for 16 bits, so 8-bit input is centred and scaled: 0 gives -32768, 128 gives 0
        // and 255 gives 32512.
        const int expected = c.bits == 16
                                 ? static_cast<std::int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8)
                                 : (pcm[i] - 128) * 256;
        ASSERT_EQ(ffmpeg.samples[i], expected) << "ffmpeg, sample " << i;
    }
}

// kWhole is far above the largest input here (about 2.15 MB at 768000 Hz), so it sets no real
// limit. The 1001 bytes of the last case are 250 four-byte frames and one byte more.
const TPcmCase kFlacCases[] = {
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
                         [](const auto& test) { return std::string(test.param.name); });

TEST(FlacFile, CompressionLevelReachesTheEncoderAndBadValuesAreIgnored) {
    // Noise with a quiet tone: level 0 leaves it bigger than level 8 does.
    std::vector<std::uint8_t> pcm = Tone(16, 2, 44100, 1.0, {440, 660});
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < pcm.size(); i += 2) {
        // Unsigned arithmetic wraps at 32 bits, and the fixed start value gives both levels the
        // same noise. The shift keeps the top three bits, 0 to 7, so only the lowest three bits of
        // each sample change.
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
        // Both values lie outside 0 to 8 and come after a valid one, which must survive. If they
        // were clamped instead, -1 would end as 0 and the pass for level 8 would fail.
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

} // namespace
