// The sound-card input on the ALSA backend, through real libasound without sound hardware: a
// capture PCM defined in tests/fixtures/capture/filecap.conf that plays back a raw file, and a
// PulseAudio server started by the test, reached through ALSA "default".
#include "AuSoundCard.h"
#include "capture_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

int DeviceNumber(const std::string& name) {
    for (int i = 0; i < waveInGetNumDevs(); ++i) {
        if (waveInGetDevName(i) == name) {
            return i;
        }
    }
    return -1;
}

// The raw file the zs_filecap PCM reads: a 16-bit stereo counting pattern, longer than any
// capture here (past its end the plugin would repeat stale data). Cases may run side by side,
// so it is written under another name and renamed into place.
std::vector<std::uint8_t> WriteCaptureFile() {
    const auto bytes = Ramp(300000, 16, 2);
    const fs::path dir = std::getenv("ZS_TEST_TMP");
    const auto temporary = dir / ("capture-filecap.raw." + std::to_string(getpid()));
    std::ofstream(temporary, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    fs::rename(temporary, dir / "capture-filecap.raw");
    return bytes;
}

struct FormatCase {
    int bits, channels, rate;
};

class CaptureAlsaFile : public testing::TestWithParam<FormatCase> {};

TEST_P(CaptureAlsaFile, HandsOutTheFileByteForByte) {
    const auto [bits, channels, rate] = GetParam();
    const auto file = WriteCaptureFile();
    // Listed only once its file exists: the PCM is tried when the devices are read.
    ScopedVirtualCapture devices(std::nullopt, TDeviceScan::All);
    const int number = DeviceNumber("zs_filecap");
    ASSERT_GE(number, 0) << "the test PCM is not listed; is ALSA_CONFIG_PATH set?";
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    in->SetBaseChannel(number);
    SetFormat(*in, bits, channels, rate, 1);
    in->OpenStream();
    const auto bytes = ReadAll(*in);
    in->CloseStream();
    const std::size_t length = bits / 8 * channels * rate;
    ASSERT_GE(bytes.size(), length);
    EXPECT_LT(bytes.size(), length + 16384);
    ASSERT_LE(bytes.size(), file.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.begin()))
        << "captured bytes differ from the file";
    EXPECT_EQ(in->LostFrames(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, CaptureAlsaFile,
                         testing::Values(FormatCase{16, 2, 44100}, FormatCase{8, 1, 11025}),
                         [](const auto& info) {
                             return std::to_string(info.param.bits) + "bit_" +
                                    std::to_string(info.param.channels) + "ch_" +
                                    std::to_string(info.param.rate);
                         });

// A PulseAudio server of the test's own, with a 1 kHz tone playing into a null sink whose
// monitor is the only source. Its runtime folder is private, so tests running beside this one
// never see it.
class PulseServer {
  public:
    PulseServer() {
        if (access("/usr/bin/pulseaudio", X_OK) != 0) {
            return;
        }
        dir_ = fs::path(std::getenv("ZS_TEST_TMP")) / ("pulse-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "run");
        fs::permissions(dir_ / "run", fs::perms::owner_all);
        const auto socket = (dir_ / "native").string();
        std::vector<std::string> args = {"pulseaudio",
                                         "-n",
                                         "--daemonize=no",
                                         "--exit-idle-time=-1",
                                         "--disallow-exit",
                                         "--log-target=file:" + (dir_ / "pulse.log").string(),
                                         "-L",
                                         "module-native-protocol-unix auth-anonymous=1 socket=" +
                                             socket,
                                         "-L",
                                         "module-null-sink sink_name=nullsink rate=44100",
                                         "-L",
                                         "module-sine sink=nullsink frequency=1000"};
        std::vector<std::string> env = {
            "HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
            "PULSE_RUNTIME_PATH=" + (dir_ / "run/pulse").string(),
            "PULSE_STATE_PATH=" + (dir_ / "state").string(), "PATH=/usr/bin:/bin"};
        std::vector<char*> argv;
        std::vector<char*> envp;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, "/usr/bin/pulseaudio", nullptr, nullptr, argv.data(), envp.data()) !=
            0) {
            pid_ = 0;
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!fs::exists(socket) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        if (fs::exists(socket)) {
            setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
            ready_ = true;
        }
    }
    ~PulseServer() {
        unsetenv("PULSE_SERVER");
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) {
            fs::remove_all(dir_);
        }
    }
    bool Ready() const { return ready_; }

  private:
    fs::path dir_;
    pid_t pid_ = 0;
    bool ready_ = false;
};

TEST(CaptureAlsaServer, RecordsTheServersToneThroughDefault) {
    PulseServer server;
    if (!server.Ready()) {
        GTEST_SKIP() << "no PulseAudio server could be started";
    }
    ScopedVirtualCapture devices(std::nullopt, TDeviceScan::All);
    ASSERT_GE(waveInGetNumDevs(), 1);
    ASSERT_EQ(waveInGetDevName(0), "default") << "device 0 is the default capture PCM";
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    in->SetBaseChannel(0);
    SetFormat(*in, 16, 2, 44100, 2);
    in->OpenStream();
    const auto bytes = ReadAll(*in);
    in->CloseStream();
    ASSERT_GE(bytes.size(), 2u * 176400);
    // The server may start with a moment of silence: judge the last second.
    const std::vector<std::uint8_t> lastSecond(bytes.end() - 176400, bytes.end());
    EXPECT_NEAR(ToneFrequency(lastSecond, 2, 44100), 1000, 5);
}

} // namespace
