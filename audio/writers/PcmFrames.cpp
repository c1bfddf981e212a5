/*
 * Cuts a byte stream into whole interleaved frames and widens their samples to 32 bits. A frame
 * split between two calls is completed first in partial_, the rest is converted straight from the
 * caller's memory, and the leftover start of a frame is kept for the next call.
 */
#include "PcmFrames.h"

#include <algorithm>

TPcmFrames::TPcmFrames(int bitsPerSample, int channels)
    : bytesPerSample_(bitsPerSample / 8), channels_(channels),
      frameBytes_(static_cast<std::size_t>(bytesPerSample_ * channels_)) {}

std::span<const std::int32_t> TPcmFrames::Add(const std::uint8_t* data, std::size_t bytes) {
    samples_.clear();
    if (!partial_.empty()) {
        // With 4-byte frames, a block of 7 bytes yields one frame and leaves 3 bytes; the next
        // call takes 1 byte here to complete them.
        const std::size_t take = std::min(frameBytes_ - partial_.size(), bytes);
        partial_.insert(partial_.end(), data, data + take);
        data += take;
        bytes -= take;
        if (partial_.size() < frameBytes_) {
            return {};
        }
        Convert(partial_.data(), 1);
        partial_.clear();
    }
    const std::size_t frames = bytes / frameBytes_;
    Convert(data, frames);
    partial_.assign(data + frames * frameBytes_, data + bytes);
    return samples_;
}

void TPcmFrames::Convert(const std::uint8_t* data, std::size_t frames) {
    const std::size_t count = frames * static_cast<std::size_t>(channels_);
    const std::size_t start = samples_.size();
    samples_.resize(start + count);
    std::int32_t* out = samples_.data() + start;
    if (bytesPerSample_ == 1) {
        for (std::size_t i = 0; i < count; ++i) {
            // Unsigned 8-bit sound is centred on 128, so 0 becomes -128 and 255 becomes 127.
            out[i] = static_cast<std::int32_t>(data[i]) - 128;
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            // The cast to 16 bits brings back the sign: bytes FF FF make 65535, which becomes -1.
            out[i] = static_cast<std::int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        }
    }
}
