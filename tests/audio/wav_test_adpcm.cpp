// The IMA ADPCM block encoder and the block step of the writer.

#include "wav_test_support.h"

#include "ImaAdpcmBlocks.h"

#include <random>

namespace {

using namespace wavtest;

Bytes Samples(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values) {
        Append16(b, static_cast<std::uint16_t>(v));
    }
    return b;
}

Bytes Repeat(int value, int count) {
    Bytes b;
    for (int i = 0; i < count; ++i) {
        Append16(b, static_cast<std::uint16_t>(value));
    }
    return b;
}

// A writer used only for its encoders.
struct Encoder {
    TComponent owner{nullptr};
    TWaveOut* out = new TWaveOut(&owner);
    explicit Encoder(std::uint16_t blockSize) { out->SetBlockSize(blockSize); }
    Bytes Mono(const Bytes& samples) {
        Bytes block(out->BlockSize());
        out->EncodeMonoBlock(samples.data(), block.data());
        return block;
    }
};

TEST(WavAdpcm, MonoBlockIsTheWorkedExample) {
    Encoder e(8);
    const Bytes block = e.Mono(Samples({20, 40, 40, -100, 0, 0, 0, 0}));
    EXPECT_EQ(block, (Bytes{0x00, 0x00, 0x00, 0x00, 0x77, 0xF8, 0x81, 0x80}));
    EXPECT_EQ(e.out->LeftIndex, 19);
    EXPECT_EQ(e.out->LeftSample, -2); // the last predictor
}

TEST(WavAdpcm, PredictorAndIndexStayInRange) {
    Encoder e(512);
    // Full-scale negative input drives the predictor to its floor, never to -32768.
    e.Mono(Repeat(-32768, 1016));
    EXPECT_EQ(e.out->LeftSample, -32767);
    EXPECT_LE(e.out->LeftIndex, 88);
    e.out->LeftSample = 0;
    e.Mono(Repeat(32767, 1016));
    EXPECT_EQ(e.out->LeftSample, 32767);
    // Alternating extremes keep the codes at 7 and 15: the index rises to 88 and stays.
    Bytes loud;
    for (int i = 0; i < 1016; ++i) {
        Append16(loud, static_cast<std::uint16_t>(i % 2 == 0 ? 32767 : -32768));
    }
    e.out->LeftSample = 0;
    e.out->LeftIndex = 0;
    e.Mono(loud);
    EXPECT_EQ(e.out->LeftIndex, 88);
    // Silence lets it fall back to 0 and no further.
    e.out->LeftSample = 0;
    e.Mono(Repeat(0, 1016));
    EXPECT_EQ(e.out->LeftIndex, 0);
}

TEST(WavAdpcm, SilenceFromRestGivesZeroCodes) {
    Encoder e(16);
    const Bytes block = e.Mono(Repeat(0, 24));
    EXPECT_EQ(block, Bytes(16, 0));
    EXPECT_EQ(e.out->LeftIndex, 0);
    EXPECT_EQ(e.out->LeftSample, 0);
}

// Stereo codes come in groups: 4 bytes of left codes, then 4 of right, and each channel is
// encoded exactly as it would be alone.
TEST(WavAdpcm, StereoBlockInterleavesGroupsOfEightCodes) {
    const std::uint16_t blockSize = 32; // 24 codes per channel: three groups
    Bytes stereo;
    Bytes left;
    Bytes right;
    for (int i = 0; i < 24; ++i) {
        const int l = (i * 977) % 6000 - 3000;
        const int r = -(i * 131) % 20000;
        Append16(stereo, static_cast<std::uint16_t>(l));
        Append16(stereo, static_cast<std::uint16_t>(r));
        Append16(left, static_cast<std::uint16_t>(l));
        Append16(right, static_cast<std::uint16_t>(r));
    }
    Encoder s(blockSize);
    s.out->LeftSample = 100;
    s.out->RightSample = -200;
    s.out->LeftIndex = 10;
    s.out->RightIndex = 30;
    Bytes block(blockSize);
    s.out->EncodeStereoBlock(stereo.data(), block.data());

    Encoder l(16); // mono with 24 codes per block
    l.out->LeftSample = 100;
    l.out->LeftIndex = 10;
    const Bytes leftBlock = l.Mono(left);
    Encoder r(16);
    r.out->LeftSample = -200;
    r.out->LeftIndex = 30;
    const Bytes rightBlock = r.Mono(right);

    EXPECT_EQ(Bytes(block.begin(), block.begin() + 8),
              (Bytes{100, 0, 10, 0, static_cast<std::uint8_t>(-200 & 0xFF), 0xFF, 30, 0}));
    for (int g = 0; g < 3; ++g) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(block[8 + 8 * g + k], leftBlock[4 + 4 * g + k]) << "group " << g;
            EXPECT_EQ(block[12 + 8 * g + k], rightBlock[4 + 4 * g + k]) << "group " << g;
        }
    }
    EXPECT_EQ(s.out->LeftIndex, l.out->LeftIndex);
    EXPECT_EQ(s.out->RightIndex, r.out->LeftIndex);
    EXPECT_EQ(s.out->RightSample, r.out->LeftSample);
}

