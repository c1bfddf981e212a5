#include "Shell.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>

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
    std::erase_if(children, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

bool ShellOpen(const std::string& target, const std::string& parameters) {
    // A target that begins with "-" would be read as an option of the handler.
    std::vector<std::string> argv{"xdg-open", target.starts_with('-') ? "./" + target : target};
    for (auto& parameter : SplitParameters(parameters)) {
        argv.push_back(std::move(parameter));
    }
    const auto& launcher = Launcher();
    return launcher ? launcher(argv) : SpawnDetached(argv);
}

void SetShellLauncher(TShellLauncher launcher) {
    Launcher() = std::move(launcher);
}

bool SpawnDetached(const std::vector<std::string>& argv) {
    ReapEnded();
    if (argv.empty()) {
        return false;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        return false;
    }
    Children().push_back(pid);
    return true;
}

std::vector<std::string> SplitParameters(const std::string& text) {
    std::vector<std::string> result;
    std::string current;
    bool inWord = false;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord) {
                result.push_back(std::move(current));
                current.clear();
                inWord = false;
            }
        } else {
            current += c;
            inWord = true;
        }
    }
    if (inWord) {
        result.push_back(std::move(current));
    }
    return result;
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
    if (!folder.ends_with('/')) {
        folder += '/';
    }
    return folder;
}
