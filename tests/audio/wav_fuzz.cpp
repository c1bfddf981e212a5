// libFuzzer target over the WAV writer's append path: the header scan of an existing file, the
// checks after it, a short append and the size fix-ups. The first input byte chooses the input's
// parameters (see tests/fixtures/wav/make_seed_corpus.sh); the rest is the existing file.
//
// A refused append must leave the file as it was; an accepted one must leave a usable header
// whose data length (with its pad byte) and RIFF length reach the end of the file.

#include "AuWave.h"
#include "MemoryInput.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// One writer and one in-memory file for the whole run.
struct TFixture {
    TComponent owner{nullptr};
    TWaveOut* out = new TWaveOut(&owner);
    int fd = memfd_create("wav-append-fuzz", 0);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
};

TFixture& Fixture() {
    static TFixture fixture;
    return fixture;
}

std::vector<std::uint8_t> Contents(int fd) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)));
    if (!bytes.empty() &&
        pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        std::abort();
    }
    return bytes;
}

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    TFixture& f = Fixture();
    const std::uint8_t params = data[0];
    const std::vector<std::uint8_t> file(data + 1, data + size);
    Require(ftruncate(f.fd, 0) == 0);
    Require(file.empty() ||
            pwrite(f.fd, file.data(), file.size(), 0) == static_cast<ssize_t>(file.size()));

    const int bits = (params & 1) != 0 ? 8 : 16;
    const int channels = (params & 2) != 0 ? 1 : 2;
    const int rates[] = {44100, 22050, 11025, 8000};
    std::vector<std::uint8_t> samples(static_cast<std::size_t>((params >> 5) * 1500));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::uint8_t>(i * 37);
    }
    auto input =
        std::make_unique<TMemoryInput>(nullptr, samples, bits, channels, rates[(params >> 2) & 3]);
    input->maxBlock = 1000;

    TWaveOut& out = *f.out;
    out.SetWavType((params & 0x10) != 0 ? wtDVIADPCM : wtPCM);
    out.SetBlockSize(512);
    out.SetFileMode(foAppend);
    out.SetFileName(f.path);
    out.SetCrashSafety(TCrashSafety::Headers);
    out.ConnectInput(input.get());
    try {
        out.PrepareOutput();
    } catch (const Exception&) {
        Require(Contents(f.fd) == file);
        Require(!input->Busy);
        out.ConnectInput(nullptr);
        return 0;
    }
    out.CanOutput = true;
    while (out.OutputBlock(false)) {
    }
    out.CanOutput = false;
    out.FinishOutput();
    out.ConnectInput(nullptr);
    Require(!input->Busy);

    const std::vector<std::uint8_t> result = Contents(f.fd);
    const auto length = static_cast<std::int64_t>(result.size());
    const std::vector<std::uint8_t> head(result.begin(),
                                         result.begin() + std::min(length, waveHeaderScanBytes));
    const TWaveHeaderInfo info = ScanWaveHeader(head, length);
    Require(info.WavType == out.WavType());
    // Odd-length data are followed by the RIFF pad byte, which the data length does not count.
    const std::int64_t dataSize = GetLE32(&result[static_cast<std::size_t>(info.DataSizeOffset)]);
    const std::int64_t afterHeader = length - info.DataStartOffset;
    Require(dataSize == afterHeader || (dataSize % 2 == 1 && dataSize == afterHeader - 1));
    Require(info.RiffSizeOffset < 0 ||
            GetLE32(&result[static_cast<std::size_t>(info.RiffSizeOffset)]) ==
                length - info.RiffSizeOffset - 4);
    return 0;
}
