#include "SignalPipe.h"

#include "Exception.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// The pipe each signal is written to, plus one: 0 while no instance has installed it.
std::array<std::atomic<int>, NSIG> handlerPipes{};
// Signals that came while held and no instance had installed them, to be passed on.
std::array<std::atomic<int>, NSIG> heldSignals{};

// Runs on whichever thread the signal lands: only async-signal-safe calls.
void OnSignal(int signal) {
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signal);
    const int pipe = handlerPipes[static_cast<std::size_t>(signal)].load() - 1;
    if (pipe >= 0) {
        // A full pipe already holds signals enough; the owners act on the first few.
        [[maybe_unused]] const ssize_t written = write(pipe, &byte, 1);
    } else {
        heldSignals[static_cast<std::size_t>(signal)].fetch_add(1);
    }
    errno = savedErrno;
}

void SetDisposition(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

} // namespace

TSignalPipe::TSignalPipe(std::initializer_list<int> signals, const char* purpose)
    : signals_(signals) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw Exception(std::string("Cannot set up ") + purpose + ": " + SystemReason(errno));
    }
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
    // The handler must never block on a full pipe.
    fcntl(writeEnd_, F_SETFL, O_NONBLOCK);
    for (const int signal : signals_) {
        handlerPipes[static_cast<std::size_t>(signal)] = writeEnd_ + 1;
        SetDisposition(signal, OnSignal);
        const auto byte = static_cast<unsigned char>(signal);
        for (int held = heldSignals[static_cast<std::size_t>(signal)].exchange(0); held > 0;
             --held) {
            [[maybe_unused]] const ssize_t written = write(writeEnd_, &byte, 1);
        }
    }
}

void TSignalPipe::Hold(std::initializer_list<int> signals) {
    for (const int signal : signals) {
        SetDisposition(signal, OnSignal);
    }
}

TSignalPipe::~TSignalPipe() {
    Restore();
    close(readEnd_);
    close(writeEnd_);
}

void TSignalPipe::Restore() {
    for (const int signal : signals_) {
        SetDisposition(signal, SIG_DFL);
        handlerPipes[static_cast<std::size_t>(signal)] = 0;
    }
    signals_.clear();
}

void TSignalPipe::Quit() {
    Restore();
    fcntl(writeEnd_, F_SETFL, 0);
    [[maybe_unused]] const ssize_t written = write(writeEnd_, &QuitByte, 1);
}

void TSignalPipe::SetDefault(int signal) {
    SetDisposition(signal, SIG_DFL);
}

void TSignalPipe::Ignore(int signal) {
    SetDisposition(signal, SIG_IGN);
}

void TSignalPipe::BlockSignalsOnThisThread() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}
