// Writes the samples of a PCM WAV file through TWaveOut, as a recording would arrive:
//   wav_bench in.wav out.wav pcm|ima [block size] [off|headers|synced]
// bench/wav.sh times it beside ffmpeg, sox and cp.

#include "AuWave.h"
#include "BenchRun.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Hands out the data chunk of a PCM WAV file straight from a read-only mapping, as a capture
// input hands out its own buffers.
class TMappedWavInput : public TAuInput {
  public:
    // The mapping outlives the local stream, since closing a descriptor does not unmap its pages.
    // MAP_POPULATE reads the file in here, before the run starts, rather than by page faults
    // during ReadData.
    TMappedWavInput(TComponent* owner, const std::string& fileName) : TAuInput(owner) {
        TFileStream file(fileName, fmOpenRead);
        length_ = file.Size();
        void* map = mmap(nullptr, static_cast<std::size_t>(length_), PROT_READ,
                         MAP_PRIVATE | MAP_POPULATE, file.Handle(), 0);
        // An empty file ends up here too, because mmap refuses a length of zero.
        if (map == MAP_FAILED) {
            throw EAuException("Cannot map " + fileName);
        }
        bytes_ = static_cast<std::uint8_t*>(map);
        madvise(map, static_cast<std::size_t>(length_), MADV_SEQUENTIAL);
        // The scan looks straight into the mapping, at no more than its first 8256 bytes (8192 +
        // 64), or the whole file when that is shorter.
        const TWaveHeaderInfo info = ScanWaveHeader(
            {bytes_, static_cast<std::size_t>(std::min(length_, waveHeaderScanBytes))}, length_);
        if (info.WavType != wtPCM) {
            throw EAuException(fileName + " is not a PCM WAV file");
        }
        bits_ = info.BitsPerSample;
        channels_ = info.Channels;
        rate_ = static_cast<int>(info.SampleRate);
        data_ = bytes_ + info.DataStartOffset;
        // The stated size can exceed what the file holds, so the rest of the file caps it: 1044
        // bytes with data at 44 and a stated 0xFFFFFFFF give 1000. Without the cap ReadData would
        // point past the file's end.
        dataBytes_ = std::min<std::int64_t>(info.DataSize, length_ - info.DataStartOffset);
    }
    ~TMappedWavInput() override { munmap(bytes_, static_cast<std::size_t>(length_)); }

    int GetBitsPerSample() override { return bits_; }
    int GetChannels() override { return channels_; }
    int GetSampleRate() override { return rate_; }
    void OpenStream() override {
        Position = 0;
        Size = static_cast<std::int32_t>(dataBytes_);
        Busy = true;
    }
    void CloseStream() override { Busy = false; }
    // Copies nothing: Buffer points into the mapping, so it stays valid until this object is
    // destroyed, and writing through it would fault. With 100000 data bytes, requests of 65536
    // give 65536, 34464, then 0 with a null Buffer.
    void ReadData(std::uint8_t*& Buffer, std::int32_t& Bytes) override {
        const std::int64_t left = dataBytes_ - Position;
        Bytes = static_cast<std::int32_t>(std::min<std::int64_t>(Bytes, left));
        Buffer = Bytes > 0 ? data_ + Position : nullptr;
        Position += Bytes;
    }

  private:
    std::uint8_t* bytes_ = nullptr;
    std::int64_t length_ = 0;
    std::uint8_t* data_ = nullptr; // read-only mapping
    std::int64_t dataBytes_ = 0;
    int bits_ = 0;
    int channels_ = 0;
    int rate_ = 0;
};

// Any name other than "off" and "headers" selects Synced, misspellings included.
TCrashSafety SafetyNamed(const std::string& name) {
    if (name == "off") {
        return TCrashSafety::Off;
    }
    return name == "headers" ? TCrashSafety::Headers : TCrashSafety::Synced;
}

} // namespace

// Exits with 2 on too few arguments, 1 on an exception or a failed run, and 0 otherwise. The
// optional arguments go by position, so naming a crash safety requires a block size before it,
// even for PCM.
int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s in.wav out.wav pcm|ima [block size] [off|headers|synced]\n",
                     argv[0]);
        return 2;
    }
    try {
        TComponent owner(nullptr);
        auto* input = new TMappedWavInput(&owner, argv[1]);
        auto* out = new TWaveOut(&owner);
        out->SetFileName(argv[2]);
        // Anything but "ima" writes PCM.
        out->SetWavType(std::strcmp(argv[3], "ima") == 0 ? wtDVIADPCM : wtPCM);
        out->SetBlockSize(static_cast<std::uint16_t>(argc > 4 ? std::stoi(argv[4]) : 512));
        out->SetCrashSafety(argc > 5 ? SafetyNamed(argv[5]) : TCrashSafety::Synced);
        out->ConnectInput(input);
        return RunToEnd(*out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
