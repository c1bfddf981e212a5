// Records through TAudioIn into a reader that discards, as a writer's worker would read it (the
// input's level probe measures every buffer, as it does for the window's meter), and prints what
// it took: CPU seconds (user + system) of the whole process, wall seconds, bytes, lost frames,
// and wake-ups (the times a thread of the process gave up the processor to wait). bench/capture.sh
// runs it beside arecord on the same source.
//
// Usage: capture_bench SECONDS [DEVICE-NAME]   (default device: number 0)
#include "AuSoundCard.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

namespace {

rusage Usage() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage;
}

double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SECONDS [DEVICE-NAME]\n", argv[0]);
        return 2;
    }
    const int seconds = std::atoi(argv[1]);
    const int device = argc > 2 ? waveInFindDevice(argv[2]) : 0;
    try {
        TComponent owner(nullptr);
        auto* in = new TAudioIn(&owner);
        in->SetBaseChannel(device);
        in->SetInBitsPerSample(16);
        in->SetInChannels(2);
        in->SetInSampleRate(44100);
        in->SetRecTime(seconds);
        const auto start = std::chrono::steady_clock::now();
        const rusage before = Usage();
        in->OpenStream();
        std::int64_t bytes = 0;
        for (;;) {
            std::uint8_t* buffer = nullptr;
            std::int32_t count = TAudioIn::DeviceBufferBytes;
            in->ReadData(buffer, count);
            if (count == 0) {
                break;
            }
            bytes += count;
        }
        const double peakDb = in->Level().MaxPeakDb();
        in->CloseStream();
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        const rusage after = Usage();
        std::printf("device=%s bytes=%lld wall=%.3f cpu=%.3f lost_frames=%llu peak=%.1fdBFS "
                    "wakeups=%ld\n",
                    waveInGetDevName(device).c_str(), static_cast<long long>(bytes), wall.count(),
                    CpuSeconds(after) - CpuSeconds(before),
                    static_cast<unsigned long long>(in->LostFrames()), peakDb,
                    after.ru_nvcsw - before.ru_nvcsw);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "capture_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
