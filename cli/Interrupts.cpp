#include "Interrupts.h"

#include "Exception.h"
#include "Synchronize.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> stopSignals = {SIGINT, SIGTERM, SIGHUP};

// The pipe the handler writes to; -1 while no instance exists.
std::atomic<int> handlerPipe{-1};

// Runs on whichever thread the signal lands: only async-signal-safe calls.
void OnSignal(int signal) {
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signal);
    const int pipe = handlerPipe.load();
    if (pipe >= 0) {
        // A full pipe already holds enough signals to stop; nothing is lost that matters.
        [[maybe_unused]] const ssize_t written = write(pipe, &byte, 1);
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

// Wakes the watcher so that it ends.
constexpr unsigned char quitByte = 0;

} // namespace

TInterrupts::TInterrupts(std::function<void()> atOnce) : atOnce_(std::move(atOnce)) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw Exception("Cannot set up the handling of Ctrl+C: " + SystemReason(errno));
    }
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
    // The handler must never block on a full pipe.
    fcntl(writeEnd_, F_SETFL, O_NONBLOCK);
    watcher_ = std::thread([this] { Watch(); });
    handlerPipe = writeEnd_;
    for (const int signal : stopSignals) {
        SetDisposition(signal, OnSignal);
    }
    SetDisposition(SIGPIPE, SIG_IGN);
}

TInterrupts::~TInterrupts() {
    for (const int signal : stopSignals) {
        SetDisposition(signal, SIG_DFL);
    }
    handlerPipe = -1;
    // Blocking write: the quit byte must arrive even behind a pipe full of signals.
    fcntl(writeEnd_, F_SETFL, 0);
    [[maybe_unused]] const ssize_t written = write(writeEnd_, &quitByte, 1);
    watcher_.join();
    close(readEnd_);
    close(writeEnd_);
}

void TInterrupts::Watch() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = read(readEnd_, &byte, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != 1 || byte == quitByte) {
            return;
        }
        if (++count_ == 2) {
            if (atOnce_) {
                atOnce_();
            }
            // End the way a shell expects of an interrupted program: by the signal itself.
            SetDisposition(byte, SIG_DFL);
            raise(byte);
        }
        SignalMainThread();
    }
}
