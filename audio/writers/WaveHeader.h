#pragma once

#include "FileStream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The one unit that knows the layout of a WAV header: it builds the header of a new file, reads
// the header of an existing one, and both answer with the same description of where the size
// fields and the data lie.

// The encodings a WAV writer knows. Only wtPCM (tag 1) and wtDVIADPCM (IMA ADPCM, tag 17) are
// written; wtUnsupported is what the header scan reports for a file it cannot use.
enum TWavType : std::uint8_t { wtUnsupported, wtPCM, wtDVIADPCM, wtMSADPCM, wtACM };

constexpr std::uint16_t wavTagPcm = 1;
constexpr std::uint16_t wavTagImaAdpcm = 17;
constexpr int pcmHeaderBytes = 44;
constexpr int adpcmHeaderBytes = 60;

// The data chunk's identifier must lie within this many bytes from the start of the file.
constexpr std::int64_t waveHeaderSearchBytes = 8192;
// How much of the file start the scan needs: the search span plus the longest read that can
// begin inside it (a chunk length and the fields of a format body).
constexpr std::int64_t waveHeaderScanBytes = waveHeaderSearchBytes + 64;

// What a header says and where its fields lie. Offsets are file offsets.
struct TWaveHeaderInfo {
    TWavType WavType = wtUnsupported;
    std::int64_t RiffSizeOffset = 4; // bytes before "RIFF" move it; -1 unless "WAVE" follows it
    std::uint16_t Channels = 0;
    std::uint32_t SampleRate = 0;
    std::uint16_t BlockAlign = 0;
    std::uint16_t BitsPerSample = 0;
    std::uint16_t SamplesPerBlock = 0; // IMA ADPCM only
    std::int64_t FactValueOffset = -1; // IMA ADPCM only
    std::int64_t DataSizeOffset = 0;
    std::int64_t DataStartOffset = 0;
    std::uint32_t DataSize = 0; // as stated in the file; not trusted
};

// The refusal of a file whose header does not allow adding data.
extern const char* const cannotAppendText;

// Whether data can be added under this header: the scan found PCM or IMA ADPCM.
bool Appendable(const TWaveHeaderInfo& header);

// Finds RIFF, WAVE, "fmt ", "fact" (IMA ADPCM) and "data" in that order, passing over other
// chunks and over bytes before "RIFF" and "WAVE". `head` holds the first
// min(fileLength, waveHeaderScanBytes) bytes of the file.
TWaveHeaderInfo ScanWaveHeader(std::span<const std::uint8_t> head, std::int64_t fileLength);

// Scans the start of an existing file (the stream's position moves).
TWaveHeaderInfo ReadWaveHeader(TStream& stream);

// The header of a new file as it goes to disk: its sizes count no data until some are on disk, so
// a run cut short never claims the announced length.
struct TNewWaveHeader {
    std::vector<std::uint8_t> Bytes;
    TWaveHeaderInfo Info;
    // What the sizes say once the data come out at exactly the announced length; -1: nothing
    // announced (the input cannot tell its size).
    std::int64_t AnnouncedData = -1;
    std::uint32_t AnnouncedFact = 0;
};

// A new header of `type` (wtPCM or wtDVIADPCM) for input of `size` bytes, -1 when unknown.
// IMA ADPCM takes 16-bit input and blocks of `blockSize` bytes that fit the channels.
TNewWaveHeader NewWaveHeader(TWavType type, int channels, std::uint32_t sampleRate,
                             int bitsPerSample, int blockSize, std::int32_t size);

// A header going to a stream (a pipe), where its sizes can never be fixed: the RIFF and data
// lengths and the sample count become 0xFFFFFFFF, which sox, ffmpeg and aplay read as "up to
// the end of the stream"; nothing is announced.
void MarkSizesUnknown(TNewWaveHeader& header);

// The header of a new PCM file announcing `size` data bytes (stored as given, so an unknown
// size of -1 reads 0xFFFFFFFF).
std::array<std::uint8_t, pcmHeaderBytes> BuildPcmHeader(int channels, std::uint32_t sampleRate,
                                                        int bitsPerSample, std::int32_t size);

// The average byte rate of IMA ADPCM: whole blocks per second times the block size, or for a
// block longer than a second the rate itself, rounded.
std::uint32_t AdpcmBytesPerSecond(std::uint32_t sampleRate, int samplesPerBlock,
                                  std::uint32_t blockSize);

// The header of a new IMA ADPCM file for input of `size` 16-bit PCM bytes: the sample count
// announced in "fact" and the data length of the nearest whole number of blocks.
// Channels 1 or 2; the block must fit the layout.
std::array<std::uint8_t, adpcmHeaderBytes> BuildAdpcmHeader(int channels, std::uint32_t sampleRate,
                                                            int bitsPerSample, int blockSize,
                                                            std::int32_t size);

// Four bytes against a four-letter identifier; ASCII letter case does not matter (a pair also
// matches when the bytes differ by exactly 32).
bool SameChunkId(const std::uint8_t* bytes, const char* id);

// Little-endian fields.
inline void PutLE16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void PutLE32(std::uint8_t* at, std::uint32_t value) {
    PutLE16(at, value);
    PutLE16(at + 2, value >> 16);
}
inline std::uint16_t GetLE16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}
inline std::uint32_t GetLE32(const std::uint8_t* at) {
    return GetLE16(at) | (static_cast<std::uint32_t>(GetLE16(at + 2)) << 16);
}
