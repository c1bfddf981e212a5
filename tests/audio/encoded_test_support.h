#pragma once

// Helpers for the FLAC and Opus writer tests: runs, tools, and recordings killed mid-run.

#include "KeyValues.h"
#include "mp3_test_support.h"

#include <csignal>
#include <functional>
#include <map>
#include <thread>

namespace enctest {

using namespace mp3test;
using namespace std::chrono_literals;

// Runs the writer to its OnDone and gives the run's events: "exception:<message>", "done".
inline std::vector<std::string> RunToEnd(TAuOutput& out) {
    std::vector<std::string> events;
    out.OnDone = [&events](TComponent*) { events.push_back("done"); };
    out.OnThreadException = [&events, &out](TComponent*) {
        events.push_back("exception:" + out.ExceptionMessage);
    };
    out.Run();
    EXPECT_TRUE(PumpUntil([&] { return !events.empty() && events.back() == "done"; }))
        << "the run did not end";
    out.OnDone = nullptr;
    out.OnThreadException = nullptr;
    return events;
}

// ffprobe's key=value lines: `entries` such as "stream=codec_name" or "format_tags".
inline std::map<std::string, std::string> Probe(const std::string& path,
                                                const std::string& entries) {
    return KeyValues(RunTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                              entries, "-of", "default=nw=1", path}));
}

inline Decoded DecodeWithFfmpeg(const std::string& path, int channels) {
    return ToSamples(RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "s16le",
                              "-acodec", "pcm_s16le", "-"}),
                     channels);
}

// The exit status of a program run with an argument vector, its output thrown away.
inline int ExitStatus(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << args[0];
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

// Records with the writer `make` gives in a child process until it has handed the writer at
// least `seconds` of sound, then kills it (SIGKILL). Gives the frames handed out before the kill.
inline std::int64_t RecordAndKill(const std::string& path, int channels, double seconds,
                                  const std::function<TAuFileOut*(TComponent*)>& make) {
    int report[2];
    if (::pipe(report) != 0) {
        ADD_FAILURE() << "pipe failed";
        return 0;
    }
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
