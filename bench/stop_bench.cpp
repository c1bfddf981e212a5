// How long the recorder takes to finish its file after a stop, and after the last buffer of a
// recording that reaches its time limit, at one rate/width/channel setting: a WAV writer (crash
// safety as in the window) records a real-time counting pattern from a virtual device, run from
// the main thread as the window runs it. A stop comes at a random point inside a buffer, after the
// first one. Prints one line per trial: the kind, the latency in ms, and the bytes in the file
// (or "deadline" when the file was not finished within a minute).
//
// Usage: stop_bench RATE BITS CHANNELS TRIALS FOLDER
#include "AuSoundCard.h"
#include "AuWave.h"
#include "Synchronize.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Runs synchronised calls until `done`; false after a minute.
template <typename Pred> bool Pump(Pred done) {
    const auto deadline = Clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        CheckSynchronize(1);
    }
    return true;
}

// One trial's line: the kind, then the latency in ms and the file's bytes, or "deadline" when
// the done did not come within the pump's minute.
void Report(const char* kind, bool done, Clock::duration latency, const std::string& file) {
    if (!done) {
        std::printf("%s deadline\n", kind);
        return;
    }
    std::printf("%s %.1f %lld\n", kind, Ms(latency),
                static_cast<long long>(std::filesystem::file_size(file)));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s RATE BITS CHANNELS TRIALS FOLDER\n", argv[0]);
        return 2;
    }
    const int rate = std::atoi(argv[1]);
    const int bits = std::atoi(argv[2]);
    const int channels = std::atoi(argv[3]);
    const int trials = std::atoi(argv[4]);
    const std::string file = (std::filesystem::path(argv[5]) / "stop.wav").string();
    setenv("ZS_VIRTUAL_CAPTURE", "ramp", 1);
    RefreshInputDevices(TDeviceScan::Virtual);
    const double bufferMs = 1000.0 * TAudioIn::DeviceBufferBytes / (rate * bits / 8 * channels);
    std::mt19937 random(1);
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    auto* out = new TWaveOut(&owner);
    out->ConnectInput(in);
    out->SetFileName(file);
    int dones = 0;
    out->OnDone = [&](TComponent*) { ++dones; };
    in->SetBaseChannel(0);
    in->SetInSampleRate(rate);
    in->SetInBitsPerSample(bits);
    in->SetInChannels(channels);
    for (int trial = 0; trial < trials; ++trial) {
        // Stop: after the first buffer, somewhere inside the second.
        in->SetRecTime(600);
        out->Run();
        if (!Pump([&] { return in->Position >= TAudioIn::DeviceBufferBytes; })) {
            std::fprintf(stderr, "stop_bench: no sound\n");
            return 1;
        }
        const auto inside = std::uniform_real_distribution<double>(0.1, 0.9)(random) * bufferMs;
        const auto stopAt = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double, std::milli>(inside));
        Pump([&] { return Clock::now() >= stopAt; });
        const int before = dones;
        const auto stopped = Clock::now();
        out->Stop();
        const bool stopDone = Pump([&] { return dones > before; });
        Report("stop", stopDone, Clock::now() - stopped, file);

        // Time limit: from the read that reaches the length to the file finished. The done can
        // come in the same round of synchronised calls as that read, so it is counted from before
        // the run; when both come in one round, the latency is below one round (about 1 ms).
        in->SetRecTime(1);
        const int limitBefore = dones;
        out->Run();
        std::optional<Clock::time_point> full;
        const bool limitDone = Pump([&] {
            if (!full && in->Position >= in->RecordBytes()) {
                full = Clock::now();
            }
            return dones > limitBefore;
        });
        const auto finished = Clock::now();
        if (limitDone && !full) {
            if (in->Position < in->RecordBytes()) {
                std::fprintf(stderr, "stop_bench: the recording ended before its length\n");
                return 1;
            }
            full = finished;
        }
        Report("limit", limitDone, full ? finished - *full : Clock::duration{}, file);
        std::fflush(stdout);
    }
    return 0;
}
