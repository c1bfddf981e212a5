#pragma once

#include "AuClasses.h"
#include "Triggers.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a recording does once its silence has lasted.
enum class TOnSilence {
    Stop,  // it ends there
    Pause, // it holds until a sound comes back, and goes on with the pre-roll before that sound
};

// How a file grows with the sound handed to its writer: HeaderBytes, then FileUnitBytes for every
// InputUnitBytes begun (PCM WAV: 1 for 1; IMA ADPCM: a block).
struct TFileLayout {
    std::int64_t HeaderBytes = 0;
    std::int64_t InputUnitBytes = 1;
    std::int64_t FileUnitBytes = 1;
};

// Hands the stream of a sound-card input on to one writer after another. Each run of a writer
// is one segment (one file); the sound card stays open from the first segment to the last, and
// what one segment leaves of a device buffer is where the next begins, so no frame is lost or
// repeated between files. The recording lasts any time (decimals of a second, or longer than the
// card's own 32-bit length): it ends after a set number of frames, after a stretch of silence, or
// when the card's stream ends (a stop). A segment also ends after a set number of frames or once
// its file has grown to a set size.
//
// The source may be opened early (OpenSource, main thread), so that a device that refuses the
// format is found before any file is touched, and read on the main thread before the first
// segment (to listen for the sound that starts the recording); each writer's OpenStream then
// takes the open stream over. ReadData and CloseStream run on the writer's worker, as for any
// input; the setters on the main thread between segments.
class TSegmentInput : public TAuInput {
  public:
    // frames < 0: no end; the stream runs until the writer is stopped. The source must not end
    // by itself (a sound card with RecTime -1, or two inputs as one).
    TSegmentInput(TComponent* owner, TAuInput& source, std::int64_t frames);

    int GetBitsPerSample() override { return source_.GetBitsPerSample(); }
    int GetChannels() override { return source_.GetChannels(); }
    int GetSampleRate() override { return source_.GetSampleRate(); }
    void ReadData(std::uint8_t*& Buffer, std::int32_t& Bytes) override;
    // One segment: the card stays open when it closes.
    void OpenStream() override;
    void CloseStream() override;
    // A stop ends the sound card's stream: what it recorded up to now is still handed out.
    bool CanEndStream() override;
    bool EndStream() override;
    // The sound card pauses; the frames counted towards the end are the recorded ones. While the
    // card is open, also between two segments: a pause holds on into the next file.
    bool Pause() override;
    bool Resume() override;
    bool Paused() override;

    // Opens the sound card now; raises when it cannot record in the format asked for.
    void OpenSource();
    // Closes the sound card if it is still open. Only while no writer is running.
    void CloseSource();

    // Before the first segment: these bytes (whole frames) come first, before the card's; its
    // pre-roll is not judged for silence.
    void SetLeadIn(TLeadIn leadIn);
    // Before the first segment: what happens once `watch` has heard its silence. A pause keeps
    // exactly the silence's length, then hands nothing out until a frame is louder than the
    // watch's level; `preRollFrames` of what came before that frame go first, as at a start on a
    // sound. A Resume ends such a pause at once.
    void SetSilence(const TSilenceWatch& watch, TOnSilence then, std::int64_t preRollFrames = 0);
    // Before a segment: it ends after `frames` frames (< 0: no such end), or before its file
    // `file` would grow past `fileBytes` bytes (< 0: no such end). With a known `layout` the size
    // follows from what is handed out, before the writer's batches reach the disk; otherwise the
    // size on disk is taken.
    void SetSegmentEnd(std::int64_t frames, std::int64_t fileBytes, const std::string& file,
                       const std::optional<TFileLayout>& layout);

    // After a segment's run: the recording is over, not only the segment.
    bool Finished() const { return finished_; }
    // Bytes handed out since the first segment began, and in this segment; any thread.
    std::int64_t Delivered() const { return delivered_; }
    std::int64_t SegmentDelivered() const { return segmentDelivered_; }
    // Held by a silence (TOnSilence::Pause) until a sound comes back; any thread.
    bool HeldBySilence() const { return held_; }

  private:
    std::int64_t FrameBytes();
    // How many of `wanted` bytes this read may hand out before an end; whole frames.
    std::int64_t Allowed(std::int32_t wanted);
    // Judges what this read hands out for silence; True when it reaches the end, with `bytes`
    // cut to the frame that does.
    // `restBytes` more of the lead-in follow this read.
    bool EndsInSilence(const std::uint8_t* data, std::int32_t& bytes, std::size_t restBytes);
    // Reads the source, handing nothing out, until a sound comes back (True, with the lead-in to
    // hand out next), a Resume (True) or the end of the stream (False).
    bool AwaitSound(std::int32_t blockBytes);
    void Hold(const std::uint8_t* rest, std::size_t restBytes);

    TAuInput& source_;
    const std::int64_t frames_;
    std::int64_t limitBytes_ = -1;
    TLeadIn leadIn_;
    std::size_t leadInAt_ = 0;
    std::int64_t unjudged_ = 0; // bytes of pre-roll yet to hand out, not judged for silence
    std::optional<TSilenceWatch> silence_;
    TOnSilence onSilence_ = TOnSilence::Stop;
    std::int64_t preRollFrames_ = 0;
    std::optional<TStartTrigger> resume_; // listening while held
    std::vector<std::uint8_t> heldRest_;  // what followed the silence in the read that reached it
    std::atomic<bool> held_{false};
    std::atomic<bool> wake_{false}; // a Resume while held
    std::int64_t segmentBytes_ = -1;
    std::int64_t fileBytes_ = -1;
    std::string file_;
    std::optional<TFileLayout> layout_;
    bool finished_ = false;
    bool started_ = false; // the first segment has opened
    std::atomic<std::int64_t> delivered_{0};
    std::atomic<std::int64_t> segmentDelivered_{0};
};
