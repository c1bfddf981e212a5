// zeltosonaro-rec: the recorder for terminals and scripts. The same sound-card input and writers
// as the window, driven from a main loop of its own.

#include "CommandLine.h"
#include "Devices.h"
#include "FixedFileInfo.h"
#include "Recorder.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

// The device list is read while the program starts, before main, and a sound-server client then
// sizes a shared-memory file that a small file-size limit (ulimit -f) refuses with SIGXFSZ,
// which would end the program without a word. Ignored, the call fails instead, and so does a
// write past the limit, which the writer reports. Runs before every ordinary initializer.
__attribute__((constructor(101))) void IgnoreFileSizeSignal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

// Our version note, read from our own executable as the window reads its caption's.
std::string ProgramVersion() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return FileVersionText(error ? std::string() : self.string());
}

} // namespace

int main(int argc, char* argv[]) {
    TRecOptions options;
    try {
        options = ParseCommandLine(argc, argv);
    } catch (const TUsageError& e) {
        std::fprintf(stderr, "zeltosonaro-rec: %s\n", e.what());
        return exitBadUsage;
    }
    if (options.Help) {
        std::fputs(UsageText().c_str(), stdout);
        return exitRecorded;
    }
    if (options.Version) {
        std::printf("zeltosonaro-rec %s\n", ProgramVersion().c_str());
        return exitRecorded;
    }
    if (options.ListDevices) {
        std::fputs(DeviceListText().c_str(), stdout);
        return exitRecorded;
    }
    return Record(options);
}
