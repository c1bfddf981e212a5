/*
 * Finds the format, size fields and data of an existing WAV file, and builds the header of a new
 * one. Reading loads the start of the file and runs a state machine over it with a cursor that
 * steps from chunk to chunk; a usable result carries the offsets at which sizes can later be
 * rewritten in place. Building lays out a complete header with its announced sizes, then
 * NewWaveHeader moves those sizes aside and leaves the bytes describing an empty file.
 * MarkSizesUnknown may follow for output whose sizes will not be fixed.
 */
#include "WaveHeader.h"

#include "ImaAdpcm.h"

#include <algorithm>
#include <cmath>

namespace {

// Passed through in this order and never backwards; Fact is entered only for IMA ADPCM, so in PCM
// a "fact" chunk is skipped like any other.
enum class TScanState { Riff, Wave, Format, Fact, Data };

// A chunk body is followed by a pad byte when its length is odd.
std::int64_t PaddedLength(std::uint32_t length) {
    // Widened before the addition: a length of 0xFFFFFFFF gives 4294967296 instead of wrapping to
    // 0.
    return static_cast<std::int64_t>(length) + (length & 1u);
}

// A cursor over the start of the file. `pos` counts the bytes read so far, which is also the file
// offset of the next byte; the last four bytes read are the window compared with identifiers.
class THeaderCursor {
  public:
    // `head` may be shorter than the file: moving is bounded by `fileLength`, reading by `head`.
    THeaderCursor(std::span<const std::uint8_t> head, std::int64_t fileLength)
        : head_(head), fileLength_(fileLength) {}

    std::int64_t Pos() const { return pos_; }

    // Moves over `count` bytes; false when that would pass the end of the file.
    bool Skip(std::int64_t count) {
        // pos_ never exceeds the file length, so the difference is the number of bytes left.
        if (count > fileLength_ - pos_) {
            return false;
        }
        pos_ += count;
        return true;
    }
    // Reads a 32-bit field; false at the end of the file or past the scanned span.
    bool Read32(std::uint32_t& value) {
        // Has comes first so that the cursor stays where it is when the bytes were not loaded.
        if (!Has(pos_, 4) || !Skip(4)) {
            return false;
        }
        value = GetLE32(&head_[static_cast<std::size_t>(pos_ - 4)]);
        return true;
    }
    bool WindowIs(const char* id) const {
        // False, too, while fewer than four bytes have been passed or when a long chunk has
        // carried the cursor beyond the loaded bytes.
        return Has(pos_ - 4, 4) && SameChunkId(&head_[static_cast<std::size_t>(pos_ - 4)], id);
    }
    const std::uint8_t* Bytes(std::int64_t at, std::int64_t count) const {
        return Has(at, count) ? &head_[static_cast<std::size_t>(at)] : nullptr;
    }
    // Passes over a chunk whose identifier is the window: its length, its body and the pad
    // byte after an odd length. False when the chunk claims to run past the end of the file.
    bool SkipChunk() {
        std::uint32_t length = 0;
        return Read32(length) && Skip(PaddedLength(length));
    }
    bool InSearchSpan() const { return pos_ < fileLength_ && pos_ < waveHeaderSearchBytes; }

  private:
    bool Has(std::int64_t at, std::int64_t count) const {
        return at >= 0 && at + count <= static_cast<std::int64_t>(head_.size());
    }

