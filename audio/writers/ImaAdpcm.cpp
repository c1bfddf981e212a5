#include "ImaAdpcm.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

using ImaAdpcm::IndexTable;
using ImaAdpcm::StepTable;

constexpr std::int32_t maxIndex = static_cast<std::int32_t>(StepTable.size()) - 1;
// The predictor stays symmetric: it never reaches -32768.
constexpr std::int32_t minPredictor = -32767;
constexpr std::int32_t maxPredictor = 32767;

// After a sample's 3-bit magnitude m at step index i, entry i * 8 + m holds the next index
// (low byte) and its step (above it): one load where the tables would take two and a clamp, on
// the chain that links each sample to the one before.
constexpr std::array<std::uint32_t, StepTable.size() * 8> MakeTransitions() {
    std::array<std::uint32_t, StepTable.size() * 8> next{};
    for (std::size_t i = 0; i < StepTable.size(); ++i) {
        for (std::size_t m = 0; m < 8; ++m) {
            const auto n = static_cast<std::size_t>(
                std::clamp(static_cast<std::int32_t>(i) + IndexTable[m], 0, maxIndex));
            next[i * 8 + m] =
                static_cast<std::uint32_t>(StepTable[n] << 8 | static_cast<std::int32_t>(n));
        }
    }
    return next;
}
constexpr auto transitions = MakeTransitions();

// One channel's predictor, index and step while a block is encoded.
struct TEncoder {
    std::int32_t predictor;
    std::uint32_t state; // step << 8 | index

    explicit TEncoder(const TImaChannel& channel)
        : predictor(channel.Sample),
          state(static_cast<std::uint32_t>(StepTable[channel.Index]) << 8 | channel.Index) {}

    // The quantiser without branches on the sound: recorded sound makes the comparisons
    // unpredictable, and mispredictions would cost more than the arithmetic.
    std::uint8_t Encode(std::int32_t sample) {
        // The index sits below the step, so the shifted steps come straight from the state.
        const auto step = static_cast<std::int32_t>(state >> 8);
        const auto half = static_cast<std::int32_t>(state >> 9);
        const auto quarter = static_cast<std::int32_t>(state >> 10);
        const auto eighth = static_cast<std::int32_t>(state >> 11);
        const std::int32_t diff = sample - predictor;
        const std::int32_t sign = diff >> 31; // 0 or all ones
        const std::int32_t magnitude = (diff ^ sign) - sign;
        // Each stage takes its part of the step off the difference; the sign of what is left
        // decides the bit, so one subtraction serves both the test and the update.
        std::int32_t rest = magnitude;
        std::int32_t taken = rest - step;
        const std::int32_t bit2 = taken >= 0;
        rest = bit2 ? taken : rest;
        taken = rest - half;
        const std::int32_t bit1 = taken >= 0;
        rest = bit1 ? taken : rest;
        taken = rest - quarter;
        const std::int32_t bit0 = taken >= 0;
        rest = bit0 ? taken : rest;
        // The predictor lands on the sample, moved back by what the stages left over: the same
        // as adding the quantised change (an eighth of the step and what the stages took) to
        // it, with fewer steps from one sample to the next.
        std::int32_t moved = sample + (((eighth - rest) ^ sign) - sign);
        // Out of range only near full scale: a branch that is rarely taken costs the chain
        // nothing, where a clamp would cost two conditional moves on every sample.
        if (static_cast<std::uint32_t>(moved - minPredictor) >
            static_cast<std::uint32_t>(maxPredictor - minPredictor)) [[unlikely]] {
            moved = moved < 0 ? minPredictor : maxPredictor;
        }
        predictor = moved;
        const std::int32_t code = bit2 * 4 + bit1 * 2 + bit0;
        state = transitions[(state & 0xFF) * 8 + static_cast<std::uint32_t>(code)];
        return static_cast<std::uint8_t>(code | (sign & 8));
    }

    void Store(TImaChannel& channel) const {
        channel.Sample = static_cast<std::int16_t>(predictor);
        channel.Index = static_cast<std::uint8_t>(state & 0xFF);
    }
};

