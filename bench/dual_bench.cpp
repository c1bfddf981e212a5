// Two virtual tones on clocks a given drift apart, recorded as one stream through TDualInput
// (apart: the first on the left, the second on the right) into a discarding reader, as fast as the
// devices' speed allows; or, with "single", the first tone alone through TAudioIn for the same
// length of sound. Prints the process's CPU time, the frames lost by each device, the frames
// handed out, and (two inputs) how far the right channel's tone lags the left's over the last
// second of sound, with the resampling ratio at the end.
//
// dual_bench single|dual SECONDS SPEED PPM [RATE]

#include "AuDualInput.h"
#include "AuSoundCard.h"

#include <sys/resource.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double hertz = 50; // a period of 20 ms: a lag of a few ms reads unambiguously

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Reads `input` to its end; keeps the last second's samples of each channel as phasors.
std::int64_t Drain(TAuInput& input, int rate, std::int64_t total,
                   std::vector<std::complex<double>>& phasors) {
    const int channels = input.GetChannels();
    phasors.assign(static_cast<std::size_t>(channels), {});
    std::int64_t frame = 0;
    for (;;) {
        std::uint8_t* data = nullptr;
        std::int32_t bytes = 16384;
        input.ReadData(data, bytes);
        if (bytes == 0) {
            return frame;
        }
        const std::int32_t frames = bytes / (2 * channels);
        for (std::int32_t f = 0; f < frames; ++f, ++frame) {
            if (frame < total - rate) {
                continue;
            }
            const double angle = -2 * std::numbers::pi * hertz * static_cast<double>(frame) / rate;
            for (int c = 0; c < channels; ++c) {
                const auto* p = data + 2 * (f * channels + c);
                const auto v = static_cast<std::int16_t>(p[0] | p[1] << 8);
                phasors[static_cast<std::size_t>(c)] += std::polar(static_cast<double>(v), angle);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fputs("usage: dual_bench single|dual SECONDS SPEED PPM [RATE]\n", stderr);
        return 2;
    }
    const bool dual = std::string(argv[1]) == "dual";
    const int seconds = std::atoi(argv[2]);
    const std::string speed = argv[3];
    const std::string ppm = argv[4];
    const int rate = argc > 5 ? std::atoi(argv[5]) : 44100;
    const std::string devices = "tone:freq=50,amp=0.5,ppm=0,speed=" + speed +
                                ";tone:freq=50,amp=0.5,ppm=" + ppm + ",speed=" + speed;
    setenv("ZS_VIRTUAL_CAPTURE", devices.c_str(), 1);
    RefreshInputDevices(TDeviceScan::Virtual);

    TComponent owner(nullptr);
    auto* first = new TAudioIn(&owner);
    auto* second = new TAudioIn(&owner);
    first->SetBaseChannel(0);
    second->SetBaseChannel(1);
    TDualInput* both = nullptr;
    TAuInput* input = first;
    const std::int64_t total = std::int64_t{seconds} * rate;
    try {
        if (dual) {
            both = new TDualInput(&owner, *first, *second);
            both->SetMix(TMixMode::Apart);
            both->SetInSampleRate(rate);
            both->SetRecTime(seconds);
            input = both;
        } else {
            first->SetInBitsPerSample(16);
            first->SetInChannels(1);
            first->SetInSampleRate(rate);
            first->SetRecTime(seconds);
        }
        const double cpuBefore = CpuSeconds();
        input->OpenStream();
        std::vector<std::complex<double>> phasors;
        const std::int64_t frames = Drain(*input, rate, total, phasors);
        input->CloseStream();
        const double cpu = CpuSeconds() - cpuBefore;
        std::printf("cpu_seconds=%.3f frames=%lld expected=%lld lost_first=%llu", cpu,
                    static_cast<long long>(frames), static_cast<long long>(total),
                    static_cast<unsigned long long>(first->LostFrames()));
        if (both != nullptr) {
            const double lag =
                std::arg(phasors[0] / phasors[1]) / (2 * std::numbers::pi * hertz) * 1000;
            std::printf(" lost_second=%llu lag_ms=%.3f ratio=%.6f",
                        static_cast<unsigned long long>(second->LostFrames()), lag, both->Ratio());
        }
        std::printf("\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dual_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
