#pragma once

#include "AuClasses.h"
#include "LevelProbe.h"
#include "PauseCuts.h"
#include "WaveIn.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

// The pipeline input that records from a wave-in device. Four to eight device buffers of about
// 100 ms of sound each (at most 16384 bytes) stay at the device while it records; the device's
// callback links each filled one onto a queue, and ReadData copies one filled buffer at a time into
// DataBuffer and hands out pieces of it.
//
// A feeder thread of the input's own, started by the first ReadData, hands the device a new
// buffer whenever one comes back, so the device is never starved by a reader that waits on the
// disk: the filled queue holds up to FilledQueueSeconds of sound before the device overruns.
//
// Threads: construction, the properties and OpenStream on the main thread (OpenStream from the
// output's PrepareOutput); ReadData and CloseStream on the reading output's worker; EndStream on
// any thread; the callback on the device's thread. LostFrames and the inherited progress fields
// from any thread.
class TAudioIn : public TAuInput {
  public:
    // The longest device buffer (44.1 kHz 16-bit stereo buffers are this long).
    static constexpr std::int32_t DeviceBufferBytes = 16384;
    static constexpr std::int32_t DeviceBufferCount = 8;
    // How much recorded sound may wait for a reader held up by the disk: a network share or a
    // USB stick was seen to stall for far longer than a local disk's slow sync. Buffers are
    // allocated as they fill, so an ordinary recording holds only a few.
    static constexpr int FilledQueueSeconds = 30;

    // The length of the device buffers of a recording in this format: about 100 ms of sound in
    // whole frames, at most DeviceBufferBytes.
    static std::int32_t DeviceBufferBytesFor(int bits, int channels, int rate);

    explicit TAudioIn(TComponent* owner);
    ~TAudioIn() override;

    int GetBitsPerSample() override { return inBitsPerSample_; }
    int GetChannels() override { return inChannels_; }
    int GetSampleRate() override { return inSampleRate_; }
    int GetDurationSeconds() override { return recTime_; }
    void ReadData(std::uint8_t*& Buffer, std::int32_t& Bytes) override;
    void OpenStream() override;
    void CloseStream() override;
    // The device stops at once and hands back what it has recorded; ReadData hands that out,
    // then ends the stream. True while the stream is open.
    bool CanEndStream() override;
    bool EndStream() override;
    // The device keeps running while paused, so the level goes on moving; the cut falls where
    // the device stands at the call, estimated from the time since it last handed a buffer over.
    bool Pause() override;
    bool Resume() override;
    bool Paused() override;

    std::int32_t BaseChannel() const { return baseChannel_; }
    void SetBaseChannel(std::int32_t Value);
    std::int32_t InBitsPerSample() const { return inBitsPerSample_; }
    void SetInBitsPerSample(std::int32_t Value) { inBitsPerSample_ = Value; }
    std::int32_t InChannels() const { return inChannels_; }
    void SetInChannels(std::int32_t Value) { inChannels_ = Value; }
    std::int32_t InSampleRate() const { return inSampleRate_; }
    void SetInSampleRate(std::int32_t Value) { inSampleRate_ = Value; }
    std::int32_t RecTime() const { return recTime_; }
    void SetRecTime(std::int32_t Value) { recTime_ = Value; }

    // The recording length in bytes fixed by the last OpenStream; negative: no end.
    std::int32_t RecordBytes() const { return recordBytes_; }
    // Frames the device dropped in this (or the last) recording because no buffer was there to
    // take them: the reader fell behind by more than the buffers hold. Updated with every filled
    // buffer taken and, while the reader is held up, 20 times a second, until the reader reaches
    // the end; what the device drops after that (while the stream closes) is not a dropout in
    // the recording and is not counted.
    std::uint64_t LostFrames() const { return lostFrames_; }
    // The level of every filled buffer as the device hands it over, restarted by OpenStream; any
    // thread may read it (and clear its clip latch) while the worker records.
    TLevelProbe& Level() { return level_; }
    // For keeping another input in time with this one. When the first frame of the open stream
    // was captured (the device's latency taken off); unset until the device has handed a buffer
    // with sound back. Any thread.
    std::optional<std::chrono::steady_clock::time_point> FirstFrameTime() const;
    // Bytes the device has captured since the start, up to about now: what it has handed back,
    // and what it has filled since, judged by the time. Any thread.
    std::int64_t CapturedBytes() const;
    // Frames a second the device has captured since its first buffer, lost ones counted: its
    // true pace, a virtual device's speed included, from a least-squares line through every
    // buffer's return. Unset until a few buffers have come back. Reader's thread.
    std::optional<double> Pace() const;

