/*
 * Appends cuts at the back and drops passed ones in pairs, so the count's parity survives.
 */
#include "PauseCuts.h"

#include <algorithm>

TPauseCuts::TSpan TPauseCuts::SpanAt(std::int64_t offset) {
    // With cuts 100 and 200, offset 200 erases both, after which 150 would read as recorded.
    while (cuts_.size() >= 2 && cuts_[1] <= offset) {
        cuts_.erase(cuts_.begin(), cuts_.begin() + 2);
    }
    if (cuts_.empty()) {
        return {true, 0, Unknown};
    }
    if (offset < cuts_[0]) {
        return {true, 0, cuts_[0]};
    }
    return {false, cuts_[0], cuts_.size() >= 2 ? cuts_[1] : Unknown};
}

void TPauseCuts::Pause(std::int64_t offset) {
    if (!Paused()) {
        Cut(offset);
    }
}

void TPauseCuts::Resume(std::int64_t offset) {
    if (Paused()) {
        Cut(offset);
    }
}

void TPauseCuts::Cut(std::int64_t offset) {
    // After a pause at 100, a resume at 90 is stored as 100, an empty pause.
    cuts_.push_back(cuts_.empty() ? offset : std::max(offset, cuts_.back()));
}
