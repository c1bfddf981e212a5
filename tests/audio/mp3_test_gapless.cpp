// The encoder's information frame: decoders trim the encoder's delay and padding and give the
// exact length of what was recorded (without it: the input plus about 2800 frames).

#include "mp3_test_support.h"

#include <cmath>

namespace {

using namespace mp3test;

constexpr long kMp3FrameSamples = 1152;

struct GaplessCase {
    const char* name;
    int rate, channels;
    double seconds;
    int fileRate;
};

void PrintTo(const GaplessCase& c, std::ostream* os) {
    *os << c.name;
}

class Mp3Gapless : public testing::TestWithParam<GaplessCase> {};

TEST_P(Mp3Gapless, DecodesToTheRecordedLength) {
    const GaplessCase& c = GetParam();
    TComponent owner(nullptr);
    auto* input = new TMemoryInput(&owner, Tone(16, c.channels, c.rate, c.seconds, {1000, 1500}),
                                   16, c.channels, c.rate);
    auto* out = new TMP3Out(&owner);
    out->ConnectInput(input);
    const std::string path = ScratchPath("gapless.mp3");
    out->SetFileName(path);
    ASSERT_EQ(RunToEnd(*out), std::vector<std::string>{"done"});

    // The tone holds whole frames of the input rate; resampled, the decoders give its length
    // at the file's rate.
    const double expectedFrames =
        std::floor(c.seconds * c.rate) * static_cast<double>(c.fileRate) / c.rate;
    const int fileChannels = c.channels;
    for (const auto& [decoder, decoded] :
         {std::pair{"ffmpeg", ToSamples(ToolOutput({"ffmpeg", "-nostdin", "-v", "error", "-i", path,
                                                    "-f", "s16le", "-acodec", "pcm_s16le", "-"}),
                                        fileChannels)},
          std::pair{"mpg123", ToSamples(ToolOutput({"mpg123", "-q", "-e", "s16", "-s", path}),
                                        fileChannels)}}) {
        SCOPED_TRACE(decoder);
        EXPECT_NEAR(static_cast<double>(decoded.Frames()), expectedFrames, kMp3FrameSamples);
    }
}

// Lengths that end inside a frame; a low rate that the encoder resamples to 32 kHz.
INSTANTIATE_TEST_SUITE_P(Cases, Mp3Gapless,
                         testing::Values(GaplessCase{"Stereo44100", 44100, 2, 2.3, 44100},
                                         GaplessCase{"Mono22050", 22050, 1, 1.7, 32000}),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