    std::span<const std::uint8_t> head_;
    std::int64_t fileLength_;
    std::int64_t pos_ = 0;
};

// Reads the "fmt " chunk whose identifier is the window. False for a tag other than PCM or IMA
// ADPCM and for a body too short to hold the fields the tag needs.
bool ReadFormat(THeaderCursor& cursor, TWaveHeaderInfo& info) {
    std::uint32_t length = 0;
    if (!cursor.Read32(length) || length < 16) {
        return false;
    }
    // Looks at the body without moving; the cursor leaves it in one step at the end, by the
    // chunk's own length, so a longer body than needed is accepted.
    const std::uint8_t* body = cursor.Bytes(cursor.Pos(), 16);
    if (body == nullptr) {
        return false;
    }
    const std::uint16_t tag = GetLE16(body);
    if (tag == wavTagImaAdpcm) {
        // The extension behind the 16 common bytes: its own length in two bytes, then the samples
        // per block.
        const std::uint8_t* extra = cursor.Bytes(cursor.Pos() + 16, 4);
        if (length < 20 || extra == nullptr) {
            return false;
        }
        info.SamplesPerBlock = GetLE16(extra + 2);
    } else if (tag != wavTagPcm) {
        return false;
    }
    info.WavType = tag == wavTagPcm ? wtPCM : wtDVIADPCM;
    info.Channels = GetLE16(body + 2);
    info.SampleRate = GetLE32(body + 4);
    info.BlockAlign = GetLE16(body + 12);
    info.BitsPerSample = GetLE16(body + 14);
    return cursor.Skip(PaddedLength(length));
}

// Where a new file's size fields lie.
constexpr std::int64_t riffSizeOffset = 4;
constexpr std::int64_t adpcmFactOffset = 48;

} // namespace

// Shared wording for callers that find a file Appendable turns down.
const char* const cannotAppendText = "Cannot append data to this .wav file.";

bool Appendable(const TWaveHeaderInfo& header) {
    return header.WavType == wtPCM || header.WavType == wtDVIADPCM;
}

bool SameChunkId(const std::uint8_t* bytes, const char* id) {
    for (int i = 0; i < 4; ++i) {
        const int a = bytes[i];
        const int b = static_cast<unsigned char>(id[i]);
        // Upper and lower case of an ASCII letter lie 32 apart, so "DATA" matches "data".
        if (a != b && a - b != 32 && b - a != 32) {
            return false;
        }
    }
    return true;
}

TWaveHeaderInfo ScanWaveHeader(std::span<const std::uint8_t> head, std::int64_t fileLength) {
    TWaveHeaderInfo info;
    THeaderCursor cursor(head, fileLength);
    // Failure returns a fresh value, so that no half-filled offsets reach the caller.
    auto unusable = [] { return TWaveHeaderInfo{}; };
    // Fills the window with the first four bytes; from here on each state finds the identifier to
    // compare already read.
    if (!cursor.Skip(4)) {
        return unusable();
    }
    TScanState state = TScanState::Riff;
    TWavType found = wtUnsupported;
    for (;;) {
        bool ok = true;
        switch (state) {
        case TScanState::Riff:
            if (cursor.WindowIs("RIFF")) {
                info.RiffSizeOffset = cursor.Pos();
                ok = cursor.Skip(4);
                state = TScanState::Wave;
            } else {
                // "RIFF" need not be at the start of the file: the search slides along one byte at
                // a time.
                ok = cursor.Skip(1);
            }
            break;
        case TScanState::Wave:
            if (cursor.WindowIs("WAVE")) {
                // In a plain file "RIFF" ends at 4 and "WAVE" at 12, and 12 - 4 equals 4 + 4. When
                // "WAVE" lies elsewhere, the four bytes after "RIFF" are not taken for a size, and
                // -1 keeps later writers from overwriting them.
                if (cursor.Pos() - 4 != info.RiffSizeOffset + 4) {
                    info.RiffSizeOffset = -1; // "WAVE" overlaps the length field's place
                }
                ok = cursor.Skip(4);
                state = TScanState::Format;
            } else {
                ok = cursor.Skip(1);
            }
            break;
        case TScanState::Format:
            if (cursor.WindowIs("fmt ")) {
                // The extra four bytes bring the next chunk's identifier into the window, as each
                // state expects on entry.
                ok = ReadFormat(cursor, info) && cursor.Skip(4);
                found = info.WavType;
                state = found == wtDVIADPCM ? TScanState::Fact : TScanState::Data;
            } else {
                ok = cursor.SkipChunk() && cursor.Skip(4);
            }
            break;
        case TScanState::Fact:
            if (cursor.WindowIs("fact")) {
                std::uint32_t length = 0;
                // The sample count is rewritten in place, so the body must hold it.
                ok = cursor.Read32(length) && length >= 4;
                info.FactValueOffset = cursor.Pos();
                ok = ok && cursor.Skip(PaddedLength(length)) && cursor.Skip(4);
                state = TScanState::Data;
            } else {
                ok = cursor.SkipChunk() && cursor.Skip(4);
            }
            break;
        case TScanState::Data:
            if (cursor.WindowIs("data")) {
                // The length is taken as the file states it and is not compared with the file's
                // end. Returning here also bypasses the span check below, so a file that ends
                // right after its header, with no data yet, is accepted.
                if (!cursor.Read32(info.DataSize)) {
                    return unusable();
                }
                info.DataSizeOffset = cursor.Pos() - 4;
                info.DataStartOffset = cursor.Pos();
                info.WavType = found;
                return info;
            }
            ok = cursor.SkipChunk() && cursor.Skip(4);
            break;
        }
        // Every pass moves the cursor forward or fails, so this check also ends the loop on files
        // that hold no WAV header.
        if (!ok || !cursor.InSearchSpan()) {
            return unusable();
        }
    }
}

