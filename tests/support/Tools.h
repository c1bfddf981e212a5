#pragma once

// Files read whole, and the outside programs (decoders, ffprobe, sox) that judge what we write.

#include "KeyValues.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
    const std::string text = ReadText(path);
    return {text.begin(), text.end()};
}

// Runs a program with an argument vector (no shell) and input from /dev/null; what it prints goes
// to `out` when given, else nowhere. Answers its exit status, or -1 when it could not be started
// or did not exit by itself.
inline int RunTool(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string printed;
    if (spawned == 0) {
        char buffer[65536];
        ssize_t n = 0;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
            printed.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(pipeFds[0]);
    if (spawned != 0) {
        return -1;
    }
    if (out != nullptr) {
        *out = std::move(printed);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// What a program printed; fails the test when it could not run or exited with an error.
inline std::string ToolOutput(const std::vector<std::string>& args) {
    std::string out;
    EXPECT_EQ(RunTool(args, &out), 0) << args[0] << " failed";
    return out;
}

// ffprobe's key=value lines for the first audio stream, or for the file's tags (`entries` as
// -show_entries takes them).
inline std::map<std::string, std::string> Probe(const std::string& path,
                                                const std::string& entries) {
    return KeyValues(ToolOutput({"ffprobe", "-v", "error", "-select_streams", "a:0",
                                 "-show_entries", entries, "-of", "default=nw=1", path}));
}

// Lets files of this process grow to `bytes` only; writes past it fail with EFBIG (the file
// stream keeps SIGXFSZ from killing the process).
class TFileSizeLimit {
  public:
    explicit TFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

  private:
    rlimit saved_{};
};
