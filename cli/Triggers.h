#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What starts and ends an unattended recording: a sound louder than a level, a stretch of
// silence, a time of day. They judge blocks of interleaved PCM (8-bit unsigned or 16-bit signed
// little-endian samples, whole frames) without a device; each object is used by one thread.

// A level in dBFS as the sample magnitudes of a format show it: a frame is louder than the level
// when one of its samples' magnitudes exceeds it, and silent otherwise.
class TLevel {
  public:
    TLevel(double db, int bits, int channels);

    // The first frame of the block louder than the level, or -1.
    std::int64_t FirstLoudFrame(const std::uint8_t* data, std::size_t bytes) const;
    bool Loud(const std::uint8_t* frame) const;
    std::size_t FrameBytes() const { return frameBytes_; }

  private:
    int bits_;
    int channels_;
    std::size_t frameBytes_;
    std::uint32_t magnitude_; // the largest magnitude that is not louder than the level
};

// What a recording that starts on a sound begins with: the pre-roll, then the sound.
struct TLeadIn {
    std::vector<std::uint8_t> Bytes;
    std::size_t PreRollBytes = 0; // the first bytes, from before the sound
};

// Waits for the first sound louder than a level, keeping the last stretch of what it hears
// before (the pre-roll), so that a recording that starts on the sound keeps the breath before
// the first word.
class TStartTrigger {
  public:
    TStartTrigger(const TLevel& level, std::int64_t preRollFrames);

    // Hears the next block. Once a frame is louder than the level: the pre-roll before that frame
    // followed by the rest of the block, oldest first; the recording begins with these bytes.
    std::optional<TLeadIn> Hear(const std::uint8_t* data, std::size_t bytes);

  private:
    void Keep(const std::uint8_t* data, std::size_t bytes);

    TLevel level_;
    std::size_t capacity_;           // bytes of pre-roll kept
    std::vector<std::uint8_t> ring_; // the last `capacity_` bytes heard (fewer at first)
    std::size_t oldest_ = 0;         // where the oldest byte lies once the ring is full
};

// Counts the silent frames in a row and tells where the silence has lasted a given length.
class TSilenceWatch {
  public:
    TSilenceWatch(const TLevel& level, std::int64_t limitFrames);

    // Judges the next block. The number of its frames up to and including the one with which the
    // silence reached its length, or -1 when it has not (or had before this block).
    std::int64_t Add(const std::uint8_t* data, std::size_t bytes);
    // Silent frames in a row up to the end of the last block.
    std::int64_t SilentFrames() const { return silent_; }
    const TLevel& Level() const { return level_; }
    // Blocks seen with a loud frame; moves whenever sound comes.
    std::uint64_t SoundBlocks() const { return soundBlocks_; }

  private:
    TLevel level_;
    std::int64_t limit_;
    std::int64_t silent_ = 0;
    std::uint64_t soundBlocks_ = 0;
};

// A time of day, as given with --start-at and --stop-at.
struct TClockTime {
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
};

// Reads "HH:MM" or "HH:MM:SS" (24 hours); nothing for anything else.
std::optional<TClockTime> ParseClockTime(const std::string& text);
// The first moment after `after` at which the local clock shows `time` (today or tomorrow; a
// time that a change of the clock skips comes at the first moment after it).
std::chrono::system_clock::time_point NextClockTime(const TClockTime& time,
                                                    std::chrono::system_clock::time_point after);
// "14:30:00".
std::string ClockText(const TClockTime& time);
