#include "Interrupts.h"

#include "Synchronize.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>
#include <utility>

TInterrupts::TInterrupts(std::function<void()> atOnce)
    : atOnce_(std::move(atOnce)), signals_({SIGINT, SIGTERM, SIGHUP}, "the handling of Ctrl+C") {
    watcher_ = std::thread([this] {
        TSignalPipe::BlockSignalsOnThisThread();
        Watch();
    });
    TSignalPipe::Ignore(SIGPIPE);
}

TInterrupts::~TInterrupts() {
    signals_.Quit();
    watcher_.join();
}

void TInterrupts::Watch() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = read(signals_.ReadEnd(), &byte, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != 1 || byte == TSignalPipe::QuitByte) {
            return;
        }
        if (++count_ == 2) {
            if (atOnce_) {
                atOnce_();
            }
            // End the way a shell expects of an interrupted program: by the signal itself, sent
            // to the process, as this thread blocks it.
            TSignalPipe::SetDefault(byte);
            kill(getpid(), byte);
        }
        SignalMainThread();
    }
}
