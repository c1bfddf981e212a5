#pragma once

// Shared by the tests of zeltosonaro-rec: running the program, scratch files, and the decoders
// that judge what it wrote.

#include "Tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace clitest {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A fresh folder for the running test inside the build's scratch folder.
inline std::string TestDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    const char* root = std::getenv("ZS_TEST_TMP");
    const fs::path dir = fs::path(root != nullptr ? root : "/tmp") / "cli" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

inline std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

inline int CountLines(const std::string& text) {
    int lines = 0;
    for (char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    return lines;
}

// How a program ended and what it printed.
struct TExit {
    int Code = -1;   // exit status, or -1 when it died by a signal
    int Signal = 0;  // the signal that ended it
    std::string Out; // stdout
    std::string Err; // stderr
};

// One run of a program (no shell), with stdout and stderr caught in files of `dir`. `env` adds
// to or replaces variables of this process's environment; ZS_VIRTUAL_CAPTURE is passed only
// when given there.
class TProcess {
  public:
    TProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const std::string& dir)
        : out_(dir + "/stdout.txt"), err_(dir + "/stderr.txt") {
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = name == "ZS_VIRTUAL_CAPTURE";
            for (const std::string& mine : env) {
                replaced = replaced || mine.substr(0, mine.find('=')) == name;
            }
            if (!replaced) {
                environment.push_back(entry);
            }
        }
        environment.insert(environment.end(), env.begin(), env.end());
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : environment) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0) << "cannot start " << args[0];
        if (rc != 0) {
            pid_ = -1;
        }
    }
    ~TProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    void Signal(int signal) const {
        if (pid_ > 0) {
            kill(pid_, signal);
        }
    }
    std::string ErrSoFar() const { return ReadText(err_); }
    pid_t Pid() const { return pid_; }

    // Waits for the end; a program still running after `limit` is killed and the test fails.
    TExit Wait(std::chrono::seconds limit = 120s) {
        TExit result;
        if (pid_ <= 0) {
            return result;
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the program did not end within " << limit.count() << " s";
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        pid_ = -1;
        if (WIFEXITED(status)) {
            result.Code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.Signal = WTERMSIG(status);
        }
        result.Out = ReadText(out_);
        result.Err = ReadText(err_);
        return result;
    }

  private:
    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
};

// Local time is UTC while it exists, so that times of day come out the same everywhere.
class TUtcZone {
  public:
    TUtcZone() {
        const char* tz = std::getenv("TZ");
        saved_ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~TUtcZone() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    TUtcZone(const TUtcZone&) = delete;
    TUtcZone& operator=(const TUtcZone&) = delete;

  private:
    std::optional<std::string> saved_;
};

// Runs zeltosonaro-rec to its end.
inline TExit Rec(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& dir) {
    std::vector<std::string> all{ZS_REC_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    return TProcess(all, env, dir).Wait();
}

// What ffprobe says of the first audio stream.
inline std::map<std::string, std::string> ProbeStream(const std::string& path) {
    return Probe(path, "stream=codec_name,sample_rate,channels,duration");
}

// Channel 0 of a file decoded by a real decoder into 16-bit samples: sox for WAV files,
// mpg123 for MP3, ffmpeg for FLAC and Opus.
inline std::vector<std::int16_t> DecodeFirstChannel(const std::string& path,
                                                    const std::string& dir) {
    const std::string raw = dir + "/decoded.raw";
    fs::remove(raw);
    const std::string extension = fs::path(path).extension().string();
    bool ok = false;
    if (extension == ".mp3") {
        ok = RunTool({"mpg123", "-q", "-m", "-e", "s16", "-w", raw + ".wav", path}) == 0 &&
             RunTool({"sox", raw + ".wav", "-t", "raw", "-e", "signed-integer", "-b", "16", "-L",
                      raw}) == 0;
    } else if (extension == ".flac" || extension == ".opus") {
        ok = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-af", "pan=mono|c0=c0",
                      "-f", "s16le", raw}) == 0;
    } else {
        ok = RunTool({"sox", path, "-t", "raw", "-e", "signed-integer", "-b", "16", "-L", raw,
                      "remix", "1"}) == 0;
    }
    EXPECT_TRUE(ok) << "the decoder refused " << path;
    const Bytes bytes = ReadFile(raw);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return samples;
}

// The frequency of a tone from its rising zero crossings, between samples `from` and `to`.
inline double ToneFrequency(const std::vector<std::int16_t>& samples, int rate, std::size_t from,
                            std::size_t to) {
    to = std::min(to, samples.size());
    int crossings = 0;
    std::size_t first = 0;
    std::size_t last = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (crossings++ == 0) {
                first = i;
            }
            last = i;
        }
    }
    return crossings < 2 ? 0 : (crossings - 1) * static_cast<double>(rate) / (last - first);
}

} // namespace clitest
