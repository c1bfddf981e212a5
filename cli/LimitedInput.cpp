/*
 * Passes a sound card's buffers through while counting their bytes against a limit fixed when the
 * stream opens. OpenStream must come before ReadData, and opens the card only if OpenSource has
 * not done so already. Stop and pause calls reach the card only while this input is itself open.
 */
#include "LimitedInput.h"

#include <algorithm>
#include <limits>

TLimitedInput::TLimitedInput(TComponent* owner, TAudioIn& source, std::int64_t frames)
    : TAuInput(owner), source_(source), frames_(frames) {
    Size = -1;
    // The sound card never ends the stream by itself.
    source_.SetRecTime(-1);
}

std::int64_t TLimitedInput::FrameBytes() {
    // 16-bit stereo gives 4; the floor of 1 keeps the size from being zero.
    return std::max(1, GetBitsPerSample() / 8 * GetChannels());
}

void TLimitedInput::OpenSource() {
    source_.OpenStream();
}

void TLimitedInput::CloseSource() {
    if (source_.Busy) {
        source_.CloseStream();
    }
}

void TLimitedInput::OpenStream() {
    if (Busy) {
        throw EAuException("The component is busy");
    }
    if (!source_.Busy) {
        source_.OpenStream();
    }
    // One second at 44100 Hz in 16-bit stereo is 44100 * 4 = 176400 bytes.
    limitBytes_ = frames_ < 0 ? -1 : frames_ * FrameBytes();
    // The writers put a known length into the header; one past 32 bits is told as unknown.
    const bool fits = limitBytes_ >= 0 && limitBytes_ <= std::numeric_limits<std::int32_t>::max();
    Size = fits ? static_cast<std::int32_t>(limitBytes_) : -1;
    Position = 0;
    delivered_ = 0;
    source_.OnHold = [this] {
        if (OnHold) {
            OnHold();
        }
    };
    Busy = true;
}

void TLimitedInput::ReadData(std::uint8_t*& Buffer, std::int32_t& Bytes) {
    if (!Busy) {
        throw EAuException("The Stream is not opened");
    }
    if (limitBytes_ >= 0) {
        // With 1000 bytes left, a request for 4096 becomes 1000; the next becomes 0 and ends the
        // stream without reading the card.
        Bytes = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(limitBytes_ - delivered_, 0, std::max(Bytes, 0)));
        if (Bytes == 0) {
            Buffer = nullptr;
            return;
        }
    }
    source_.ReadData(Buffer, Bytes);
    delivered_ += Bytes;
    // Wraps past 2 GB like any 32-bit position; Delivered() keeps the true count.
    Position.fetch_add(Bytes);
}

bool TLimitedInput::CanEndStream() {
    return Busy && source_.CanEndStream();
}

bool TLimitedInput::EndStream() {
    return Busy && source_.EndStream();
}

bool TLimitedInput::Pause() {
    return Busy && source_.Pause();
}

bool TLimitedInput::Resume() {
    return Busy && source_.Resume();
}

bool TLimitedInput::Paused() {
    return Busy && source_.Paused();
}

void TLimitedInput::CloseStream() {
    // Cleared first, so that stop and pause calls return false from here on.
    Busy = false;
    CloseSource();
    source_.OnHold = nullptr;
}
