// zeltosonaro-rec: the recorder for terminals and scripts. The same sound-card input and writers
// as the window, driven from a main loop of its own.

#include "Application.h"
#include "CommandLine.h"
#include "Devices.h"
#include "FixedFileInfo.h"
#include "Recorder.h"
#include "SignalPipe.h"

#include <csignal>
#include <cstdio>

namespace {

// Our version note, read from our own executable as the window reads its caption's.
std::string ProgramVersion() {
    return FileVersionText(ProgramFileName());
}

} // namespace

int main(int argc, char* argv[]) {
    // Scripts may signal as soon as the program starts; until the recording takes them over (a
    // few tens of milliseconds of loading libraries and opening devices) they wait. First of
    // all, so that the tests may take an ignored SIGXFSZ as the sign that they are held.
    TSignalPipe::Hold({SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2});
    // A sound-server client sizes a shared-memory file that a small file-size limit (ulimit -f)
    // refuses with SIGXFSZ, which would end the program without a word. Ignored, the call fails
    // instead, and so does a write past the limit, which the writer reports.
    std::signal(SIGXFSZ, SIG_IGN);
    // A reader that closes its end of the pipe fails the next write (EPIPE), which ends the
    // recording in order, instead of killing the program.
    std::signal(SIGPIPE, SIG_IGN);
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
        return ListDevices();
    }
    return Record(options);
}
