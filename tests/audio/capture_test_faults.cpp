// The sound-card input on virtual devices that fail or deliver in real time: failed opens, a dead
// device, file and tone devices, a reader that stalls, and a recording through an output's worker.
#include "AuSoundCard.h"
#include "PumpUntil.h"
#include "capture_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A device that fails to open or start leaves the input closed and ready for another try.
TEST(CaptureFaults, FailedOpensNameTheDeviceAndTheReason) {
    const auto path = std::string(std::getenv("ZS_TEST_TMP")) + "/capture-8bit-mono.wav";
    {
        // 8-bit mono at 8000 Hz, four samples.
        const unsigned char wav[] = {'R', 'I', 'F', 'F', 40, 0,  0, 0, 'W', 'A', 'V', 'E',
                                     'f', 'm', 't', ' ', 16, 0,  0, 0, 1,   0,   1,   0,
                                     64,  31,  0,   0,   64, 31, 0, 0, 1,   0,   8,   0,
                                     'd', 'a', 't', 'a', 4,  0,  0, 0, 1,   2,   3,   4};
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wav), sizeof wav);
    }
    ScopedVirtualCapture devices("refuse;file:path=" + path + ";tone:freq=x;ramp:speed=0");
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    SetFormat(*in, 16, 2, 44100, 1);
    const std::pair<int, std::string> cases[] = {
        {0, "Cannot open capture device 'refuse': the device refuses every open"},
        {1, "Cannot open capture device 'file:path=" + path + "': '" + path +
                "' holds 8-bit mono at 8000 Hz, not 16-bit stereo at 44100 Hz"},
        {2, "Cannot open capture device 'tone:freq=x': ZS_VIRTUAL_CAPTURE entry 'tone:freq=x': "
            "bad value 'x' for freq (Hz, above 0)"},
    };
    for (const auto& [channel, message] : cases) {
        in->SetBaseChannel(channel);
        EXPECT_EQ(MessageOf([&] { in->OpenStream(); }), message);
        EXPECT_FALSE(in->Busy);
    }
    SetFormat(*in, 3, 2, 44100, 1);
    in->SetBaseChannel(3);
    EXPECT_EQ(MessageOf([&] { in->OpenStream(); }),
              "Cannot open capture device 'ramp:speed=0': 3-bit samples are not supported (8 or "
              "16 bits)");
    SetFormat(*in, 16, 2, 44100, 1);
    in->OpenStream();
    EXPECT_EQ(ReadAll(*in).size(), 11u * 16384) << "the input works after failed opens";
    in->CloseStream();
}

// A device that never delivers ends the read with an error within a bounded time, and closing
// the stream afterwards returns.
TEST(CaptureFaults, DeadDeviceEndsTheReadAndCloseReturns) {
    ScopedVirtualCapture devices("dead");
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    SetFormat(*in, 16, 2, 44100, 10);
    in->OpenStream();
    const auto start = Clock::now();
    EXPECT_EQ(MessageOf([&] { ReadAll(*in); }),
              "Capture device 'dead' has delivered no sound for 6 s");
    EXPECT_LT(Clock::now() - start, 20s) << "the wait is bounded";
    in->CloseStream();
    EXPECT_FALSE(in->Busy);
    in->OpenStream();
    in->CloseStream();
}

TEST(CaptureFile, DeliversTheDataBytesThenSilence) {
    const auto path = std::string(std::getenv("ZS_TEST_TMP")) + "/capture-16bit-stereo.wav";
    std::vector<std::uint8_t> data(30000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    {
        // A LIST chunk before the data, as many writers add.
        std::ofstream file(path, std::ios::binary);
        auto u32 = [&](std::uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](std::uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
        file.write("RIFF", 4);
        u32(4 + 24 + 14 + 8 + static_cast<std::uint32_t>(data.size()));
        file.write("WAVEfmt ", 8);
        u32(16);
        u16(1);
        u16(2);
        u32(22050);
        u32(22050 * 4);
        u16(4);
        u16(16);
        file.write("LIST", 4);
        u32(5);
        file.write("INFOx\0", 6);
        file.write("data", 4);
        u32(static_cast<std::uint32_t>(data.size()));
        file.write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
    }
    ScopedVirtualCapture devices("file:path=" + path + ",speed=0");
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    SetFormat(*in, 16, 2, 22050, 1);
    in->OpenStream();
    const auto bytes = ReadAll(*in);
    ASSERT_EQ(bytes.size(), 22050u * 4) << "one second in whole buffers of 100 ms";
    EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin()));
    EXPECT_TRUE(
        std::all_of(bytes.begin() + data.size(), bytes.end(), [](auto b) { return b == 0; }));
    in->CloseStream();
}