std::array<std::uint8_t, pcmHeaderBytes> BuildPcmHeader(int channels, std::uint32_t sampleRate,
                                                        int bitsPerSample, std::int32_t size) {
    const auto dataBytes = static_cast<std::uint32_t>(size);
    const auto blockAlign = static_cast<std::uint32_t>(bitsPerSample * channels / 8);
    std::array<std::uint8_t, pcmHeaderBytes> h{};
    std::copy_n("RIFF", 4, &h[0]);
    // The RIFF length leaves out its identifier and itself: 44 header bytes less 8 make 36.
    PutLE32(&h[4], dataBytes + 36);
    std::copy_n("WAVEfmt ", 8, &h[8]);
    PutLE32(&h[16], 16);
    PutLE16(&h[20], wavTagPcm);
    PutLE16(&h[22], static_cast<std::uint32_t>(channels));
    PutLE32(&h[24], sampleRate);
    // For 16-bit stereo at 44100 Hz a frame has 4 bytes, which gives 176400 bytes per second.
    PutLE32(&h[28], sampleRate * blockAlign);
    PutLE16(&h[32], blockAlign);
    PutLE16(&h[34], static_cast<std::uint32_t>(bitsPerSample));
    std::copy_n("data", 4, &h[36]);
    PutLE32(&h[40], dataBytes);
    return h;
}

std::uint32_t AdpcmBytesPerSecond(std::uint32_t sampleRate, int samplesPerBlock,
                                  std::uint32_t blockSize) {
    const auto s = static_cast<std::uint32_t>(samplesPerBlock);
    // Whole blocks per second come first, then bytes: 44100 Hz with 505 samples in 256 bytes gives
    // 87 blocks and 22272. At 2000 Hz with 4000 samples in 2004 bytes that quotient would be 0, so
    // the other formula rounds the exact rate to 1002.
    if (sampleRate >= s) {
        return sampleRate / s * blockSize;
    }
    // A block longer than a second: whole blocks per second would say 0.
    return static_cast<std::uint32_t>((std::uint64_t{sampleRate} * blockSize + s / 2) / s);
}

std::array<std::uint8_t, adpcmHeaderBytes> BuildAdpcmHeader(int channels, std::uint32_t sampleRate,
                                                            int bitsPerSample, int blockSize,
                                                            std::int32_t size) {
    const int s = ImaAdpcm::SamplesPerBlock(blockSize, channels);
    // `size` counts the PCM bytes before coding, and `bitsPerSample` is the PCM width; the header
    // itself states 4 bits.
    const std::int32_t frames = size / (bitsPerSample / 8) / channels;
    // The nearest whole number of blocks; the default rounding mode takes halves to the even one.
    const auto blocks = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(frames) / s));
    const auto dataBytes = static_cast<std::uint32_t>(blocks * blockSize);
    const auto block = static_cast<std::uint32_t>(blockSize);
    std::array<std::uint8_t, adpcmHeaderBytes> h{};
    std::copy_n("RIFF", 4, &h[0]);
    // As in the PCM header, the 60 header bytes less 8.
    PutLE32(&h[4], dataBytes + 52);
    std::copy_n("WAVEfmt ", 8, &h[8]);
    PutLE32(&h[16], 20);
    PutLE16(&h[20], wavTagImaAdpcm);
    PutLE16(&h[22], static_cast<std::uint32_t>(channels));
    PutLE32(&h[24], sampleRate);
    PutLE32(&h[28], AdpcmBytesPerSecond(sampleRate, s, block));
    PutLE16(&h[32], block);
    PutLE16(&h[34], 4);
    // Length of the extension that follows: just the samples per block, which ReadFormat reads
    // back from the same place.
    PutLE16(&h[36], 2);
    PutLE16(&h[38], static_cast<std::uint32_t>(s));
    std::copy_n("fact", 4, &h[40]);
    PutLE32(&h[44], 4);
    PutLE32(&h[48], static_cast<std::uint32_t>(frames));
    std::copy_n("data", 4, &h[52]);
    PutLE32(&h[56], dataBytes);
    return h;
}

