/*
 * Sits between a writer and a sound source: each ReadData works out how many bytes the ends of the
 * recording, the segment and the file still allow, takes them from the lead-in or else the source,
 * and cuts them where a silence is complete. OpenStream and CloseStream bracket one segment and
 * leave the source open, so the total and any unread lead-in carry over while the segment count
 * restarts. SetSegmentEnd has to precede OpenStream, which derives Size from its limit. A read of
 * zero bytes ends the segment; finished_ tells whether the recording ended with it.
 */
#include "SegmentInput.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

namespace {

// An error counts as size 0, so a file that does not exist yet leaves its whole size limit as
// room.
std::int64_t SizeOf(const std::string& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

} // namespace

TSegmentInput::TSegmentInput(TComponent* owner, TAuInput& source, std::int64_t frames)
    : TAuInput(owner), source_(source), frames_(frames) {
    Size = -1;
}

std::int64_t TSegmentInput::FrameBytes() {
    // At least 1, because Allowed divides by it; 16-bit stereo gives 16 / 8 * 2 = 4.
    return std::max(1, GetBitsPerSample() / 8 * GetChannels());
}

void TSegmentInput::OpenSource() {
    source_.OpenStream();
}

void TSegmentInput::CloseSource() {
    if (source_.Busy) {
        source_.CloseStream();
    }
}

void TSegmentInput::SetLeadIn(TLeadIn leadIn) {
    leadIn_ = std::move(leadIn);
    leadInAt_ = 0;
    unjudged_ = static_cast<std::int64_t>(leadIn_.PreRollBytes);
}

void TSegmentInput::SetSilence(const TSilenceWatch& watch, TOnSilence then,
                               std::int64_t preRollFrames) {
    silence_ = watch;
    onSilence_ = then;
    preRollFrames_ = preRollFrames;
}

void TSegmentInput::SetSegmentEnd(std::int64_t frames, std::int64_t fileBytes,
                                  const std::string& file,
                                  const std::optional<TFileLayout>& layout) {
    segmentBytes_ = frames < 0 ? -1 : frames * FrameBytes();
    fileBytes_ = fileBytes;
    file_ = file;
    layout_ = layout;
}

void TSegmentInput::OpenStream() {
    if (Busy) {
        throw EAuException("The component is busy");
    }
    if (!source_.Busy) {
        source_.OpenStream();
    }
    // Only the first segment sets the limit and clears the total, so a limit in frames spans all
    // the files.
    if (!started_) {
        limitBytes_ = frames_ < 0 ? -1 : frames_ * FrameBytes();
        delivered_ = 0;
        finished_ = false;
        started_ = true;
    }
    // The nearer end wins: with a limit of 1000 bytes, 700 delivered and segments of 400, 300 are
    // left.
    const std::int64_t left = limitBytes_ < 0 ? segmentBytes_
                              : segmentBytes_ < 0
                                  ? limitBytes_ - delivered_
                                  : std::min(segmentBytes_, limitBytes_ - delivered_);
    // The writers put a known length into the header; one past 32 bits is told as unknown.
    const bool fits = left >= 0 && left <= std::numeric_limits<std::int32_t>::max();
    Size = fits ? static_cast<std::int32_t>(left) : -1;
    Position = 0;
    segmentDelivered_ = 0;
    source_.OnHold = [this] {
        if (OnHold) {
            OnHold();
        }
    };
    Busy = true;
}

std::int64_t TSegmentInput::Allowed(std::int32_t wanted) {
    const std::int64_t frameBytes = FrameBytes();
    // Whole frames, so that every end falls between two frames; a smaller wish stays as it is.
    std::int64_t allowed = wanted >= frameBytes ? wanted / frameBytes * frameBytes : wanted;
    if (limitBytes_ >= 0) {
        allowed = std::min(allowed, limitBytes_ - delivered_);
    }
    if (segmentBytes_ >= 0) {
        allowed = std::min(allowed, segmentBytes_ - segmentDelivered_);
    }
    // With a 60-byte header and 256 file bytes per 1010 input bytes, a limit of 1000 leaves (1000
    // - 60) / 256 = 3 whole units, so 3030 input bytes for the segment.
    if (fileBytes_ >= 0) {
        // A known layout gives the size in whole units of the file, so an IMA ADPCM file ends
        // on a whole block of sound. Without one the disk tells; a writer holds some back
        // (batches, an encoder's frames), so such a file may pass the size by what it writes at
        // the end.
        const std::int64_t room = layout_
                                      ? (fileBytes_ - layout_->HeaderBytes) /
                                                layout_->FileUnitBytes * layout_->InputUnitBytes -
                                            segmentDelivered_
                                      : fileBytes_ - SizeOf(file_);
        allowed = std::min(allowed, room / frameBytes * frameBytes);
    }
    // Room turns negative once a file has passed its limit; that counts as nothing left.
    return std::max<std::int64_t>(allowed, 0);
}

bool TSegmentInput::EndsInSilence(const std::uint8_t* data, std::int32_t& bytes,
                                  std::size_t restBytes) {
    // A pre-roll is the quiet before a sound that started or resumed the recording.
    const std::int64_t skipped = std::min<std::int64_t>(unjudged_, bytes);
    unjudged_ -= skipped;
    const std::int64_t reached =
        silence_->Add(data + skipped, static_cast<std::size_t>(bytes - skipped));
    if (reached < 0) {
        return false;
    }
    // With 4-byte frames, 1000 bytes of pre-roll and the silence complete 500 frames later, 3000
    // bytes are kept.
    const std::int64_t kept = skipped + reached * FrameBytes();
    if (onSilence_ == TOnSilence::Pause) {
        // The lead-in is one buffer, so its unread part directly follows this read; it moves into
        // the held rest, and the lead-in is marked used up so that it is not handed out twice.
        Hold(data + kept, static_cast<std::size_t>(bytes - kept) + restBytes);
        leadInAt_ = leadIn_.Bytes.size();
    }
    bytes = static_cast<std::int32_t>(kept);
    return onSilence_ == TOnSilence::Stop;
}

void TSegmentInput::Hold(const std::uint8_t* rest, std::size_t restBytes) {
    // Kept, not judged yet: the bytes stay the writer's until the next read.
    heldRest_.assign(rest, rest + restBytes);
    resume_.emplace(silence_->Level(), preRollFrames_);
    // Cleared before held_ is set: the other way round, a Resume arriving in between would be
    // lost.
    wake_ = false;
    held_ = true;
}

bool TSegmentInput::AwaitSound(std::int32_t blockBytes) {
    if (OnHold) {
        OnHold();
    }
    // The sound may already be in what followed the silence, so that is heard before anything new
    // is read.
    std::optional<TLeadIn> leadIn = resume_->Hear(heldRest_.data(), heldRest_.size());
    heldRest_.clear();
    while (!leadIn) {
        // Looked at between reads only. No lead-in is set here, so handing out goes on with the
        // source's next bytes.
        if (wake_.exchange(false)) {
            held_ = false;
            return true;
        }
        std::uint8_t* data = nullptr;
        std::int32_t bytes = blockBytes;
        source_.ReadData(data, bytes);
        if (bytes == 0 || data == nullptr) {
            held_ = false;
            return false;
        }
        leadIn = resume_->Hear(data, static_cast<std::size_t>(bytes));
    }
    SetLeadIn(std::move(*leadIn));
    held_ = false;
    return true;
}

void TSegmentInput::ReadData(std::uint8_t*& Buffer, std::int32_t& Bytes) {
    if (!Busy) {
        throw EAuException("The Stream is not opened");
    }
    const std::int64_t allowed = finished_ ? 0 : Allowed(Bytes);
    // finished_ stays as it is, so a full segment alone does not end the recording.
    if (allowed == 0) {
        Buffer = nullptr;
        Bytes = 0;
        return;
    }
    // A hold begun by a segment's last read is waited out in the next segment's first one.
    if (held_ && !AwaitSound(static_cast<std::int32_t>(allowed))) {
        finished_ = true;
        Buffer = nullptr;
        Bytes = 0;
        return;
    }
    Bytes = static_cast<std::int32_t>(allowed);
    std::size_t leadInLeft = 0;
    // A lead-in of 10000 bytes read 4096 at a time goes out as 4096, 4096 and 1808, never mixed
    // with source bytes.
    if (leadInAt_ < leadIn_.Bytes.size()) {
        Buffer = leadIn_.Bytes.data() + leadInAt_;
        Bytes = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(Bytes),
                                                                leadIn_.Bytes.size() - leadInAt_));
        leadInAt_ += static_cast<std::size_t>(Bytes);
        leadInLeft = leadIn_.Bytes.size() - leadInAt_;
    } else {
        source_.ReadData(Buffer, Bytes);
        if (Bytes == 0) {
            finished_ = true;
            return;
        }
    }
    // Judged before counting, so the totals include only what is kept; after a stop these bytes
    // still go out and the next read returns none.
    if (silence_ && EndsInSilence(Buffer, Bytes, leadInLeft)) {
        finished_ = true;
    }
    delivered_ += Bytes;
    segmentDelivered_ += Bytes;
    // Wraps past 2 GB like any 32-bit position; Delivered() keeps the true count.
    Position.fetch_add(Bytes);
    if (limitBytes_ >= 0 && delivered_ >= limitBytes_) {
        finished_ = true;
    }
    if (finished_) {
        held_ = false;
    }
}

bool TSegmentInput::CanEndStream() {
    return Busy && source_.CanEndStream();
}

bool TSegmentInput::EndStream() {
    return Busy && source_.EndStream();
}

bool TSegmentInput::Pause() {
    return source_.Pause();
}

bool TSegmentInput::Resume() {
    // Copied first, because the reading thread may clear held_ as soon as it sees wake_.
    const bool held = held_;
    if (held) {
        wake_ = true;
    }
    return source_.Resume() || held;
}

bool TSegmentInput::Paused() {
    return source_.Paused();
}

void TSegmentInput::CloseStream() {
    Busy = false;
    // The handler captures this object, and the source stays open after the segment.
    source_.OnHold = nullptr;
}