TEST(CaptureTone, HasItsFrequency) {
    ScopedVirtualCapture devices("tone:freq=1000,amp=0.8,speed=0");
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    SetFormat(*in, 16, 1, 44100, 1);
    in->OpenStream();
    const auto bytes = ReadAll(*in);
    in->CloseStream();
    EXPECT_NEAR(ToneFrequency(bytes, 1, 44100), 1000, 1);
}

// In real time at 44.1 kHz stereo, a reader that stalls for up to 250 ms at random points, or
// once for 2 s (a slow disk), loses nothing: the device keeps getting buffers while the filled
// ones wait.
TEST(CaptureStall, ShortStallsLoseNothing) {
    ScopedVirtualCapture devices("ramp");
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    SetFormat(*in, 16, 2, 44100, 4);
    in->OpenStream();
    std::mt19937 random(11);
    std::vector<int> stallsMs;
    auto bytes = ReadAll(*in, SIZE_MAX, [&](int i) {
        if (i == 3) {
            std::this_thread::sleep_for(2s);
        } else if (random() % 4 == 0) {
            stallsMs.push_back(static_cast<int>(random() % 251));
            std::this_thread::sleep_for(std::chrono::milliseconds(stallsMs.back()));
        }
        return 4 * std::uniform_int_distribution<std::int32_t>(250, 5000)(random);
    });
    in->CloseStream();
    auto report = AnalyseRamp(bytes, 16, 2);
    EXPECT_TRUE(report.wellFormed);
    EXPECT_EQ(report.repeats, 0u);
    EXPECT_EQ(report.skipped, 0u);
    EXPECT_EQ(in->LostFrames(), 0u);
    EXPECT_GT(stallsMs.size(), 5u);
    std::cout << "stalls: one of 2 s and " << stallsMs.size() << " of up to 250 ms over "
              << report.frames / 44100.0 << " s, lost frames " << in->LostFrames() << "\n";
}

// At twice real time and 11025 Hz mono, a reader held up until 22 s of sound wait for it (a
// network share, a USB stick) loses nothing: the waiting room holds 30 s. Once it has caught up,
// a stall until 32 s wait overruns it; the frames dropped are counted, and exactly that many are
// missing from the pattern (its period of 65536 frames is 5.9 s here, longer than the loss).
TEST(CaptureStall, UpToThirtySecondsLoseNothingALongerOneIsCounted) {
    ScopedVirtualCapture devices("ramp:speed=2");
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    SetFormat(*in, 16, 1, 11025, 60);
    in->OpenStream();
    constexpr double speed = 2;
    constexpr std::int64_t secondBytes = 2 * 11025;
    // The device runs from the first read at its own pace; a slow reader (a sanitizer, a busy
    // machine) already has sound waiting, so the stall lasts until the wait reaches `seconds`.
    std::chrono::steady_clock::time_point firstRead;
    const auto stallUntilWaiting = [&](double seconds) {
        const std::chrono::duration<double> running = std::chrono::steady_clock::now() - firstRead;
        const double waiting =
            running.count() * speed - static_cast<double>(in->Position) / secondBytes;
        std::this_thread::sleep_for(
            std::chrono::duration<double>(std::max(0.0, seconds - waiting) / speed));
    };
    std::optional<std::uint64_t> lostAfterFirstStall;
    const auto bytes = ReadAll(*in, SIZE_MAX, [&](int i) {
        if (i == 0) {
            firstRead = std::chrono::steady_clock::now();
        } else if (i == 5) {
            stallUntilWaiting(22);
        } else if (!lostAfterFirstStall && in->Position >= 24 * secondBytes) {
            lostAfterFirstStall = in->LostFrames();
            stallUntilWaiting(32);
        }
        return 16384;
    });
    in->CloseStream();
    ASSERT_TRUE(lostAfterFirstStall.has_value());
    EXPECT_EQ(*lostAfterFirstStall, 0u);
    const auto report = AnalyseRamp(bytes, 16, 1);
    EXPECT_TRUE(report.wellFormed);
    EXPECT_EQ(report.repeats, 0u);
    EXPECT_GT(in->LostFrames(), 0u);
    EXPECT_EQ(report.skipped, in->LostFrames()) << "every lost frame is counted, none hidden";
    std::cout << "stall until 32 s of sound waited: lost " << in->LostFrames() << " frames ("
              << in->LostFrames() / 11025.0 << " s)\n";
}

