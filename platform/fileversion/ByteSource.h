#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Bounded random access to untrusted bytes: a file read with pread, or a block in memory.
// Not for concurrent use.
// Every read names its range and fails, rather than reads short, when the range is not wholly
// inside the source, so parsers never see bytes they did not ask for.
class TByteSource {
  public:
    // Reads from memory that outlives the source.
    explicit TByteSource(std::span<const std::uint8_t> bytes);
    // Opens a regular file; Valid() is false for anything else or when it cannot be opened.
    explicit TByteSource(const std::string& fileName);
    ~TByteSource();
    TByteSource(const TByteSource&) = delete;
    TByteSource& operator=(const TByteSource&) = delete;

    bool Valid() const { return valid_; }
    std::uint64_t Size() const { return size_; }

    // Copies count bytes from offset; false when the range leaves the source or reading fails.
    bool Read(std::uint64_t offset, void* out, std::size_t count) const;

    // Little-endian integers at offset.
    bool U16(std::uint64_t offset, std::uint16_t& value) const;
    bool U32(std::uint64_t offset, std::uint32_t& value) const;
    bool U64(std::uint64_t offset, std::uint64_t& value) const;

  private:
    // Parsers ask for a few bytes at a time; files are read in aligned blocks that are kept,
    // so that a header walk costs a handful of system calls, not one per field.
    static constexpr std::size_t blockSize = 4096;
    static constexpr std::size_t blockCount = 4;
    struct Block {
        std::uint64_t offset = 0;
        std::size_t size = 0; // 0: empty
        std::array<std::uint8_t, blockSize> bytes;
    };
    bool ReadFile(std::uint64_t offset, void* out, std::size_t count) const;
    const Block* LoadBlock(std::uint64_t offset) const;

    std::span<const std::uint8_t> memory_;
    mutable std::array<Block, blockCount> blocks_;
    mutable std::size_t nextBlock_ = 0;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    bool valid_ = false;
};
