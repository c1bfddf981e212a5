// The two real backends, ALSA and the sound server, against a PulseAudio server the test starts:
// a stop in the middle of a device buffer keeps what was captured up to it, and a reader that
// stalls loses frames that are counted exactly. ALSA reaches the server through its pulse plugin
// (tests/fixtures/capture/pulse-through-alsa.conf), with the server-side list turned off.
#include "AuSoundCard.h"
#include "AuWave.h"
#include "PulseServer.h"
#include "PumpUntil.h"
#include "Tools.h"
#include "capture_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

enum class TBackend { Alsa, Pulse };

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::string Scratch(const std::string& name) {
    return (fs::path(std::getenv("ZS_TEST_TMP")) / (name + "-" + std::to_string(getpid())))
        .string();
}

// Feeds a source of the test's server through a pipe (module-pipe-source): 44.1 kHz 16-bit
// stereo frames counting up from 1, low half left and high half right, so that a gap tells
// exactly how many frames are missing. The pipe source passes on what it gets as it gets it, so
// the pipe is fed at `speed` times real time, 10 ms at a time.
class TCountingPipe {
  public:
    TCountingPipe(const std::string& fifo, int speed)
        : thread_([this, fifo, speed] { Feed(fifo, speed); }) {}
    ~TCountingPipe() {
        stop_ = true;
        thread_.join();
    }
    TCountingPipe(const TCountingPipe&) = delete;
    TCountingPipe& operator=(const TCountingPipe&) = delete;

  private:
    void Feed(const std::string& fifo, int speed) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) {
            return;
        }
        constexpr std::uint32_t chunkFrames = 441; // 10 ms
        std::vector<std::uint16_t> chunk(2 * chunkFrames);
        std::uint32_t next = 1;
        std::size_t pending = 0; // bytes of the chunk not yet written
        auto due = std::chrono::steady_clock::now();
        while (!stop_) {
            if (pending == 0) {
                for (std::uint32_t i = 0; i < chunkFrames; ++i, ++next) {
                    chunk[2 * i] = static_cast<std::uint16_t>(next & 0xFFFF);
                    chunk[2 * i + 1] = static_cast<std::uint16_t>(next >> 16);
                }
                pending = chunk.size() * 2;
            }
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.data());
            const ssize_t written = ::write(fd, bytes + chunk.size() * 2 - pending, pending);
            if (written > 0) {
                pending -= static_cast<std::size_t>(written);
            }
            if (pending > 0) {
                std::this_thread::sleep_for(2ms); // the pipe is full
                continue;
            }
            due += std::chrono::microseconds(10000 / speed);
            std::this_thread::sleep_until(due);
        }
        ::close(fd);
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The counted frames of a capture: how many, and how many are missing between them.
struct CountReport {
    std::uint64_t frames = 0;
    std::uint64_t missing = 0;
    std::uint64_t backwards = 0; // frames that did not count up
    std::uint64_t silent = 0;    // frames before the count reached the source
};

CountReport AnalyseCount(const std::vector<std::uint8_t>& bytes) {
    CountReport report;
    std::uint32_t last = 0;
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        const std::uint32_t value = (bytes[at] | bytes[at + 1] << 8) |
                                    static_cast<std::uint32_t>(bytes[at + 2] | bytes[at + 3] << 8)
                                        << 16;
        ++report.frames;
        if (value == 0 && last == 0) {
            ++report.silent;
        } else if (last != 0 && value <= last) {
            ++report.backwards;
        } else if (last != 0) {
            report.missing += value - last - 1;
        }
        last = std::max(last, value);
    }
    return report;
}

class CaptureBackends : public testing::TestWithParam<TBackend> {
  protected:
    void SetUp() override {
        if (!PulseServer::Installed()) {
            GTEST_SKIP() << PulseServer::SkipReason();
        }
        fifo_ = Scratch("counting.fifo");
        fs::remove(fifo_);
        server_ = std::make_unique<PulseServer>(
            std::vector<std::string>{"module-pipe-source source_name=counting file=" + fifo_ +
                                     " format=s16le rate=44100 channels=2"});
        ASSERT_TRUE(server_->Ready()) << "the test's PulseAudio server did not start";
        feeder_ = std::make_unique<TCountingPipe>(fifo_, FeedSpeed());
        if (GetParam() == TBackend::Alsa) {
            // ALSA's pulse plugin is told the server in its own configuration; the sound-server
            // backend finds none, so the ALSA devices are listed.
            setenv("ZS_TEST_PULSE_SERVER", std::getenv("PULSE_SERVER"), 1);
            alsa_.emplace(std::string(std::getenv("ZS_TEST_FIXTURES")) +
                          "/capture/pulse-through-alsa.conf");
        } else {
            RefreshInputDevices(TDeviceScan::All);
        }
    }
    // How fast the counting source runs: real time unless a test needs sound to pile up.
    virtual int FeedSpeed() const { return 1; }
    void TearDown() override {
        alsa_.reset();
        feeder_.reset();
        server_.reset();
        fs::remove(fifo_);
        RefreshInputDevices(TDeviceScan::All);
    }

