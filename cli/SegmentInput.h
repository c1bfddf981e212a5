#pragma once

#include "AuClasses.h"
#include "Triggers.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How a file grows with the sound handed to its writer: HeaderBytes (< 0: not known), then
// FileUnitBytes for every InputUnitBytes begun (PCM WAV: 1 for 1; IMA ADPCM: a block).
struct TFileLayout {
    std::int64_t HeaderBytes = -1;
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
    // Before the first segment: the recording ends once `watch` has heard its silence (with
    // `stop`), or only counts the silence for SilentFrames (without).
    void SetSilence(const TSilenceWatch& watch, bool stop);
    // Before a segment: it ends after `frames` frames (< 0: no such end), or before its file
    // `file` would grow past `fileBytes` bytes (< 0: no such end). With a known `layout` the size
    // follows from what is handed out, before the writer's batches reach the disk; otherwise the
    // size on disk is taken.
    void SetSegmentEnd(std::int64_t frames, std::int64_t fileBytes, const std::string& file,
                       const TFileLayout& layout);

    // After a segment's run: the recording is over, not only the segment.
    bool Finished() const { return finished_; }
    // Bytes handed out since the first segment began, and in this segment; any thread.
    std::int64_t Delivered() const { return delivered_; }
    std::int64_t SegmentDelivered() const { return segmentDelivered_; }
    // Silent frames in a row at the end of what was handed out, and the blocks handed out with a
    // sound in them; any thread. Zero without SetSilence.
    std::int64_t SilentFrames() const { return silentFrames_; }
    std::uint64_t SoundBlocks() const { return soundBlocks_; }

  private:
    std::int64_t FrameBytes();
    // How many of `wanted` bytes this read may hand out before an end; whole frames.
    std::int64_t Allowed(std::int32_t wanted);
    // Judges what this read hands out for silence; True when it reaches the end, with `bytes`
    // cut to the frame that does.
    bool EndsInSilence(const std::uint8_t* data, std::int32_t& bytes);

    TAuInput& source_;
    const std::int64_t frames_;
    std::int64_t limitBytes_ = -1;
    TLeadIn leadIn_;
    std::size_t leadInAt_ = 0;
    std::optional<TSilenceWatch> silence_;
    bool stopOnSilence_ = false;
    std::int64_t segmentBytes_ = -1;
    std::int64_t fileBytes_ = -1;
    std::string file_;
    TFileLayout layout_;
    bool finished_ = false;
    bool started_ = false; // the first segment has opened
    std::atomic<std::int64_t> delivered_{0};
    std::atomic<std::int64_t> segmentDelivered_{0};
    std::atomic<std::int64_t> silentFrames_{0};
    std::atomic<std::uint64_t> soundBlocks_{0};
};
