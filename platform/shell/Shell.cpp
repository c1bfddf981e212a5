/*
 * Starts programs straight from an argument vector and finds the temporary folder. ShellOpen
 * builds an xdg-open command and hands it to the launcher that was set, or else to Launch. Launch
 * spawns the child, waits a limited time for it to end, and puts one still running in a
 * process-wide list that the next Launch sweeps. Neither the list nor the launcher has a lock.
 */
#include "Shell.h"

#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

TShellLauncher& Launcher() {
    static TShellLauncher launcher;
    return launcher;
}

std::vector<pid_t>& Children() {
    static std::vector<pid_t> children;
    return children;
}

void ReapEnded() {
    auto& children = Children();
    // With WNOHANG, 0 means the child still runs and stays listed; its pid (now reaped) or -1
    // (nothing to wait for) drops it.
    std::erase_if(children, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Waits up to waitMs for the child to end, without polling in steps. False when it still runs
// (or the system cannot watch it).
bool WaitForEnd(pid_t pid, int waitMs, int& status) {
    const int watch = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (watch < 0) {
        return false;
    }
    // A pidfd turns readable when its process ends, so a waitMs of 0 just checks once.
    pollfd fd{watch, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&fd, 1, waitMs);
    } while (ready < 0 && errno == EINTR);
    ::close(watch);
    // After a time-out waitpid is skipped, as it would block until the child ends.
    return ready > 0 && ::waitpid(pid, &status, 0) == pid;
}

// Whether the program ended well.
TOutcome<> DescribeEnd(const std::string& program, int status) {
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) {
            return {};
        }
        return Failed(program + " ended with status " + std::to_string(WEXITSTATUS(status)));
    }
    return Failed(program + " was ended by signal " + std::to_string(WTERMSIG(status)));
}

} // namespace

TOutcome<> ShellOpen(const std::string& target, int waitMs) {
    // A target that begins with "-" would be read as an option of the handler.
    const std::vector<std::string> argv{"xdg-open",
                                        target.starts_with('-') ? "./" + target : target};
    const auto& launcher = Launcher();
    return launcher ? launcher(argv) : Launch(argv, waitMs);
}

void SetShellLauncher(TShellLauncher launcher) {
    Launcher() = std::move(launcher);
}

TOutcome<> Launch(const std::vector<std::string>& argv, int waitMs) {
    ReapEnded();
    if (argv.empty()) {
        return Failed("No program was named");
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        // The pointers borrow from argv, which outlives the spawn call.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (const int error = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
        error != 0) {
        return Failed(argv[0] + " could not be started: " + std::strerror(error));
    }
    int status = 0;
    if (WaitForEnd(pid, waitMs, status)) {
        return DescribeEnd(argv[0], status);
    }
    // Without this entry an ended child would stay a zombie.
    Children().push_back(pid);
    return {};
}

std::string TempFolder() {
    std::string folder;
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && IsFolder(tmpdir)) {
        folder = tmpdir;
    } else if (IsFolder("/tmp")) {
        folder = "/tmp";
    } else {
        return {};
    }
    // Callers can append a file name directly: "/var/tmp" becomes "/var/tmp/".
    if (!folder.ends_with('/')) {
        folder += '/';
    }
    return folder;
}
