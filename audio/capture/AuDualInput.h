#pragma once

#include "AuSoundCard.h"
#include "DriftResampler.h"
#include "LevelProbe.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// How two inputs become one recording.
enum class TMixMode {
    Sum,   // both mixed into the recording's channels, each with its gain
    Apart, // stereo: the first input (made mono) on the left, the second on the right
};

// A pipeline input that records from two sound-card inputs at once, as one stream on the first
// input's timeline. Writers connect to it as to a TAudioIn: the same parameters, the same end,
// pause and level.
//
// The two devices run on two clocks. The second input's sound goes through a TDriftResampler
// steered by how far back its queue reaches compared with the first's: when the next frame of
// each was captured, from when each device captured its first frame (its latency taken off) and
// the pace each has kept since. So the two stay together for hours. At the start they are lined
// up by the first frames' times: when the second started later it is padded with silence, when
// earlier its head is dropped; no frame of the first input is ever dropped or repeated.
//
// The two TAudioIn belong to the owner; their format is set here at OpenStream (16-bit; the
// recording's channels for Sum, mono for Apart) and they are opened without an end of their own.
// Neither is paused: both keep running and draining during a pause of this input, so the meter
// moves and the clocks stay together; what comes in a pause is dropped here.
//
// Threads: the setters and OpenStream on the main thread; ReadData and CloseStream on the
// reading output's worker; Pause, Resume, EndStream, the counters and Level on any thread.
class TDualInput : public TAuInput {
  public:
    static constexpr int Inputs = 2;

    TDualInput(TComponent* owner, TAudioIn& first, TAudioIn& second);
    ~TDualInput() override;

    int GetBitsPerSample() override { return bits_; }
    int GetChannels() override { return mix_ == TMixMode::Apart ? 2 : channels_.load(); }
    int GetSampleRate() override { return rate_; }
    int GetDurationSeconds() override { return recTime_; }
    void ReadData(std::uint8_t*& Buffer, std::int32_t& Bytes) override;
    void OpenStream() override;
    void CloseStream() override;
    bool CanEndStream() override;
    bool EndStream() override;
    bool Pause() override;
    bool Resume() override;
    bool Paused() override;

    // The recording's format and length, as on TAudioIn (RecTime < 0: no end). Main thread,
    // while not Busy. The channels apply to Sum; Apart is always stereo.
    void SetInBitsPerSample(std::int32_t Value);
    void SetInChannels(std::int32_t Value);
    void SetInSampleRate(std::int32_t Value);
    void SetRecTime(std::int32_t Value) { recTime_ = Value; }
    std::int32_t RecTime() const { return recTime_; }
    TMixMode Mix() const { return mix_; }
    void SetMix(TMixMode Value);
    // Gain of input 0 (the first) or 1 in dB; 0 by default. Main thread, while not Busy.
    double GainDb(int input) const;
    void SetGainDb(int input, double Value);

    // Raises when the two inputs are the same source; OpenStream does it too.
    void CheckDistinct() const;

    // Frames each device dropped in this (or the last) recording; 0 is the first input.
    std::uint64_t LostFrames(int input) const;
    // Samples the sum went beyond full scale and was clipped, since OpenStream.
    std::uint64_t ClippedSamples() const { return clipped_; }
    // The level of the recording's sound (the mix), measured as the reader takes it: it goes on
    // while paused; any thread may read it and clear its clip latch.
    TLevelProbe& Level() { return level_; }
    // The second input's resampling ratio (its frames per frame of the first); any thread.
    double Ratio() const { return ratio_; }

