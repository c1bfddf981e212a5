/*
 * Serves a byte vector through the open, read and close calls of TAuInput, with public switches
 * that tests set beforehand to provoke small blocks, unknown size or failures, and counters they
 * can inspect afterwards.
 */
#pragma once

#include "AuClasses.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// An input over bytes in memory, for tests. It hands out at most `maxBlock` bytes per ReadData,
// can hide its size (Size -1) and can fail its n-th read.
class TMemoryInput : public TAuInput {
  public:
    TMemoryInput(TComponent* owner, std::vector<std::uint8_t> data, int bits = 16, int channels = 2,
                 int rate = 44100)
        : TAuInput(owner), data_(std::move(data)), bits_(bits), channels_(channels), rate_(rate) {}
    ~TMemoryInput() override { RemoveFromOwner(); }

    int GetBitsPerSample() override { return bits_; }
    int GetChannels() override { return channels_; }
    int GetSampleRate() override { return rate_; }

    void OpenStream() override {
        if (Busy) {
            throw EAuException("Input is already open");
        }
        // Thrown before any state changes, so a failed open leaves Busy false and opens uncounted.
        if (failOpen) {
            throw EAuException("Cannot open the test input");
        }
        Position = 0;
        BufferStart = 1;
        BufferEnd = 0;
        Size = unknownSize ? -1 : static_cast<std::int32_t>(data_.size());
        Busy = true;
        ++opens;
    }
    void CloseStream() override {
        Busy = false;
        ++closes;
    }
    void ReadData(std::uint8_t*& Buffer, std::int32_t& Bytes) override {
        // The count runs on across reopenings, and as it is at least 1 here, a failOnRead of 0
        // never matches.
        if (++reads == failOnRead) {
            throw EAuException("Test input failed to read");
        }
        const auto left = static_cast<std::int32_t>(data_.size()) - Position;
        // With 10 bytes, maxBlock 4 and requests of 8, reads yield 4, 4, 2, then 0 with a null
        // Buffer.
        Bytes = std::min({Bytes, left, maxBlock});
        Buffer = Bytes > 0 ? data_.data() + Position : nullptr;
        Position += Bytes;
    }

    std::int32_t maxBlock = 1 << 30;
    bool unknownSize = false;
    bool failOpen = false;
    int failOnRead = 0; // 1-based read that throws; 0: none
    int reads = 0;
    int opens = 0;
    int closes = 0;

  private:
    std::vector<std::uint8_t> data_;
    int bits_;
    int channels_;
    int rate_;
};
