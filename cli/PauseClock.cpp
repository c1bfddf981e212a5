/*
 * Merges the user's pauses and the input's own into one span, so that time when both hold is
 * counted once.
 */
#include "PauseClock.h"

void TPauseClock::Set(bool pause) {
    if (pause && !userPaused_) {
        // Keeps what Pause() answered: after a refusal, a later request tries again.
        userPaused_ = input_.Pause();
    } else if (!pause && since_ && input_.Resume()) {
        userPaused_ = false;
    }
    Follow();
}

void TPauseClock::Follow() {
    const bool paused = userPaused_ || input_.HeldBySilence();
    const auto now = std::chrono::steady_clock::now();
    if (paused && !since_) {
        since_ = now;
    } else if (!paused && since_) {
        seconds_ += std::chrono::duration<double>(now - *since_).count();
        since_.reset();
    }
}

double TPauseClock::Seconds() const {
    return seconds_ +
           (since_
                ? std::chrono::duration<double>(std::chrono::steady_clock::now() - *since_).count()
                : 0.0);
}