  private:
    static void WaveInCallback(TWaveInHandle device, unsigned message, std::uintptr_t instance,
                               std::uintptr_t param1, std::uintptr_t param2);
    void OpenDevice();
    void CloseDevice();
    void QueueBuffer();
    // The feeder thread: tops the device up to DeviceBufferCount buffers whenever it holds only
    // half of them, while the filled queue has room, and reads the device's lost count while it
    // has none; resets the device when the stream is ended.
    void Feed();
    // Takes the device's count of lost frames into LostFrames; on the reader or the feeder.
    void RefreshLostFrames();
    // Ends the feeder thread, if it runs.
    void StopFeeding();
    // Takes the next filled buffer off the queue, waiting for it; null once an ended stream has
    // handed out everything. Raises when the device failed or has gone quiet.
    WAVEHDR* TakeFilled();
    [[noreturn]] void RaiseDeviceLost(const std::string& message);
    // Takes every filled buffer off the queue and frees it; on the reader's thread.
    void DropFilled();
    // Starts the stream's state afresh for a new run: no buffer at the device or filled, no end
    // asked for, no fault, nothing handed back, no pause.
    void ResetStreamState();
    // Takes the next filled buffer into DataBuffer; False at the end of the stream. Reader.
    bool TakeNextBuffer();
    // The pauses' SpanAt, under QueueLock. Reader.
    TPauseCuts::TSpan SpanAt(std::int64_t offset);
    // Where the device stands in its stream now. Under QueueLock.
    std::int64_t DeviceOffset() const;
    // The device as messages name it: 'default', or the number when there is no such device.
    std::string DeviceLabel() const;

    // Guarded by QueueLock.
    WAVEHDR* FilledHead = nullptr;
    WAVEHDR** FilledTail = &FilledHead;
    std::int32_t QueuedBuffers = 0;
    std::int32_t filledCount_ = 0;          // buffers in the filled queue
    bool endRequested_ = false;             // EndStream was called
    bool stopFeeding_ = false;              // CloseStream is ending the feeder
    bool feedingOver_ = false;              // the feeder has ended; nothing more will be filled
    std::string feedFault_;                 // why the feeder could not hand the device a buffer
    std::condition_variable filledChanged_; // with QueueLock: the reader's wake-up
    std::condition_variable feederWake_;    // with QueueLock: the feeder's wake-up
    // Bytes the device has handed back since the start, and when it last did: every filled
    // buffer carries its offset in this stream in dwUser.
    std::int64_t handedBack_ = 0;
    std::chrono::steady_clock::time_point handedBackAt_;
    // Where the recording pauses and resumes in the device's stream.
    TPauseCuts cuts_;

    // Reader's thread only.
    std::int64_t bufferOffset_ = 0; // DataBuffer[0]'s offset in the device's stream
    std::int64_t heldAt_ = -1;      // the pause whose OnHold has run
    // When the first buffer came back, and the offset where it ends.
    std::chrono::steady_clock::time_point firstEndAt_;
    std::int64_t firstEndOffset_ = -1;
    // A running least-squares line through (frames captured, seconds since the first buffer)
    // at every buffer's return: its slope is the device's pace, steady against the jitter of
    // single returns (a sound server sends in bursts).
    std::int64_t paceLooks_ = 0;
    double meanFrames_ = 0;
    double meanSeconds_ = 0;
    double framesSpread_ = 0; // sum of squared deviations
    double coSpread_ = 0;     // sum of products of deviations

    std::atomic<std::int32_t> baseChannel_{0};
    TWaveInHandle DeviceHandle = 0;
    std::atomic<std::int32_t> inBitsPerSample_{8};
    std::atomic<std::int32_t> inChannels_{1};
    std::atomic<std::int32_t> inSampleRate_{8000};
    std::array<std::uint8_t, DeviceBufferBytes> DataBuffer{};
    std::int32_t OpenCount = 0;
    std::atomic<std::int32_t> recTime_{600};
    std::atomic<std::int32_t> recordBytes_{0};

    TWaveFormat format_;           // the format the device was opened with
    std::int32_t channel_ = 0;     // the device number the device was opened with
    int quietLimitMs_ = 0;         // how long a device may deliver nothing before the read fails
    std::int32_t filledLimit_ = 0; // most buffers the filled queue may hold
    std::int32_t bufferBytes_ = DeviceBufferBytes; // the length of this recording's buffers
    std::thread feeder_;
    std::atomic<std::uint64_t> lostFrames_{0};
    TLevelProbe level_;
};

// Reads the device list again; the window's input menu does so each time it opens. The list is
// otherwise read at its first use and kept.
void RefreshInputDevices(TDeviceScan scan = TDeviceScan::All);
