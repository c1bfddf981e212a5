#include "PauseRequests.h"

#include "Exception.h"
#include "Synchronize.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace {

// The pipe the handler writes to; -1 while no instance exists.
std::atomic<int> handlerPipe{-1};

// Runs on whichever thread the signal lands: only async-signal-safe calls.
void OnSignal(int signal) {
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signal);
    const int pipe = handlerPipe.load();
    if (pipe >= 0) {
        // A full pipe already holds requests enough; a script repeats an idempotent one anyway.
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

// A program in the background that touched the terminal would be stopped by the shell.
bool ForegroundTerminal() {
    return isatty(STDIN_FILENO) == 1 && tcgetpgrp(STDIN_FILENO) == getpgrp();
}

} // namespace

TPauseRequests::TPauseRequests() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw Exception("Cannot set up pausing: " + SystemReason(errno));
    }
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
    fcntl(writeEnd_, F_SETFL, O_NONBLOCK);
    if (ForegroundTerminal() && tcgetattr(STDIN_FILENO, &saved_) == 0) {
        termios keys = saved_;
        keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        keys_ = tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
        terminalChanged_ = keys_;
    }
    watcher_ = std::thread([this] { Watch(); });
    handlerPipe = writeEnd_;
    SetDisposition(SIGUSR1, OnSignal);
    SetDisposition(SIGUSR2, OnSignal);
}

TPauseRequests::~TPauseRequests() {
    SetDisposition(SIGUSR1, SIG_DFL);
    SetDisposition(SIGUSR2, SIG_DFL);
    handlerPipe = -1;
    // Blocking write: the quit byte must arrive even behind a full pipe.
    fcntl(writeEnd_, F_SETFL, 0);
    [[maybe_unused]] const ssize_t written = write(writeEnd_, &quitByte, 1);
    watcher_.join();
    close(readEnd_);
    close(writeEnd_);
    RestoreTerminal();
}

std::vector<TPauseRequest> TPauseRequests::Take() {
    std::lock_guard lock(lock_);
    return std::exchange(requests_, {});
}

void TPauseRequests::RestoreTerminal() {
    if (terminalChanged_.exchange(false)) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
}

void TPauseRequests::Add(TPauseRequest request) {
    {
        std::lock_guard lock(lock_);
        requests_.push_back(request);
    }
    SignalMainThread();
}

void TPauseRequests::Watch() {
    std::array<pollfd, 2> fds{{{readEnd_, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}}};
    bool keys = keys_;
    for (;;) {
        if (poll(fds.data(), keys ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents != 0) {
            unsigned char byte = 0;
            if (read(readEnd_, &byte, 1) != 1 || byte == quitByte) {
                return;
            }
            Add(byte == SIGUSR1 ? TPauseRequest::Pause : TPauseRequest::Resume);
        }
        if (keys && fds[1].revents != 0) {
            char key = 0;
            if (read(STDIN_FILENO, &key, 1) != 1) {
                keys = false; // the terminal went away; signals still work
                continue;
            }
            if (key == ' ' || key == 'p' || key == 'P') {
                Add(TPauseRequest::Toggle);
            }
        }
    }
}
