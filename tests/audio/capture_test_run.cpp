// The sound-card input feeding a WAV writer through the pipeline: a device that never writes
// its buffers, a stop while the reader waits for a long buffer, and a disk whose syncs stall.
#include "AuSoundCard.h"
#include "AuWave.h"
#include "PumpUntil.h"
#include "Tools.h"
#include "capture_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::string Scratch(const std::string& name) {
    return std::string(std::getenv("ZS_TEST_TMP")) + "/" + name;
}

// Leaves freed heap blocks of the device buffers' size full of a file name, as a save dialog
// leaves its strings behind.
void LitterTheHeap() {
    constexpr std::size_t blockBytes = TAudioIn::DeviceBufferBytes + 64;
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 64; ++i) {
        blocks.push_back(std::make_unique_for_overwrite<char[]>(blockBytes));
        for (std::size_t at = 0; at + 32 <= blockBytes; at += 32) {
            std::memcpy(blocks.back().get() + at, "/home/anna/Esempio1.wav.........", 32);
        }
    }
}

TEST(CaptureBuffers, ADeviceThatWritesNothingGivesSilenceNotOldMemory) {
    ScopedAlsaConfig config(std::string(std::getenv("ZS_TEST_FIXTURES")) +
                            "/capture/nulldefault.conf");
    ScopedVirtualCapture devices(std::nullopt);
    ASSERT_EQ(waveInGetDevName(0), "default");
    for (const int bits : {16, 8}) {
        SCOPED_TRACE(bits);
        TComponent owner(nullptr);
        auto* in = new TAudioIn(&owner);
        in->SetBaseChannel(0);
        SetFormat(*in, bits, 2, 44100, 1);
        LitterTheHeap();
        in->OpenStream();
        const auto bytes = ReadAll(*in);
        in->CloseStream();
        ASSERT_GE(bytes.size(), bits / 8 * 2 * 44100u);
        const std::uint8_t silence = bits == 8 ? 0x80 : 0;
        const auto odd =
            std::find_if(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b != silence; });
        EXPECT_EQ(odd, bytes.end()) << "byte " << odd - bytes.begin() << " is not silence";
    }
}

// Device -1 is the system's default capture device: ALSA "default" when it is there (here a null
// PCM, which gives silence), otherwise the first device (here the counting pattern).
TEST(CaptureDevices, MinusOneOpensTheDefaultDevice) {
    const std::string fixtures = std::getenv("ZS_TEST_FIXTURES");
    for (const char* config : {"nulldefault.conf", "nodefault.conf"}) {
        SCOPED_TRACE(config);
        ScopedAlsaConfig alsa(fixtures + "/capture/" + config);
        ScopedVirtualCapture devices("ramp:speed=0");
        const bool hasDefault = std::string(config) == "nulldefault.conf";
        ASSERT_EQ(waveInGetDevName(1), hasDefault ? "default" : "");
        EXPECT_EQ(waveInGetDevName(WAVE_MAPPER), hasDefault ? "default" : "ramp:speed=0");
        TComponent owner(nullptr);
        auto* in = new TAudioIn(&owner);
        in->SetBaseChannel(-1);
        SetFormat(*in, 16, 1, 44100, 1);
        in->OpenStream();
        const auto bytes = ReadAll(*in);
        in->CloseStream();
        ASSERT_EQ(bytes.size(), 44100u * 2) << "whole buffers of 100 ms";
        EXPECT_EQ(bytes, hasDefault ? std::vector<std::uint8_t>(bytes.size(), 0)
                                    : Ramp(bytes.size() / 2, 16, 1));
    }
}

// A WAV writer recording from a virtual device, run from the main thread as the window runs it.
struct Recording {
    explicit Recording(const std::string& devices, const std::string& file)
        : scope(devices), owner(nullptr), in(new TAudioIn(&owner)), out(new TWaveOut(&owner)),
          path(Scratch(file)) {
        out->ConnectInput(in);
        out->SetFileName(path);
        out->OnDone = [this](TComponent*) { ++dones; };
        out->OnThreadException = [this](TComponent*) { errors.push_back(out->ExceptionMessage); };
    }
    // The data chunk of the finished file, checked against its header.
    std::vector<std::uint8_t> Data() const {
        const auto file = ReadFile(path);
        EXPECT_GE(file.size(), 44u);
        const std::uint32_t stated = Le32(file, 40);
        EXPECT_TRUE(stated == file.size() - 44 || (stated % 2 == 1 && stated == file.size() - 45))
            << "the data size " << stated << " in a file of " << file.size() << " bytes";
        return {file.begin() + 44, file.begin() + 44 + Le32(file, 40)};
    }

    ScopedVirtualCapture scope;
    TComponent owner;
    TAudioIn* in;
    TWaveOut* out;
    std::string path;
    int dones = 0;
    std::vector<std::string> errors;
};

// At a tenth of real time, one device buffer of 100 ms lasts a second. A stop while the worker
// waits for the second buffer ends the run without waiting for it, and the part of it recorded
// by then is in the file, after the first buffer, with nothing missing.
TEST(CaptureStop, AStopWritesThePartlyFilledBufferAndEndsTheRun) {
    Recording run("ramp:speed=0.1", "stopped-partial.wav");
    SetFormat(*run.in, 8, 1, 11025, 60);
    const std::size_t buffer = TAudioIn::DeviceBufferBytesFor(8, 1, 11025);
    run.out->Run();
    ASSERT_TRUE(PumpUntil([&] { return run.in->Position >= static_cast<std::int32_t>(buffer); }));
    std::this_thread::sleep_for(300ms); // the second buffer is being filled
    run.out->Stop();
    ASSERT_TRUE(PumpUntil([&] { return run.dones == 1; }));
    EXPECT_TRUE(run.errors.empty());
    const auto data = run.Data();
    EXPECT_GT(data.size(), buffer + 11025 / 100) << "the partly filled buffer is written";
    EXPECT_LT(data.size(), 2 * buffer) << "the run did not wait for the buffer to fill";
    const auto report = AnalyseRamp(data, 8, 1);
    EXPECT_EQ(report.skipped, 0u);
    EXPECT_EQ(report.repeats, 0u);
}

// The default crash safety syncs the file about once a second. With every sync stalling for a
// second, a real-time recording at 44.1 kHz 16-bit stereo (whose device buffers hold 372 to 743
// ms) still loses nothing.
TEST(CaptureSlowDisk, SyncsThatStallForASecondLoseNothing) {
    Recording run("ramp", "slow-disk.wav");
    ASSERT_EQ(run.out->CrashSafety(), TCrashSafety::Synced);
    SetFormat(*run.in, 16, 2, 44100, 5);
    std::atomic<int> stalls{0};
    SetFileFlushHook([&] {
        ++stalls;
        std::this_thread::sleep_for(1s);
    });
    run.out->Run();
    const bool done = PumpUntil([&] { return run.dones == 1; }, 60s);
    SetFileFlushHook(nullptr);
    ASSERT_TRUE(done);
    EXPECT_TRUE(run.errors.empty());
    EXPECT_GE(stalls, 3);
    EXPECT_EQ(run.in->LostFrames(), 0u);
    const auto data = run.Data();
    EXPECT_GE(data.size(), 5u * 176400);
    const auto report = AnalyseRamp(data, 16, 2);
    EXPECT_TRUE(report.wellFormed);
    EXPECT_EQ(report.skipped, 0u);
    EXPECT_EQ(report.repeats, 0u);
    std::cout << stalls << " syncs stalled for 1 s; lost frames " << run.in->LostFrames() << "\n";
}

} // namespace
