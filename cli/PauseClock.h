#pragma once

#include "SegmentInput.h"

#include <chrono>
#include <optional>

// The pauses of a recording and the time they last: the user's (through the input, so that a
// request that comes between two files holds for the next) and, with a pause on silence, the
// input's own. Main thread.
class TPauseClock {
  public:
    explicit TPauseClock(TSegmentInput& input) : input_(input) {}

    // Pauses or resumes; a resume also ends a pause on silence.
    void Set(bool pause);
    // Takes in a pause on silence that began or ended since the last call.
    void Follow();
    bool Paused() const { return since_.has_value(); }
    // Seconds paused so far, the pause under way included.
    double Seconds() const;

  private:
    TSegmentInput& input_;
    bool userPaused_ = false;
    std::optional<std::chrono::steady_clock::time_point> since_;
    double seconds_ = 0; // of the pauses that have ended
};
