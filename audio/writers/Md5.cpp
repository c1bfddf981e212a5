/*
 * Computes MD5 digests of data handed over in pieces of any size. Add cuts the input into 64-byte
 * blocks and keeps an incomplete one pending, Block mixes a full block into the four state words,
 * and Digest pads and finishes a copy. The running object is thus untouched by Digest, and more
 * data can follow it. Between calls the pending buffer is never full.
 */
#include "Md5.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// Four rotation amounts for each of the four rounds, used in turn: step 18 is in the second round
// and takes entry 18 / 16 * 4 + 18 % 4 = 6, a rotation by 14.
constexpr std::array<int, 16> shifts = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

// The published constants: the integer part of |sin(i + 1)| × 2^32.
const std::array<std::uint32_t, 64>& Constants() {
    // Computed once, on first use. The angle is in radians and starts at 1, so the first entry is
    // 0.84147... × 2^32, or 0xd76aa478.
    static const auto table = [] {
        std::array<std::uint32_t, 64> k{};
        for (std::size_t i = 0; i < k.size(); ++i) {
            k[i] = static_cast<std::uint32_t>(
                std::floor(std::fabs(std::sin(static_cast<double>(i + 1))) * 4294967296.0));
        }
        return k;
    }();
    return table;
}

std::uint32_t Le32(const std::uint8_t* at) {
    // Lowest byte first: 01 02 03 04 gives 0x04030201. The top byte is widened to unsigned before
    // its shift, as 0x80 or more would otherwise run into the sign bit of int.
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

} // namespace

void TMd5::Add(const std::uint8_t* data, std::size_t bytes) {
    length_ += bytes;
    while (bytes > 0) {
        // Whole blocks are hashed straight from the caller's memory, but only when nothing is
        // pending, since earlier bytes must go first. With 10 bytes pending and 60 arriving, 54
        // complete the block below and 6 stay for later.
        if (pendingBytes_ == 0 && bytes >= pending_.size()) {
            Block(data);
            data += pending_.size();
            bytes -= pending_.size();
            continue;
        }
        const std::size_t take = std::min(bytes, pending_.size() - pendingBytes_);
        std::copy_n(data, take, pending_.begin() + static_cast<std::ptrdiff_t>(pendingBytes_));
        pendingBytes_ += take;
        data += take;
        bytes -= take;
        if (pendingBytes_ == pending_.size()) {
            Block(pending_.data());
            pendingBytes_ = 0;
        }
    }
}

std::array<std::uint8_t, 16> TMd5::Digest() const {
    TMd5 last = *this;
    // The length is that of the message alone; the padding added below counts only in the copy.
    const std::uint64_t bits = length_ * 8;
    const std::uint8_t one = 0x80;
    last.Add(&one, 1);
    const std::uint8_t zero = 0;
    // Leaves exactly 8 bytes of the block for the length. A 3-byte message gets the 0x80 and 52
    // zeros; with 60 bytes pending, the marker and 3 zeros finish that block and 56 zeros start
    // another.
    while (last.pendingBytes_ != 56) {
        last.Add(&zero, 1);
    }
    std::array<std::uint8_t, 8> count{};
    for (std::size_t i = 0; i < count.size(); ++i) {
        // The bit count goes in lowest byte first, and adding it completes the last block, so
        // nothing is left pending.
        count[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    last.Add(count.data(), count.size());
    std::array<std::uint8_t, 16> digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // Each state word is also written lowest byte first: digest[5] is bits 8 to 15 of
        // state_[1].
        digest[i] = static_cast<std::uint8_t>(last.state_[i / 4] >> (8 * (i % 4)));
    }
    return digest;
}

void TMd5::Block(const std::uint8_t* block) {
    const auto& k = Constants();
    std::uint32_t a = state_[0];
    std::uint32_t b = state_[1];
    std::uint32_t c = state_[2];
    std::uint32_t d = state_[3];
    for (std::size_t i = 0; i < 64; ++i) {
        std::uint32_t f = 0;
        std::size_t g = 0;
        // Each round has its own mixing function and its own order of the 16 message words. The
        // multipliers 5, 3 and 7 are odd, so a round uses every word once: the second starts with
        // words 1, 6 and 11.
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The old a has to be added before the words shift along, and b changes last because c
        // takes its old value. Sums wrap modulo 2^32, as the algorithm requires.
        f += a + k[i] + Le32(block + 4 * g);
        a = d;
        d = c;
        c = b;
        b += std::rotl(f, shifts[i / 16 * 4 + i % 4]);
    }
    // The block's result is added to the state it started from, which chains each block to those
    // before it.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}
