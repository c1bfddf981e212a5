/*
 * Serves bounded reads from either a memory span or an open file, with the sign of fd_ telling
 * which. Read checks the range against size_ first, then copies from memory, from one cached
 * block, or straight from the file through ReadFile. The integer readers go through Read and so
 * get the same check. Reading changes the block cache even though the methods are const.
 */
#include "ByteSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

template <typename T>
bool ReadLittleEndian(const TByteSource& source, std::uint64_t offset, T& value) {
    std::uint8_t bytes[sizeof(T)];
    if (!source.Read(offset, bytes, sizeof bytes)) {
        return false;
    }
    // Builds from the highest byte down, so the host's byte order does not matter: bytes 34 12
    // give 0x12, then 0x1234.
    T result = 0;
    for (std::size_t i = sizeof(T); i > 0; --i) {
        result = static_cast<T>((result << 8) | bytes[i - 1]);
    }
    value = result;
    return true;
}

} // namespace

TByteSource::TByteSource(std::span<const std::uint8_t> bytes)
    : memory_(bytes), size_(bytes.size()), valid_(true) {}

TByteSource::TByteSource(const std::string& fileName) {
    // O_NONBLOCK: a name that turns out to be a FIFO must not hang the open.
    fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        return;
    }
    struct stat status {};
    if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
        // The descriptor stays in fd_ for the destructor to close; valid_ is still false, so Read
        // refuses.
        return;
    }
    size_ = static_cast<std::uint64_t>(status.st_size);
    valid_ = true;
}

TByteSource::~TByteSource() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool TByteSource::Read(std::uint64_t offset, void* out, std::size_t count) const {
    // Subtracting from size_ avoids a sum that could wrap: with size 100 and offset 98, a count of
    // 2 passes and 3 fails.
    if (!valid_ || offset > size_ || count > size_ - offset) {
        return false;
    }
    if (fd_ < 0) {
        std::memcpy(out, memory_.data() + offset, count);
        return true;
    }
    const std::uint64_t start = offset - offset % blockSize;
    // Offset 4090 with count 6 ends at 4096 and fits the block at 0; count 7 crosses its end and
    // bypasses the cache.
    if (offset + count <= start + blockSize) {
        const Block* block = LoadBlock(start);
        if (block == nullptr || offset + count > block->offset + block->size) {
            return false;
        }
        std::memcpy(out, block->bytes.data() + (offset - start), count);
        return true;
    }
    return ReadFile(offset, out, count);
}

const TByteSource::Block* TByteSource::LoadBlock(std::uint64_t offset) const {
    for (const Block& block : blocks_) {
        if (block.size != 0 && block.offset == offset) {
            return &block;
        }
    }
    Block& block = blocks_[nextBlock_];
    nextBlock_ = (nextBlock_ + 1) % blockCount;
    // Emptied before the read, so that a failure halfway cannot leave overwritten bytes matching
    // the old offset.
    block.size = 0;
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, size_ - offset));
    if (!ReadFile(offset, block.bytes.data(), size)) {
        return nullptr;
    }
    block.offset = offset;
    block.size = size;
    return &block;
}

bool TByteSource::ReadFile(std::uint64_t offset, void* out, std::size_t count) const {
    auto* target = static_cast<std::uint8_t*>(out);
    while (count > 0) {
        const ssize_t got = ::pread(fd_, target, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false; // read error, or the file shrank under us
        }
        target += got;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

bool TByteSource::U16(std::uint64_t offset, std::uint16_t& value) const {
    return ReadLittleEndian(*this, offset, value);
}

bool TByteSource::U32(std::uint64_t offset, std::uint32_t& value) const {
    return ReadLittleEndian(*this, offset, value);
}

bool TByteSource::U64(std::uint64_t offset, std::uint64_t& value) const {
    return ReadLittleEndian(*this, offset, value);
}