// One load where the host's byte order is the file's.
std::int32_t SampleAt(const std::uint8_t* samples, int i) {
    if constexpr (std::endian::native == std::endian::little) {
        std::int16_t sample = 0;
        std::memcpy(&sample, samples + 2 * i, sizeof sample);
        return sample;
    } else {
        return static_cast<std::int16_t>(samples[2 * i] | (samples[2 * i + 1] << 8));
    }
}

void PutChannelHeader(std::uint8_t* at, const TImaChannel& channel) {
    const auto sample = static_cast<std::uint16_t>(channel.Sample);
    at[0] = static_cast<std::uint8_t>(sample);
    at[1] = static_cast<std::uint8_t>(sample >> 8);
    at[2] = channel.Index;
    at[3] = 0;
}

// Encodes the 8 frames at `frames` (interleaved left, right) into 4 bytes of left codes and 4
// bytes of right codes. The two channels are independent chains, encoded side by side.
void EncodeStereoGroup(TEncoder& left, TEncoder& right, const std::uint8_t* frames,
                       std::uint8_t* out) {
    for (int pair = 0; pair < 4; ++pair) {
        const int i = 4 * pair; // sample index of the pair's first left sample
        const std::uint8_t leftLow = left.Encode(SampleAt(frames, i));
        const std::uint8_t rightLow = right.Encode(SampleAt(frames, i + 1));
        const std::uint8_t leftHigh = left.Encode(SampleAt(frames, i + 2));
        const std::uint8_t rightHigh = right.Encode(SampleAt(frames, i + 3));
        out[pair] = static_cast<std::uint8_t>(leftLow | (leftHigh << 4));
        out[4 + pair] = static_cast<std::uint8_t>(rightLow | (rightHigh << 4));
    }
}

// The 4-bit code of sample `n` (1 and on: sample 0 is the header's) of `channel`.
std::uint8_t CodeAt(const std::uint8_t* block, int channels, int channel, int n) {
    const int code = n - 1;
    const int byte = ImaAdpcm::IsStereo(channels) ? 8 + 8 * (code / 8) + 4 * channel + code % 8 / 2
                                                  : 4 + code / 2;
    return static_cast<std::uint8_t>(code % 2 == 0 ? block[byte] & 0x0F : block[byte] >> 4);
}

} // namespace

namespace ImaAdpcm {

void DecodeBlock(const std::uint8_t* block, int blockSize, int channels, int frames,
                 std::uint8_t* out) {
    const int layoutChannels = IsStereo(channels) ? 2 : 1;
    frames = std::min(frames, SamplesPerBlock(blockSize, channels));
    for (int c = 0; c < layoutChannels; ++c) {
        const std::uint8_t* header = block + 4 * c;
        std::int32_t predictor = static_cast<std::int16_t>(header[0] | (header[1] << 8));
        std::int32_t index = std::clamp<std::int32_t>(header[2], 0, maxIndex);
        for (int n = 0; n < frames; ++n) {
            if (n > 0) {
                const std::uint8_t code = CodeAt(block, channels, c, n);
                const std::int32_t step = StepTable[static_cast<std::size_t>(index)];
                std::int32_t delta = step >> 3;
                delta += (code & 4) != 0 ? step : 0;
                delta += (code & 2) != 0 ? step >> 1 : 0;
                delta += (code & 1) != 0 ? step >> 2 : 0;
                predictor += (code & 8) != 0 ? -delta : delta;
                predictor = std::clamp(predictor, minPredictor, maxPredictor);
                index = std::clamp(index + IndexTable[code], 0, maxIndex);
            }
            const auto sample = static_cast<std::uint16_t>(predictor);
            std::uint8_t* at = out + 2 * (n * layoutChannels + c);
            at[0] = static_cast<std::uint8_t>(sample);
            at[1] = static_cast<std::uint8_t>(sample >> 8);
        }
    }
}

void EncodeMonoBlock(const std::uint8_t* samples, std::uint8_t* block, int blockSize,
                     TImaChannel& left) {
    PutChannelHeader(block, left);
    TEncoder encoder(left);
    for (int byte = 4; byte < blockSize; ++byte) {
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
    for (int g = 0; g < (blockSize - 8) / 8; ++g) {
        EncodeStereoGroup(leftEncoder, rightEncoder, samples + 32 * g, block + 8 + 8 * g);
    }
    leftEncoder.Store(left);
    rightEncoder.Store(right);
}

} // namespace ImaAdpcm