  private:
    TAudioIn& Source(int input) const { return input == 0 ? first_ : second_; }
    int SourceChannels() const { return mix_ == TMixMode::Apart ? 1 : channels_.load(); }
    // Reads the next stretch of the first input and the matching stretch of the second, mixed
    // into `out_`; False at the end of the stream.
    bool MixNextChunk(std::int32_t wantedFrames);
    // Up to `frames` frames of the first input, as floats into `firstFrames_`; 0 at the end.
    std::int64_t ReadFirst(std::int64_t frames);
    // Appends what one read of the second input brings to its queue; False at its end.
    bool ReadSecond();
    // Lines the second input up with the first, once both have delivered.
    void Align();
    // Moves the second input's stream by `frames` against the first's: drops that many of its
    // frames, or puts in as many frames of silence when negative.
    void Shift(std::int64_t frames);
    // Resamples `frames` frames of the second input into `secondFrames_`.
    void ResampleSecond(std::int64_t frames);
    void Steer(std::int64_t frames);
    // Where in its stream (frames, holes not counted) the frames `input` lost since the last
    // look lie, into its holes; up to the reader's `readAt`. Frames are lost between two
    // buffers, somewhere after the last one read and before the device's position.
    void NoteLoss(int input, std::int64_t readAt);
    // Closes the holes of the first input the reader has passed before `readAt`: the second
    // skips as much of its own sound.
    void PassFirstHoles(std::int64_t readAt);
    // Mixes the chunk's `frames` frames into `mixed_` in the recording's format.
    void MixFrames(std::int64_t frames);
    // Moves what of the chunk that began at `start` in the first input's stream lies outside
    // the pauses from `mixed_` into `out_`; True when all of it lay in a pause not yet resumed.
    bool KeepRecorded(std::int64_t start, std::int64_t frames);
    // Runs `read` and names the input in what it raises.
    template <typename F> auto Named(int input, F read) -> decltype(read());
    std::string InputName(int input) const;

    TAudioIn& first_;
    TAudioIn& second_;
    std::atomic<TMixMode> mix_{TMixMode::Sum};
    std::atomic<std::int32_t> bits_{16};
    std::atomic<std::int32_t> channels_{2};
    std::atomic<std::int32_t> rate_{44100};
    std::atomic<std::int32_t> recTime_{600};
    std::array<double, Inputs> gainDb_{};

    // Reader's thread.
    std::int64_t recordFrames_ = -1; // < 0: no end
    std::int64_t framesOut_ = 0;     // frames handed out
    std::int64_t firstRead_ = 0;     // frames taken from the first input
    std::int64_t secondRead_ = 0;    // frames taken from the second input (less its padding)
    // Where the resampler's output stands in the second input's stream, in its frames.
    double secondAt_ = 0;
    bool aligned_ = false;
    bool stepped_ = false; // the start's gap has been closed at the devices' measured paces
    bool secondEnded_ = false;
    // Stretches a device lost, not yet reached in its stream: where they lie and how long.
    struct THole {
        std::int64_t at;
        std::int64_t frames;
    };
    std::array<std::deque<THole>, Inputs> holes_;
    std::array<std::uint64_t, Inputs> lostSeen_{}; // lost frames already in holes_
    std::int64_t firstHolesPassed_ = 0;            // frames of the first's holes behind it
    std::unique_ptr<TDriftResampler> resampler_;
    std::vector<float> firstFrames_;
    std::vector<float> secondQueue_; // read from the second input, not resampled yet
    std::size_t secondQueueStart_ = 0;
    std::vector<float> secondFrames_;
    std::array<float, Inputs> gain_{1.0F, 1.0F};
    std::vector<std::uint8_t> mixed_;
    std::vector<std::uint8_t> out_;
    std::size_t outStart_ = 0;
    std::int64_t heldAt_ = -1; // the pause whose OnHold has run

    // Offsets in the first input's stream where the recording pauses, resumes, pauses...; an odd
    // count means paused now.
    mutable std::mutex cutsLock_;
    std::deque<std::int64_t> cuts_;

    std::atomic<std::uint64_t> clipped_{0};
    std::atomic<double> ratio_{1.0};
    TLevelProbe level_;
};