    // The device that records a source of the test's server on this backend: the ALSA PCM of
    // the test's configuration, or the server's source itself.
    int Device(const std::string& alsaPcm, const std::string& source) const {
        const std::string name = GetParam() == TBackend::Alsa ? alsaPcm : source;
        const int number = waveInFindDevice(name);
        EXPECT_GE(number, 0) << name << " is not listed";
        return number;
    }

    std::string fifo_;
    std::unique_ptr<PulseServer> server_;
    std::unique_ptr<TCountingPipe> feeder_;
    std::optional<ScopedAlsaConfig> alsa_;
};

// A stop once a few device buffers have been handed over: the part of a buffer recorded by then
// is in the file, and the count runs on to its end without a gap. The server sends sound in
// pieces of its own size, so a stop can happen to fall between two buffers; of a few stops, one
// lands inside a buffer.
TEST_P(CaptureBackends, AStopMidBufferKeepsWhatWasCapturedUpToIt) {
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    auto* out = new TWaveOut(&owner);
    const std::string path = Scratch("stopped.wav");
    out->ConnectInput(in);
    out->SetFileName(path);
    int dones = 0;
    std::vector<std::string> errors;
    out->OnDone = [&](TComponent*) { ++dones; };
    out->OnThreadException = [&](TComponent*) { errors.push_back(out->ExceptionMessage); };
    in->SetBaseChannel(Device("zs_pulse_counting", "counting"));
    SetFormat(*in, 16, 2, 44100, 60);
    const std::int32_t buffer = TAudioIn::DeviceBufferBytes; // at 44.1 kHz 16-bit stereo
    bool midBuffer = false;
    for (int stop = 1; stop <= 5 && !midBuffer; ++stop) {
        SCOPED_TRACE("stop " + std::to_string(stop));
        out->Run();
        ASSERT_TRUE(PumpUntil([&] { return in->Position >= 3 * buffer; }, 60s));
        out->Stop();
        ASSERT_TRUE(PumpUntil([&] { return dones == stop; }, 60s));
        ASSERT_TRUE(errors.empty()) << errors.front();
        EXPECT_EQ(in->LostFrames(), 0u);

        const auto file = ReadFile(path);
        ASSERT_GE(file.size(), 44u);
        ASSERT_LE(Le32(file, 40), file.size() - 44);
        const std::vector<std::uint8_t> data(file.begin() + 44, file.begin() + 44 + Le32(file, 40));
        EXPECT_EQ(data.size(), static_cast<std::size_t>(in->Position))
            << "everything the input handed out is in the file";
        midBuffer = data.size() % buffer != 0;
        const CountReport report = AnalyseCount(data);
        EXPECT_EQ(report.missing, 0u);
        EXPECT_EQ(report.backwards, 0u);
        EXPECT_LT(report.silent, report.frames);
    }
    EXPECT_TRUE(midBuffer) << "no stop kept a partly filled buffer";
}

// At eight times real time, a reader that stalls for 6 s leaves 48 s of sound waiting, more than
// the device, the queue behind it and the sound server's 3 s for a slow reader hold: the rest is
// lost, and every frame missing from what it reads is counted, none more. (Through ALSA's pulse
// plugin nothing is lost: the plugin lets the server keep 4 MB, and what the server drops past
// that it never reports.)
class CaptureBackendStall : public CaptureBackends {
  protected:
    int FeedSpeed() const override { return 8; }
};

TEST_P(CaptureBackendStall, AStalledReaderLosesFramesAndCountsThemExactly) {
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    in->SetBaseChannel(Device("zs_pulse_counting", "counting"));
    SetFormat(*in, 16, 2, 44100, 60);
    in->OpenStream();
    const auto bytes = ReadAll(*in, SIZE_MAX, [](int i) {
        if (i == 4) {
            std::this_thread::sleep_for(6s);
        }
        return TAudioIn::DeviceBufferBytes;
    });
    in->CloseStream();
    const CountReport report = AnalyseCount(bytes);
    EXPECT_EQ(report.backwards, 0u);
    EXPECT_GT(in->LostFrames(), 0u) << "a 6 s stall lost nothing";
    EXPECT_EQ(report.missing, in->LostFrames()) << "every lost frame is counted, none hidden";
    std::cout << "stall of 6 s: lost " << in->LostFrames() << " frames (" << report.missing
              << " missing, " << report.silent << " silent at the start)\n";
}

std::string BackendName(const testing::TestParamInfo<TBackend>& info) {
    return info.param == TBackend::Alsa ? "Alsa" : "Pulse";
}

INSTANTIATE_TEST_SUITE_P(Backends, CaptureBackends,
                         testing::Values(TBackend::Alsa, TBackend::Pulse), BackendName);
INSTANTIATE_TEST_SUITE_P(Backends, CaptureBackendStall, testing::Values(TBackend::Pulse),
                         BackendName);

} // namespace
