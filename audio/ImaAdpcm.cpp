/*
 * Packs 16-bit little-endian PCM into IMA ADPCM blocks, four bits per sample. A block opens with
 * the predictor and index of each channel, followed by the codes, so it can be decoded without the
 * blocks before it. The caller keeps one TImaChannel per channel: its state is copied into a
 * TEncoder, advanced sample by sample and stored back at the end. The blocks of one stream must
 * therefore be encoded in order with the same state objects.
 */
#include "ImaAdpcm.h"

#include <algorithm>
#include <array>

namespace {

// The published IMA ADPCM step sizes, indexed by the step index.
constexpr std::array<std::int32_t, 89> stepTable = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// The published index adjustments, indexed by the 4-bit code.
constexpr std::array<std::int32_t, 16> indexTable = {-1, -1, -1, -1, 2, 4, 6, 8,
                                                     -1, -1, -1, -1, 2, 4, 6, 8};

constexpr std::int32_t maxIndex = static_cast<std::int32_t>(stepTable.size()) - 1;
// The predictor stays symmetric: it never reaches -32768.
constexpr std::int32_t minPredictor = -32767;
constexpr std::int32_t maxPredictor = 32767;

// One channel's predictor and index while a block is encoded, widened for the arithmetic.
struct TEncoder {
    std::int32_t predictor;
    std::int32_t index;

    explicit TEncoder(const TImaChannel& channel)
        : predictor(channel.Sample), index(channel.Index) {}

    // Quantises the distance to the predictor into a sign bit and three magnitude bits worth step,
    // step / 2 and step / 4. With predictor 0 and index 0 (step 7), sample 10 sets bit 4 (3 left),
    // then bit 2 (0 left): the code is 6, delta is 0 + 7 + 3 = 10, the predictor becomes 10 and
    // the index 6.
    std::uint8_t Encode(std::int32_t sample) {
        const std::int32_t step = stepTable[static_cast<std::size_t>(index)];
        std::int32_t diff = sample - predictor;
        std::uint8_t code = 0;
        if (diff < 0) {
            code = 8;
            diff = -diff;
        }
        std::int32_t delta = step >> 3;
        if (diff >= step) {
            code |= 4;
            diff -= step;
            delta += step;
        }
        if (diff >= step >> 1) {
            code |= 2;
            diff -= step >> 1;
            delta += step >> 1;
        }
        if (diff >= step >> 2) {
            code |= 1;
            delta += step >> 2;
        }
        // The predictor follows what a decoder rebuilds from the code, not the true sample, so
        // quantising errors do not pile up.
        predictor = std::clamp((code & 8) != 0 ? predictor - delta : predictor + delta,
                               minPredictor, maxPredictor);
        index = std::clamp(index + indexTable[code], 0, maxIndex);
        return code;
    }

    void Store(TImaChannel& channel) const {
        channel.Sample = static_cast<std::int16_t>(predictor);
        channel.Index = static_cast<std::uint8_t>(index);
    }
};

std::int32_t SampleAt(const std::uint8_t* samples, int i) {
    // The cast to 16 bits restores the sign: bytes FF FF give 65535, then -1.
    return static_cast<std::int16_t>(samples[2 * i] | (samples[2 * i + 1] << 8));
}

void PutChannelHeader(std::uint8_t* at, const TImaChannel& channel) {
    const auto sample = static_cast<std::uint16_t>(channel.Sample);
    at[0] = static_cast<std::uint8_t>(sample);
    at[1] = static_cast<std::uint8_t>(sample >> 8);
    at[2] = channel.Index;
    at[3] = 0;
}

// Encodes 8 samples of one channel (every `stride`-th sample from `samples`) into 4 code bytes.
void EncodeGroup(TEncoder& encoder, const std::uint8_t* samples, int first, int stride,
                 std::uint8_t* out) {
    for (int pair = 0; pair < 4; ++pair) {
        const int i = first + 2 * pair * stride;
        const std::uint8_t low = encoder.Encode(SampleAt(samples, i));
        const std::uint8_t high = encoder.Encode(SampleAt(samples, i + stride));
        out[pair] = static_cast<std::uint8_t>(low | (high << 4));
    }
}

} // namespace

namespace ImaAdpcm {

void EncodeMonoBlock(const std::uint8_t* samples, std::uint8_t* block, int blockSize,
                     TImaChannel& left) {
    // The header needs the state from before the first code, since decoding starts there.
    PutChannelHeader(block, left);
    TEncoder encoder(left);
    for (int byte = 4; byte < blockSize; ++byte) {
        // Two samples go into a byte, so samples must hold 2 * (blockSize - 4) of them: 504 for a
        // 256-byte block.
        const int i = 2 * (byte - 4);
        const std::uint8_t low = encoder.Encode(SampleAt(samples, i));
        const std::uint8_t high = encoder.Encode(SampleAt(samples, i + 1));
        block[byte] = static_cast<std::uint8_t>(low | (high << 4));
    }
    encoder.Store(left);
}

void EncodeStereoBlock(const std::uint8_t* samples, std::uint8_t* block, int blockSize,
                       TImaChannel& left, TImaChannel& right) {
    PutChannelHeader(block, left);
    PutChannelHeader(block + 4, right);
    TEncoder leftEncoder(left);
    TEncoder rightEncoder(right);
    // A 2048-byte block holds 255 groups, or 2040 samples per channel; bytes after the last whole
    // group stay unwritten.
    const int groups = (blockSize - 8) / 8;
    for (int g = 0; g < groups; ++g) {
        // Frame 8g of the codes is interleaved sample 16g (left) and 16g + 1 (right).
        EncodeGroup(leftEncoder, samples, 16 * g, 2, block + 8 + 8 * g);
    }
    for (int g = 0; g < groups; ++g) {
        // Right codes take the second four bytes of each 8-byte group.
        EncodeGroup(rightEncoder, samples, 16 * g + 1, 2, block + 12 + 8 * g);
    }
    leftEncoder.Store(left);
    rightEncoder.Store(right);
}

} // namespace ImaAdpcm
