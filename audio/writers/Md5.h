#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The MD5 digest of a stream of bytes, as FLAC's stream information states it for the audio.
// One thread.
class TMd5 {
  public:
    void Add(const std::uint8_t* data, std::size_t bytes);
    // The digest of everything added so far; more may be added afterwards.
    std::array<std::uint8_t, 16> Digest() const;

  private:
    void Block(const std::uint8_t* block);

    std::array<std::uint32_t, 4> state_{0x67452301U, 0xEFCDAB89U, 0x98BADCFEU, 0x10325476U};
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pendingBytes_ = 0;
    std::uint64_t length_ = 0; // bytes added
};
