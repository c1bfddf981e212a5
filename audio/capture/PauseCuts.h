#pragma once

#include <cstdint>
#include <deque>
#include <limits>

// Where a recording pauses and resumes in an input's stream of captured bytes: offsets in
// order, pause, resume, pause...; after an odd count the recording is paused now. A reader that
// walks the stream forgets each pause once it has passed it. The owner guards it: the cuts are
// made on one thread and read on another.
class TPauseCuts {
  public:
    // The end of a stretch whose closing cut is not made yet.
    static constexpr std::int64_t Unknown = std::numeric_limits<std::int64_t>::max();

    // A stretch of the stream, recorded or paused, up to End (exclusive; Unknown while open).
    struct TSpan {
        bool Recorded = true;
        std::int64_t Start = 0; // where a paused stretch began
        std::int64_t End = 0;
    };
    // The stretch that holds `offset`; forgets the pauses that end at or before it.
    TSpan SpanAt(std::int64_t offset);

    // A cut at `offset`, or at the last cut when that lies further on (cuts never go back).
    // Pause does nothing while paused, Resume nothing while recording.
    void Pause(std::int64_t offset);
    void Resume(std::int64_t offset);
    bool Paused() const { return cuts_.size() % 2 == 1; }
    void Clear() { cuts_.clear(); }

  private:
    void Cut(std::int64_t offset);

    std::deque<std::int64_t> cuts_;
};