TWaveHeaderInfo ReadWaveHeader(TStream& stream) {
    const std::int64_t fileLength = stream.Size();
    // Short files are loaded whole. The scan still gets the real length, since it may step over
    // bytes that were not loaded.
    std::vector<std::uint8_t> head(
        static_cast<std::size_t>(std::min(fileLength, waveHeaderScanBytes)));
    stream.SetPosition(0);
    stream.ReadBuffer(head.data(), static_cast<std::int64_t>(head.size()));
    return ScanWaveHeader(head, fileLength);
}

TNewWaveHeader NewWaveHeader(TWavType type, int channels, std::uint32_t sampleRate,
                             int bitsPerSample, int blockSize, std::int32_t size) {
    TNewWaveHeader header;
    TWaveHeaderInfo& info = header.Info;
    info.WavType = type;
    info.RiffSizeOffset = riffSizeOffset;
    info.Channels = static_cast<std::uint16_t>(channels);
    info.SampleRate = sampleRate;
    if (type == wtPCM) {
        const auto bytes = BuildPcmHeader(channels, sampleRate, bitsPerSample, size);
        header.Bytes.assign(bytes.begin(), bytes.end());
    } else {
        const auto bytes = BuildAdpcmHeader(channels, sampleRate, bitsPerSample, blockSize, size);
        header.Bytes.assign(bytes.begin(), bytes.end());
        info.SamplesPerBlock =
            static_cast<std::uint16_t>(ImaAdpcm::SamplesPerBlock(blockSize, channels));
        info.FactValueOffset = adpcmFactOffset;
        // The count is kept aside before its field is cleared; until data arrive the header must
        // claim no samples.
        header.AnnouncedFact = GetLE32(&header.Bytes[adpcmFactOffset]);
        PutLE32(&header.Bytes[adpcmFactOffset], 0);
    }
    std::uint8_t* const bytes = header.Bytes.data();
    // Both layouts hold these fields at the same offsets, so they are read back rather than worked
    // out twice.
    info.BlockAlign = GetLE16(bytes + 32);
    info.BitsPerSample = GetLE16(bytes + 34); // 4 in IMA ADPCM
    info.DataStartOffset = static_cast<std::int64_t>(header.Bytes.size());
    // Both headers end with the data length: offset 40 of 44 bytes, or 56 of 60.
    info.DataSizeOffset = info.DataStartOffset - 4;
    // A negative `size` announces nothing; whatever the builders made of it is overwritten just
    // below.
    if (size >= 0) {
        header.AnnouncedData = GetLE32(bytes + info.DataSizeOffset);
    }
    // An empty file's RIFF length, 36 or 52, so the header is consistent before the first data are
    // written.
    PutLE32(bytes + riffSizeOffset, static_cast<std::uint32_t>(info.DataStartOffset - 8));
    PutLE32(bytes + info.DataSizeOffset, 0);
    return header;
}

// Expects a header from NewWaveHeader: its bytes start at file offset 0, so the offsets in Info
// index them directly.
void MarkSizesUnknown(TNewWaveHeader& header) {
    constexpr std::uint32_t unknown = 0xFFFFFFFF;
    const TWaveHeaderInfo& info = header.Info;
    std::uint8_t* const bytes = header.Bytes.data();
    PutLE32(bytes + info.RiffSizeOffset, unknown);
    PutLE32(bytes + info.DataSizeOffset, unknown);
    if (info.FactValueOffset >= 0) {
        PutLE32(bytes + info.FactValueOffset, unknown);
    }
    // Nothing is announced any more, so no final length can match.
    header.AnnouncedData = -1;
}
