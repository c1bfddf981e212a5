/*
 * Decides when a recording starts and stops, from blocks of samples or from the clock. TLevel
 * turns a level in dB into a sample magnitude once, and the two listeners each keep a copy to
 * judge frames with. TStartTrigger fills a ring with what it hears until a loud frame comes, then
 * hands out the ring and the rest of that block; TSilenceWatch carries its count of silent frames
 * from block to block. Both therefore need the blocks in order and without gaps. The clock
 * functions share no state with them.
 */
#include "Triggers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

// Full scale is 128 or 32768, and the fraction is cut off: -20 dB in 16 bits gives 3276.8, kept as
// 3276, so 3277 is the first loud magnitude. At 0 dB no sample is loud, as none exceeds full
// scale.
TLevel::TLevel(double db, int bits, int channels)
    : bits_(bits), channels_(std::max(channels, 1)),
      frameBytes_(static_cast<std::size_t>((bits == 8 ? 1 : 2) * std::max(channels, 1))),
      magnitude_(static_cast<std::uint32_t>((bits == 8 ? 128 : 32768) * std::pow(10.0, db / 20))) {}

bool TLevel::Loud(const std::uint8_t* frame) const {
    for (int c = 0; c < channels_; ++c) {
        int sample = 0;
        if (bits_ == 8) {
            sample = int{frame[c]} - 128;
        } else {
            // The cast restores the sign: bytes 00 80 make 32768, which becomes -32768. Its
            // magnitude is taken as an int, where it fits.
            sample = static_cast<std::int16_t>(frame[2 * c] | frame[2 * c + 1] << 8);
        }
        if (static_cast<std::uint32_t>(std::abs(sample)) > magnitude_) {
            return true;
        }
    }
    return false;
}

std::int64_t TLevel::FirstLoudFrame(const std::uint8_t* data, std::size_t bytes) const {
    const std::size_t frames = bytes / frameBytes_;
    for (std::size_t f = 0; f < frames; ++f) {
        if (Loud(data + f * frameBytes_)) {
            return static_cast<std::int64_t>(f);
        }
    }
    return -1;
}

// ---- TStartTrigger

TStartTrigger::TStartTrigger(const TLevel& level, std::int64_t preRollFrames)
    : level_(level), capacity_(static_cast<std::size_t>(std::max<std::int64_t>(preRollFrames, 0)) *
                               level.FrameBytes()) {}

void TStartTrigger::Keep(const std::uint8_t* data, std::size_t bytes) {
    // Also takes each call when the capacity is 0, so the modulo below never divides by zero.
    if (bytes >= capacity_) {
        ring_.assign(data + bytes - capacity_, data + bytes);
        oldest_ = 0;
        return;
    }
    // Fills up first, then overwrites the oldest bytes in place.
    const std::size_t growth = std::min(bytes, capacity_ - ring_.size());
    // With a capacity of 6 and 4 bytes held, 5 new ones append 2 and overwrite places 0 to 2,
    // leaving oldest_ at 3. Until the ring is full oldest_ stays 0.
    ring_.insert(ring_.end(), data, data + growth);
    for (std::size_t i = growth; i < bytes; ++i) {
        ring_[oldest_] = data[i];
        oldest_ = (oldest_ + 1) % capacity_;
    }
}

std::optional<TLeadIn> TStartTrigger::Hear(const std::uint8_t* data, std::size_t bytes) {
    const std::int64_t loud = level_.FirstLoudFrame(data, bytes);
    const std::size_t before =
        loud < 0 ? bytes : static_cast<std::size_t>(loud) * level_.FrameBytes();
    // Just the frames ahead of the loud one enter the ring; the loud one belongs to the sound.
    Keep(data, before);
    if (loud < 0) {
        return std::nullopt;
    }
    TLeadIn leadIn;
    // Unrolls the ring: from the oldest byte to the end, then from the start up to it.
    leadIn.Bytes.assign(ring_.begin() + static_cast<std::ptrdiff_t>(oldest_), ring_.end());
    leadIn.Bytes.insert(leadIn.Bytes.end(), ring_.begin(),
                        ring_.begin() + static_cast<std::ptrdiff_t>(oldest_));
    leadIn.PreRollBytes = leadIn.Bytes.size();
    leadIn.Bytes.insert(leadIn.Bytes.end(), data + before, data + bytes);
    ring_.clear();
    oldest_ = 0;
    return leadIn;
}

// ---- TSilenceWatch

TSilenceWatch::TSilenceWatch(const TLevel& level, std::int64_t limitFrames)
    : level_(level), limit_(std::max<std::int64_t>(limitFrames, 1)) {}

// The count runs on across blocks: with a limit of 5 and 3 silent frames so far, a silent block of
// 4 returns 2. Testing for equality reports each stretch once, and a loud frame starts the count
// afresh.
std::int64_t TSilenceWatch::Add(const std::uint8_t* data, std::size_t bytes) {
    const std::size_t frameBytes = level_.FrameBytes();
    const std::size_t frames = bytes / frameBytes;
    std::int64_t reached = -1;
    bool sound = false;
    for (std::size_t f = 0; f < frames; ++f) {
        if (level_.Loud(data + f * frameBytes)) {
            silent_ = 0;
            sound = true;
        } else if (++silent_ == limit_ && reached < 0) {
            reached = static_cast<std::int64_t>(f) + 1;
        }
    }
    soundBlocks_ += sound ? 1 : 0;
    return reached;
}

// ---- Clock times

std::optional<TClockTime> ParseClockTime(const std::string& text) {
    // One or two digits for the hour, then two for the minutes and for the seconds if given.
    std::vector<int> parts;
    std::size_t at = 0;
    for (;;) {
        const std::size_t colon = text.find(':', at);
        const std::string part = text.substr(at, colon == std::string::npos ? colon : colon - at);
        const bool digits = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
        // Checked before std::stoi, which thus sees one or two digits and cannot throw. "9:05"
        // passes; "9:5" and a trailing colon do not.
        if (!digits || part.size() > 2 || (!parts.empty() && part.size() != 2)) {
            return std::nullopt;
        }
        parts.push_back(std::stoi(part));
        if (colon == std::string::npos) {
            break;
        }
        at = colon + 1;
    }
    if (parts.size() < 2 || parts.size() > 3) {
        return std::nullopt;
    }
    const TClockTime time{parts[0], parts[1], parts.size() == 3 ? parts[2] : 0};
    if (time.Hour > 23 || time.Minute > 59 || time.Second > 59) {
        return std::nullopt;
    }
    return time;
}

std::chrono::system_clock::time_point NextClockTime(const TClockTime& time,
                                                    std::chrono::system_clock::time_point after) {
    const std::time_t now = std::chrono::system_clock::to_time_t(after);
    std::tm local{};
    localtime_r(&now, &local);
    // Each pass starts from the same local date, and mktime carries a day past the month's end
    // into the next month. A time equal to `after` is not later, so it moves on to the next day.
    for (int day = 0;; ++day) {
        std::tm wanted = local;
        wanted.tm_mday += day;
        wanted.tm_hour = time.Hour;
        wanted.tm_min = time.Minute;
        wanted.tm_sec = time.Second;
        // Lets mktime find out whether summer time applies on that day.
        wanted.tm_isdst = -1;
        const auto at = std::chrono::system_clock::from_time_t(std::mktime(&wanted));
        if (at > after) {
            return at;
        }
    }
}

std::string ClockText(const TClockTime& time) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.Hour, time.Minute, time.Second);
    return text;
}