// An output that keeps what it reads, as the writers do: 16384 bytes per block on its worker.
class TKeepingOutput : public TAuOutput {
  public:
    explicit TKeepingOutput(TComponent* owner) : TAuOutput(owner) {
        OnDone = [this](TComponent*) { ++dones; };
        OnThreadException = [this](TComponent*) { errors.push_back(ExceptionMessage); };
    }
    ~TKeepingOutput() override { Shutdown(); }
    void PrepareOutput() override { Input()->OpenStream(); }
    bool OutputBlock(bool Abort) override {
        if (Abort) {
            return false;
        }
        if (!CanOutput) {
            return true;
        }
        std::uint8_t block[16384];
        const auto n = Input()->CopyBytes(block, sizeof block);
        kept.insert(kept.end(), block, block + n);
        ++blocks;
        return n > 0;
    }
    void FinishOutput() override { Input()->CloseStream(); }

    std::vector<std::uint8_t> kept;
    std::atomic<int> blocks{0};
    int dones = 0;
    std::vector<std::string> errors;
};

// The input opened on the main thread, read and closed on an output's worker, the device
// filling buffers on its own thread: a recording to its end, then one stopped mid-way.
TEST(CapturePipeline, RecordsOnTheWorkerAndStopsOnRequest) {
    ScopedVirtualCapture devices("ramp:speed=4;dead");
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    auto* out = new TKeepingOutput(&owner);
    out->ConnectInput(in);
    SetFormat(*in, 16, 2, 44100, 1);
    out->Run();
    ASSERT_TRUE(PumpUntil([&] { return out->dones == 1; }));
    EXPECT_TRUE(out->errors.empty());
    EXPECT_FALSE(in->Busy);
    EXPECT_EQ(out->kept.size(), 11u * 16384);
    const auto report = AnalyseRamp(out->kept, 16, 2);
    EXPECT_TRUE(report.wellFormed);
    EXPECT_EQ(report.repeats, 0u);
    EXPECT_EQ(report.skipped, in->LostFrames()) << "a late worker may lose frames, never hide it";
    EXPECT_EQ(out->Progress(), 102) << "the last whole buffer overshoots the length";

    // Endless (negative RecTime) until stopped.
    out->kept.clear();
    in->SetRecTime(-1);
    out->Run();
    ASSERT_TRUE(PumpUntil([&] { return out->blocks > 20; }));
    out->Stop();
    ASSERT_TRUE(PumpUntil([&] { return out->dones == 2; }));
    EXPECT_TRUE(out->errors.empty());
    EXPECT_FALSE(in->Busy);

    // A dead device fails the run with the reason, and the run still ends.
    in->SetRecTime(1);
    in->SetBaseChannel(1);
    out->Run();
    ASSERT_TRUE(PumpUntil([&] { return out->dones == 3; }));
    EXPECT_EQ(out->errors,
              std::vector<std::string>{"Capture device 'dead' has delivered no sound for 6 s"});
    EXPECT_FALSE(in->Busy);
}

} // namespace
