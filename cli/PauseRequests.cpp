/*
 * Turns two signals and the terminal's keys into one queue of requests. The constructor sets up
 * the terminal before it starts the watcher, which sleeps in poll and queues through Add; Take
 * empties the queue. The destructor joins the watcher before it restores the terminal, so no key
 * is read after that.
 */
#include "PauseRequests.h"

#include "Synchronize.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace {

// A program in the background that touched the terminal would be stopped by the shell.
bool ForegroundTerminal() {
    return isatty(STDIN_FILENO) == 1 && tcgetpgrp(STDIN_FILENO) == getpgrp();
}

} // namespace

TPauseRequests::TPauseRequests() : signals_({SIGUSR1, SIGUSR2}, "pausing") {
    if (ForegroundTerminal() && tcgetattr(STDIN_FILENO, &saved_) == 0) {
        // Changes a copy, as saved_ must keep the settings to go back to.
        termios keys = saved_;
        keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        // A read waits for one byte, with no timeout.
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        keys_ = tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
        terminalChanged_ = keys_;
    }
    watcher_ = std::thread([this] {
        TSignalPipe::BlockSignalsOnThisThread();
        Watch();
    });
}

TPauseRequests::~TPauseRequests() {
    signals_.Quit();
    watcher_.join();
    RestoreTerminal();
}

std::vector<TPauseRequest> TPauseRequests::Take() {
    std::lock_guard lock(lock_);
    return std::exchange(requests_, {});
}

void TPauseRequests::RestoreTerminal() {
    // The exchange lets one caller through, so the settings are put back once even if two threads
    // arrive together.
    if (terminalChanged_.exchange(false)) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
}

void TPauseRequests::Add(TPauseRequest request) {
    {
        // Queued before the wake-up, so the main thread finds the request; the lock is released
        // first, so it need not wait for it.
        std::lock_guard lock(lock_);
        requests_.push_back(request);
    }
    SignalMainThread();
}

void TPauseRequests::Watch() {
    std::array<pollfd, 2> fds{{{signals_.ReadEnd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}}};
    bool keys = keys_;
    for (;;) {
        // Without keys only the pipe is polled; a terminal that has gone away would otherwise end
        // each wait at once.
        if (poll(fds.data(), keys ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents != 0) {
            unsigned char byte = 0;
            if (read(signals_.ReadEnd(), &byte, 1) != 1 || byte == TSignalPipe::QuitByte) {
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
