#pragma once

// Helpers for the FLAC and Opus writer tests: cases, decoders, and recordings killed mid-run.

#include "mp3_test_support.h"

#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

namespace enctest {

using namespace mp3test;
using namespace std::chrono_literals;

// An input format, and the most bytes one read hands out.
struct TPcmCase {
    const char* name;
    int rate, channels, bits;
    std::int32_t maxBlock;
};

inline void PrintTo(const TPcmCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr std::int32_t kWhole = 1 << 30;

inline Decoded DecodeWithFfmpeg(const std::string& path, int channels) {
    return ToSamples(ToolOutput({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "s16le",
                                 "-acodec", "pcm_s16le", "-"}),
                     channels);
}

// What the flac tool decodes, as little-endian samples at the file's width (8-bit unsigned).
inline std::string DecodeWithFlac(const std::string& path) {
    return ToolOutput(
        {"flac", "-d", "-s", "-c", "--force-raw-format", "--endian=little", "--sign=signed", path});
}

// What opusdec decodes: 16-bit samples at 48 kHz.
inline Decoded DecodeWithOpusdec(const std::string& path, int channels) {
    return ToSamples(ToolOutput({"opusdec", "--quiet", "--rate", "48000", path, "-"}), channels);
}

// An endless 16-bit tone of 1000 Hz (and 1500 Hz on the right), a few times faster than real
// time, that tells a pipe how many frames it has handed out.
class TReportingTone : public TAuInput {
  public:
    TReportingTone(TComponent* owner, int channels, int reportFd)
        : TAuInput(owner), channels_(channels), fd_(reportFd) {}
    ~TReportingTone() override { RemoveFromOwner(); }
    int GetBitsPerSample() override { return 16; }
    int GetChannels() override { return channels_; }
    int GetSampleRate() override { return 44100; }
    void OpenStream() override {
        Size = -1;
        Busy = true;
    }
    void CloseStream() override { Busy = false; }
    void ReadData(std::uint8_t*& Buffer, std::int32_t& Bytes) override {
        constexpr int frames = 4096; // 93 ms of sound every 5 ms
        std::this_thread::sleep_for(5ms);
        chunk_.clear();
        for (int i = 0; i < frames; ++i) {
            for (int c = 0; c < channels_; ++c) {
                const double hertz = c == 0 ? 1000 : 1500;
                const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(
                    16000 * std::sin(2 * M_PI * hertz * static_cast<double>(frame_ + i) / 44100))));
                chunk_.push_back(static_cast<std::uint8_t>(s & 0xFF));
                chunk_.push_back(static_cast<std::uint8_t>(s >> 8));
            }
        }
        frame_ += frames;
        Buffer = chunk_.data();
        Bytes = static_cast<std::int32_t>(chunk_.size());
        (void)!::write(fd_, &frame_, sizeof frame_);
    }

  private:
    int channels_;
    int fd_;
    std::int64_t frame_ = 0;
    std::vector<std::uint8_t> chunk_;
};

inline int ThreadsOfThisProcess() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::stoi(line.substr(8));
        }
    }
    return 1;
}

// A run's done notice comes from a thread that frees itself, and it may still be ending after its
// writer is gone. The thread sanitizer stops a forked child that starts threads when its parent
// had more than one, so a fork waits until only this thread (and the sanitizer's own) are left.
inline void WaitForTheOtherThreadsToEnd() {
#ifdef __SANITIZE_THREAD__
    constexpr int resting = 2;
#else
    constexpr int resting = 1;
#endif
    for (int i = 0; i < 500 && ThreadsOfThisProcess() > resting; ++i) {
        std::this_thread::sleep_for(10ms);
    }
}

// Records with the writer `make` gives in a child process until it has handed the writer at
// least `seconds` of sound, then kills it (SIGKILL). Gives the frames handed out before the kill.
inline std::int64_t RecordAndKill(const std::string& path, int channels, double seconds,
                                  const std::function<TAuFileOut*(TComponent*)>& make) {
    int report[2];
    if (::pipe(report) != 0) {
        ADD_FAILURE() << "pipe failed";
        return 0;
    }
    WaitForTheOtherThreadsToEnd();
    const pid_t child = fork();
    if (child == 0) {
        ::close(report[0]);
        TComponent owner(nullptr);
        auto* input = new TReportingTone(&owner, channels, report[1]);
        TAuFileOut* out = make(&owner);
        out->SetFileName(path);
        out->ConnectInput(input);
        out->Run();
        for (;;) {
            pause();
        }
    }
    ::close(report[1]);
    std::int64_t frames = 0;
    const auto wanted = static_cast<std::int64_t>(seconds * 44100);
    while (frames < wanted) {
        std::int64_t value = 0;
        if (::read(report[0], &value, sizeof value) != static_cast<ssize_t>(sizeof value)) {
            break;
        }
        frames = value;
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ::close(report[0]);
    EXPECT_GE(frames, wanted) << "the child did not record";
    return frames;
}

} // namespace enctest
