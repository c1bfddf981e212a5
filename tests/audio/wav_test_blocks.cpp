// IMA ADPCM headers state a usable average byte rate at every block size the header can describe,
// also for blocks that hold more than a second of sound.
#include "WaveHeader.h"
#include "wav_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace wavtest;

struct RateCase {
    int channels;
    std::uint32_t rate;
    int blockSize;
    std::uint32_t bytesPerSecond;
};

TEST(WavAdpcmBlocks, AverageByteRateIsNeverZero) {
    const RateCase cases[] = {
        // Whole blocks per second, as the worked example has it.
        {2, 44100, 512, 87 * 512},
        {1, 44100, 512, 43 * 512},
        // Blocks longer than a second: the rate itself, rounded (11025 × 32768 / 65529).
        {1, 11025, 32768, 5513},
        {1, 8000, 16384, 4001},
        {2, 11025, 65528, 11026},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.rate) +
                     " Hz, block " + std::to_string(c.blockSize));
        const auto header = BuildAdpcmHeader(c.channels, c.rate, 16, c.blockSize, 0);
        const Bytes bytes(header.begin(), header.end());
        EXPECT_EQ(Le32(bytes, 28), c.bytesPerSecond);
        EXPECT_EQ(Le16(bytes, 32), c.blockSize);
    }
}

} // namespace
