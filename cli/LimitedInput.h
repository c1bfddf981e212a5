#pragma once

#include "AuSoundCard.h"

#include <atomic>
#include <cstdint>

// Hands on the stream of a sound-card input and ends it after a set number of frames, so a
// recording can last any time (decimals of a second, or longer than the input's own 32-bit
// length). The sound card itself records without an end of its own.
//
// The source may be opened early (OpenSource, main thread), so that a device that refuses the
// format is found before the writer touches any file; the writer's OpenStream then takes the
// open stream over. ReadData and CloseStream run on the writer's worker, as for any input.
class TLimitedInput : public TAuInput {
  public:
    // frames < 0: no end; the stream runs until the writer is stopped.
    TLimitedInput(TComponent* owner, TAudioIn& source, std::int64_t frames);

    int GetBitsPerSample() override { return source_.GetBitsPerSample(); }
    int GetChannels() override { return source_.GetChannels(); }
    int GetSampleRate() override { return source_.GetSampleRate(); }
    void ReadData(std::uint8_t*& Buffer, std::int32_t& Bytes) override;
    void OpenStream() override;
    void CloseStream() override;
    // A stop ends the sound card's stream: what it recorded up to now is still handed out.
    bool CanEndStream() override;
    bool EndStream() override;
    // The sound card pauses; the frames counted towards the end are the recorded ones.
    bool Pause() override;
    bool Resume() override;
    bool Paused() override;

    // Opens the sound card now; raises when it cannot record in the format asked for.
    void OpenSource();
    // Closes the sound card if it is still open (a writer that refused to start leaves it so).
    // Only while no writer is running.
    void CloseSource();

    // Bytes handed out since the stream opened; any thread.
    std::int64_t Delivered() const { return delivered_; }

  private:
    std::int64_t FrameBytes();

    TAudioIn& source_;
    const std::int64_t frames_;
    std::int64_t limitBytes_ = -1;
    std::atomic<std::int64_t> delivered_{0};
};
