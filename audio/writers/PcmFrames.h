#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Turns the input's blocks of interleaved PCM bytes (8-bit unsigned or 16-bit signed
// little-endian) into whole frames of signed samples at the input's own width (-128..127 or
// -32768..32767). A block may end inside a frame: its start waits for the next block, so the
// channels and the bytes of a sample never slip. One run, one thread.
class TPcmFrames {
  public:
    TPcmFrames(int bitsPerSample, int channels);

    // The samples of the whole frames that `bytes` complete, first channel first. Valid until
    // the next call.
    std::span<const std::int32_t> Add(const std::uint8_t* data, std::size_t bytes);

    int Channels() const { return channels_; }
    int BitsPerSample() const { return bytesPerSample_ * 8; }

  private:
    void Convert(const std::uint8_t* data, std::size_t frames);

    int bytesPerSample_;
    int channels_;
    std::size_t frameBytes_;
    std::vector<std::uint8_t> partial_;
    std::vector<std::int32_t> samples_;
};