// The last block is padded with silence, which the sample count leaves out; an input that ends
// exactly at a block boundary gets no block of silence after it.
TEST(WavAdpcm, LastBlockIsPaddedAndTheCountHoldsOnlyTheSound) {
    struct Case {
        int samples;
        int blocks;
    };
    const std::string dir = TestDir();
    for (const Case c : {Case{18, 2}, Case{10, 2}, Case{9, 1}, Case{0, 0}}) { // 9 per block
        SCOPED_TRACE(c.samples);
        Bytes input;
        for (int i = 0; i < c.samples; ++i) {
            Append16(input, static_cast<std::uint16_t>(1000 + 100 * i));
        }
        const std::string path = dir + "/b.wav";
        WriteWave(path, input, {.type = wtDVIADPCM, .blockSize = 8, .channels = 1});
        const Bytes f = ReadFile(path);
        ASSERT_EQ(f.size(), 60u + 8 * c.blocks);
        EXPECT_EQ(Le32(f, 48), static_cast<std::uint32_t>(c.samples));
        if (c.samples % 9 != 0) {
            const std::size_t last = f.size() - 8;
            EXPECT_EQ(Le16(f, last), 1000 + 100 * 9 * (c.blocks - 1));
            // The first padding zero lies below the block's first sample: a negative code.
            EXPECT_NE(f[last + 4] & 0x08, 0);
        }
        for (std::size_t b = 60; b < f.size(); b += 8) {
            EXPECT_EQ(f[b + 3], 0) << "reserved header byte";
            EXPECT_LE(f[b + 2], 88);
        }
    }
}

// Whole blocks are encoded where a read leaves them and a block split across reads is gathered:
// the file must not depend on where the reads end (inside a sample, a frame, a block, or at
// several blocks at once).
TEST(WavAdpcm, FileIsTheSameWhereverTheReadsEnd) {
    const std::string dir = TestDir();
    for (const int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        // 512-byte blocks take 2020 input bytes in stereo and 2018 in mono.
        const Bytes input = Tone16(44100, channels);
        Bytes expected;
        for (const std::int32_t maxRead : {1 << 30, 1, 3, 2019, 2020, 2021, 4041, 65536}) {
            SCOPED_TRACE(maxRead);
            TComponent owner(nullptr);
            auto* in = new TMemoryInput(&owner, input, 16, channels, 44100);
            in->maxBlock = maxRead;
            auto* out = new TWaveOut(&owner);
            out->SetWavType(wtDVIADPCM);
            out->SetBlockSize(512);
            const std::string path = dir + "/reads.wav";
            out->SetFileName(path);
            out->ConnectInput(in);
            const TRunReport report = RunToEnd(*out);
            ASSERT_EQ(report.dones, 1);
            ASSERT_EQ(report.exceptions, 0) << report.message;
            const Bytes file = ReadFile(path);
            if (expected.empty()) {
                expected = file;
            } else {
                EXPECT_EQ(file, expected);
            }
        }
    }
}

// Many blocks at once are encoded side by side, each from a guessed start index that is kept only
// when it proves true: the bytes and the state left behind must be those of one block after
// another, on sound that moves the index a lot (noise), drives the predictor into its clamp (a
// full-scale square wave), or lets it rest (silence), for counts that fill the lanes partly or
// take more than one window.
TEST(WavAdpcm, BlocksTogetherAreBlocksOneByOne) {
    enum class Sound { Noise, QuietNoise, Square, Silence };
    struct Case {
        int channels;
        int blockSize;
        int blocks;
        Sound sound;
    };
    const Case cases[] = {
        {2, 512, 87, Sound::Noise},      {1, 512, 43, Sound::Noise},
        {2, 16, 40, Sound::Noise},       {1, 8, 33, Sound::Noise},
        {2, 2048, 9, Sound::Noise},      {1, 256, 300, Sound::Noise},
        {2, 512, 20, Sound::QuietNoise}, {1, 1024, 21, Sound::QuietNoise},
        {2, 512, 30, Sound::Square},     {1, 256, 30, Sound::Square},
        {2, 512, 8, Sound::Silence},     {1, 512, 1, Sound::Noise},
    };
    std::mt19937 random(7);
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.channels << " channels, blocks of " << c.blockSize << ", " << c.blocks
                     << " blocks, sound " << static_cast<int>(c.sound));
        const int inputBytes = ImaAdpcm::InputBytesPerBlock(c.blockSize, c.channels);
        Bytes input;
        std::normal_distribution<double> noise(0, c.sound == Sound::QuietNoise ? 30 : 12000);
        for (int i = 0; i < inputBytes / 2 * c.blocks; ++i) {
            int v = 0;
            if (c.sound == Sound::Square) {
                v = (i / 2 / 37) % 2 == 0 ? 32767 : -32768;
            } else if (c.sound != Sound::Silence) {
                v = std::clamp(static_cast<int>(noise(random)), -32768, 32767);
            }
            Append16(input, static_cast<std::uint16_t>(v));
        }
        std::array<TImaChannel, 2> together{{{0, 17}, {0, 60}}};
        std::array<TImaChannel, 2> oneByOne = together;
        Bytes expected(static_cast<std::size_t>(c.blockSize) * c.blocks);
        for (int j = 0; j < c.blocks; ++j) {
            ImaAdpcm::EncodeBlocks(input.data() + j * inputBytes, 1,
                                   expected.data() + j * c.blockSize, c.blockSize,
                                   std::span(oneByOne).first(c.channels));
        }
        Bytes blocks(expected.size());
        ImaAdpcm::EncodeBlocks(input.data(), c.blocks, blocks.data(), c.blockSize,
                               std::span(together).first(c.channels));
        EXPECT_EQ(blocks, expected);
        for (int ch = 0; ch < c.channels; ++ch) {
            EXPECT_EQ(together[ch].Index, oneByOne[ch].Index);
            EXPECT_EQ(together[ch].Sample, oneByOne[ch].Sample);
        }
    }
}

} // namespace
