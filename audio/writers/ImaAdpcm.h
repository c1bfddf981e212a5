#pragma once

#include <array>
#include <cstdint>

// The IMA ADPCM block encoder of WAVE files (format tag 17, 4 bits per sample).
//
// A block of B bytes starts with a 4-byte header per channel (first sample, step index, 0) and
// carries one 4-bit code for every later sample, the earlier sample of a pair in the low nibble.
// Mono codes follow the header in order; stereo codes come in groups of 8 bytes: 4 bytes of left
// codes (8 samples), then 4 bytes of right codes.

// The running state of one channel: the predictor (the block's first sample when a block
// starts) and the step index, 0 to 88, which carries over from block to block.
struct TImaChannel {
    std::int16_t Sample = 0;
    std::uint8_t Index = 0;
};

namespace ImaAdpcm {

// The published IMA ADPCM step sizes, indexed by the step index.
inline constexpr std::array<std::int32_t, 89> StepTable = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// The published index adjustments, indexed by the 4-bit code.
inline constexpr std::array<std::int32_t, 16> IndexTable = {-1, -1, -1, -1, 2, 4, 6, 8,
                                                            -1, -1, -1, -1, 2, 4, 6, 8};

// Channel counts other than 2 use the mono layout.
constexpr bool IsStereo(int channels) {
    return channels == 2;
}

// Samples per channel in one block, the header's first sample included.
constexpr int SamplesPerBlock(int blockSize, int channels) {
    return (2 / (IsStereo(channels) ? 2 : 1)) * (blockSize - 4 * (IsStereo(channels) ? 2 : 1)) + 1;
}

// 16-bit input bytes that one block encodes.
constexpr int InputBytesPerBlock(int blockSize, int channels) {
    const int c = IsStereo(channels) ? 2 : 1;
    return (blockSize - 4 * c) * 4 + 2 * c;
}

// The header states the samples per block in 16 bits; a larger mono block cannot be described,
// and decoders then read a wrong length.
constexpr int MaxSamplesPerBlock = 0xFFFF;
constexpr int MaxStepIndex = 88;
constexpr int MaxMonoBlockBytes = 32768;
static_assert(SamplesPerBlock(MaxMonoBlockBytes, 1) <= MaxSamplesPerBlock &&
              SamplesPerBlock(MaxMonoBlockBytes + 4, 1) > MaxSamplesPerBlock);

// Whether the block layout can hold a block of this size: mono needs the 4 header bytes, stereo
// both headers and whole groups of 8 code bytes; the header must be able to count its samples.
constexpr bool BlockFits(int blockSize, int channels) {
    const bool layoutFits =
        IsStereo(channels) ? blockSize >= 8 && blockSize % 8 == 0 : blockSize >= 4;
    return layoutFits && SamplesPerBlock(blockSize, channels) <= MaxSamplesPerBlock;
}

// Encodes the 2 × (B − 4) samples that follow the block's first sample (`left.Sample`) into
// `block`, B bytes. `samples` holds 16-bit little-endian samples.
void EncodeMonoBlock(const std::uint8_t* samples, std::uint8_t* block, int blockSize,
                     TImaChannel& left);

// Encodes the B − 8 frames that follow the block's first frame (`left.Sample`, `right.Sample`);
// `samples` holds interleaved 16-bit little-endian frames. B must be a multiple of 8.
void EncodeStereoBlock(const std::uint8_t* samples, std::uint8_t* block, int blockSize,
                       TImaChannel& left, TImaChannel& right);

// Decodes the first `frames` frames of `block` (B bytes, the layout above) into `out`, as
// interleaved 16-bit little-endian samples.
void DecodeBlock(const std::uint8_t* block, int blockSize, int channels, int frames,
                 std::uint8_t* out);

} // namespace ImaAdpcm
