#include "AuSoundCard.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>

namespace {

// Guards the filled queue and the count of queued buffers of every instance. Held only to link,
// unlink or count, never while waiting or calling the device.
std::mutex QueueLock;

// The device registry's count, as its last reading found it (RefreshInputDevices reads again).
std::int32_t InputDeviceCount() {
    return waveInGetNumDevs();
}

// One device buffer, as long as the recording's buffers are: the header first, so the header's
// address is the buffer's. It owns the data its header points to. Whatever a device claims to
// have filled without writing it reads as silence, never as memory left over from before.
struct TDeviceBuffer {
    TDeviceBuffer(std::size_t bytes, std::uint8_t silence) : Header{} {
        Header.lpData = new std::uint8_t[bytes];
        Header.dwBufferLength = static_cast<std::uint32_t>(bytes);
        std::memset(Header.lpData, silence, bytes);
    }
    ~TDeviceBuffer() { delete[] Header.lpData; }
    TDeviceBuffer(const TDeviceBuffer&) = delete;
    TDeviceBuffer& operator=(const TDeviceBuffer&) = delete;

    WAVEHDR Header;
    std::chrono::steady_clock::time_point HandedBackAt;
};
static_assert(std::is_standard_layout_v<TDeviceBuffer>);

// Takes back ownership of a buffer the device has handed back.
std::unique_ptr<TDeviceBuffer> Reclaim(WAVEHDR* header) {
    return std::unique_ptr<TDeviceBuffer>(reinterpret_cast<TDeviceBuffer*>(header));
}

// A device buffer holds about this long a stretch of sound, so that the meter, the elapsed time
// and a duration's end move ten times a second at every rate.
constexpr std::int64_t bufferMsTarget = 100;

// Slack on top of the device's buffer lengths before a device counts as quiet: a PulseAudio stream
// was seen to take two seconds to deliver its first capture on a busy machine.
constexpr int quietSlackMs = 5000;

// The feeder tops the device up once it holds this many buffers or fewer: woken for every
// buffer, it would cost a wake-up each time the device hands one back.
constexpr std::int32_t refillAt = TAudioIn::DeviceBufferCount / 2;

// How often the feeder reads the device's count of lost frames while the reader is held up.
constexpr std::chrono::milliseconds lostFramesRefresh{50};

} // namespace

std::int32_t TAudioIn::DeviceBufferBytesFor(int bits, int channels, int rate) {
    const std::int64_t frameBytes = std::max<std::int64_t>(std::int64_t{bits} / 8 * channels, 1);
    const std::int64_t frames =
        std::max<std::int64_t>(1, std::int64_t{rate} * bufferMsTarget / 1000);
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(DeviceBufferBytes, frames * frameBytes));
}

TAudioIn::TAudioIn(TComponent* owner) : TAuInput(owner) {
    Size = -1;
}

TAudioIn::~TAudioIn() {
    // Outputs reading from this input stop while it is still whole.
    RemoveFromOwner();
    StopFeeding();
    if (DeviceHandle != 0) {
        waveInClose(DeviceHandle);
        DeviceHandle = 0;
    }
    DropFilled();
}

void TAudioIn::SetBaseChannel(std::int32_t Value) {
    if (Busy) {
        throw EAuException("Component is buisy");
    }
    if (Value >= InputDeviceCount()) {
        throw EAuException("Channel " + std::to_string(Value) + " is not available");
    }
    baseChannel_ = Value;
}

void TAudioIn::OpenStream() {
    if (Busy) {
        throw EAuException("The component is busy");
    }
    const std::int32_t bits = GetBitsPerSample();
    const std::int32_t channels = GetChannels();
    const std::int32_t rate = GetSampleRate();
    const std::int64_t bytes = std::int64_t{bits / 8} * recTime_ * channels * rate;
    if (bytes > std::numeric_limits<std::int32_t>::max() ||
        bytes < std::numeric_limits<std::int32_t>::min()) {
        throw EAuException("Cannot record " + std::to_string(recTime_) + " s of " +
                           std::to_string(bits) + "-bit sound with " + std::to_string(channels) +
                           " channels at " + std::to_string(rate) +
                           " Hz: the recording would exceed 2147483647 bytes");
    }
    BufferEnd = 0;
    BufferStart = 1;
    bufferOffset_ = 0;
    heldAt_ = -1;
    firstEndOffset_ = -1;
    Position = 0;
    level_.Restart();
    recordBytes_ = static_cast<std::int32_t>(bytes);
    Busy = true;
    try {
        OpenDevice();
        if (const auto started = waveInStart(DeviceHandle); !started.Ok()) {
            throw EAuException("Cannot start capture device " + DeviceLabel() + ": " +
                               started.Reason());
        }
    } catch (...) {
        CloseDevice();
        Busy = false;
        throw;
    }
    ResetStreamState();
    Size = recordBytes_.load();
    lostFrames_ = 0;
}

void TAudioIn::ReadData(std::uint8_t*& Buffer, std::int32_t& Bytes) {
    if (!Busy) {
        throw EAuException("The Stream is not opened");
    }
    const std::int32_t recordBytes = recordBytes_;
    if (recordBytes >= 0 && Position >= recordBytes) {
        Buffer = nullptr;
        Bytes = 0;
        return;
    }
    if (!feeder_.joinable()) {
        // Buffers go to the device from the first read on.
        feeder_ = std::thread([this] { Feed(); });
    }
    for (;;) {
        // A buffer handed back empty holds nothing to hand out; take the next one.
        if (BufferStart > BufferEnd) {
            if (!TakeNextBuffer()) {
                Buffer = nullptr;
                Bytes = 0;
                return;
            }
            continue;
        }
        const std::int64_t offset = bufferOffset_ + BufferStart - 1;
        const TPauseCuts::TSpan span = SpanAt(offset);
        const auto run = static_cast<std::int32_t>(
            std::min<std::int64_t>(BufferEnd - BufferStart + 1, span.End - offset));
        if (span.Recorded) {
            // A negative request would move the read position backwards, out of DataBuffer.
            Bytes = std::clamp(Bytes, 0, run);
            Buffer = DataBuffer.data() + (BufferStart - 1);
            BufferStart += Bytes;
            Position += Bytes;
            return;
        }
        BufferStart += run; // captured during a pause: dropped
        if (BufferStart > BufferEnd && span.End == TPauseCuts::Unknown && heldAt_ != span.Start) {
            // Everything before the cut is out; what comes next waits for the resume.
            heldAt_ = span.Start;
            if (OnHold) {
                OnHold();
            }
        }
    }
}

bool TAudioIn::TakeNextBuffer() {
    WAVEHDR* header = TakeFilled();
    if (header == nullptr) {
        return false;
    }
    const auto buffer = Reclaim(header);
    bufferOffset_ = static_cast<std::int64_t>(header->dwUser);
    BufferStart = 1;
    BufferEnd = static_cast<std::int32_t>(header->dwBytesRecorded);
    if (firstEndOffset_ < 0 && BufferEnd > 0) {
        firstEndOffset_ = bufferOffset_ + BufferEnd;
        firstEndAt_ = buffer->HandedBackAt;
        paceLooks_ = 0;
        meanFrames_ = meanSeconds_ = framesSpread_ = coSpread_ = 0;
    }
    // The frames lost before this buffer belong to its point on the line; read after it, a
    // hole would stand one point out of line and bend the pace for minutes.
    RefreshLostFrames();
    if (firstEndOffset_ >= 0 && BufferEnd > 0) {
        // Welford's update, which stays exact over hours of frames.
        const double frames = static_cast<double>(bufferOffset_ + BufferEnd - firstEndOffset_) /
                                  std::max<std::uint16_t>(format_.nBlockAlign, 1) +
                              static_cast<double>(lostFrames_);
        const double seconds =
            std::chrono::duration<double>(buffer->HandedBackAt - firstEndAt_).count();
        ++paceLooks_;
        const double framesStep = frames - meanFrames_;
        meanFrames_ += framesStep / static_cast<double>(paceLooks_);
        meanSeconds_ += (seconds - meanSeconds_) / static_cast<double>(paceLooks_);
        framesSpread_ += framesStep * (frames - meanFrames_);
        coSpread_ += framesStep * (seconds - meanSeconds_);
    }
    // A buffer that lies wholly in a pause is not worth copying.
    const TPauseCuts::TSpan span = SpanAt(bufferOffset_);
    if (span.Recorded || span.End < bufferOffset_ + BufferEnd) {
        std::memcpy(DataBuffer.data(), header->lpData, header->dwBytesRecorded);
    }
    waveInUnprepareHeader(DeviceHandle, header);
    RefreshLostFrames();
    return true;
}

TPauseCuts::TSpan TAudioIn::SpanAt(std::int64_t offset) {
    std::lock_guard lock(QueueLock);
    return cuts_.SpanAt(offset);
}

std::int64_t TAudioIn::DeviceOffset() const {
    const std::int64_t frameBytes = std::max<std::uint16_t>(format_.nBlockAlign, 1);
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - handedBackAt_)
                           .count();
    // The device fills one buffer at a time, so it stands at most one buffer past the last.
    const std::int64_t filling =
        std::clamp<std::int64_t>(since * format_.nAvgBytesPerSec / 1'000'000, 0, bufferBytes_);
    return (handedBack_ + filling) / frameBytes * frameBytes;
}

std::int64_t TAudioIn::CapturedBytes() const {
    std::lock_guard lock(QueueLock);
    return DeviceOffset();
}

std::optional<double> TAudioIn::Pace() const {
    if (paceLooks_ < 4 || coSpread_ <= 0) {
        return std::nullopt;
    }
    return framesSpread_ / coSpread_;
}

std::optional<std::chrono::steady_clock::time_point> TAudioIn::FirstFrameTime() const {
    return waveInGetFirstFrameTime(DeviceHandle);
}

bool TAudioIn::Pause() {
    std::lock_guard lock(QueueLock);
    if (!Busy) {
        return false;
    }
    cuts_.Pause(DeviceOffset());
    return true;
}

bool TAudioIn::Resume() {
    std::lock_guard lock(QueueLock);
    if (!Busy) {
        return false;
    }
    cuts_.Resume(DeviceOffset());
    return true;
}

bool TAudioIn::Paused() {
    std::lock_guard lock(QueueLock);
    return Busy && cuts_.Paused();
}

bool TAudioIn::CanEndStream() {
    std::lock_guard lock(QueueLock);
    return Busy;
}

bool TAudioIn::EndStream() {
    std::lock_guard lock(QueueLock);
    if (!Busy) {
        return false;
    }
    endRequested_ = true;
    feederWake_.notify_one();
    return true;
}

void TAudioIn::CloseStream() {
    StopFeeding();
    if (DeviceHandle != 0) {
        // Hands back every buffer at once; what they hold is not wanted any more.
        waveInReset(DeviceHandle);
    }
    DropFilled();
    CloseDevice();
    // Closing hands back anything a failed reset left at the device.
    DropFilled();
    ResetStreamState();
    Busy = false;
}

void TAudioIn::WaveInCallback(TWaveInHandle /*device*/, unsigned message, std::uintptr_t instance,
                              std::uintptr_t param1, std::uintptr_t /*param2*/) {
    auto* self = reinterpret_cast<TAudioIn*>(instance);
    if (message != WIM_DATA) {
        return;
    }
    auto* header = reinterpret_cast<WAVEHDR*>(param1);
    const auto now = std::chrono::steady_clock::now();
    if (header->dwBytesRecorded > 0) {
        // Measured as the device hands it over, so the meter keeps moving while the disk holds
        // the reader up.
        const auto& format = self->format_;
        self->level_.Measure(header->lpData, header->dwBytesRecorded, format.wBitsPerSample,
                             format.nChannels, static_cast<int>(format.nSamplesPerSec));
    }
    std::unique_lock lock(QueueLock);
    header->dwUser = static_cast<std::uintptr_t>(self->handedBack_);
    self->handedBack_ += header->dwBytesRecorded;
    self->handedBackAt_ = now;
    reinterpret_cast<TDeviceBuffer*>(header)->HandedBackAt = now;
    header->lpNext = nullptr;
    *self->FilledTail = header;
    self->FilledTail = &header->lpNext;
    --self->QueuedBuffers;
    ++self->filledCount_;
    const bool refill = self->QueuedBuffers <= refillAt;
    // Woken while the lock is still held, the reader and the feeder would at once wait for it
    // again: two more sleeps and wake-ups per buffer.
    lock.unlock();
    self->filledChanged_.notify_one();
    if (refill) {
        self->feederWake_.notify_one();
    }
}

void TAudioIn::OpenDevice() {
    if (OpenCount == 0) {
        channel_ = baseChannel_;
        const std::int32_t bits = GetBitsPerSample();
        const std::int32_t channels = GetChannels();
        const std::int32_t rate = GetSampleRate();
        // Values that do not fit the format record would reach the device as other values.
        if (bits < 1 || bits > 0xFFFF || channels < 1 || channels > 0xFFFF || rate < 1) {
            throw EAuException("Cannot open capture device " + DeviceLabel() + ": " +
                               std::to_string(bits) + "-bit samples, " + std::to_string(channels) +
                               " channels at " + std::to_string(rate) + " Hz cannot be captured");
        }
        format_.wFormatTag = WAVE_FORMAT_PCM;
        format_.nChannels = static_cast<std::uint16_t>(channels);
        format_.nSamplesPerSec = static_cast<std::uint32_t>(rate);
        format_.nBlockAlign = static_cast<std::uint16_t>(channels * bits / 8);
        format_.nAvgBytesPerSec = format_.nSamplesPerSec * format_.nBlockAlign;
        format_.wBitsPerSample = static_cast<std::uint16_t>(bits);
        TWaveInHandle handle = 0;
        const auto opened = waveInOpen(handle, channel_, format_, WaveInCallback,
                                       reinterpret_cast<std::uintptr_t>(this));
        if (!opened.Ok()) {
            throw EAuException("Cannot open capture device " + DeviceLabel() + ": " +
                               opened.Reason());
        }
        DeviceHandle = handle;
        const auto byteRate = std::max<std::int64_t>(format_.nAvgBytesPerSec, 1);
        bufferBytes_ = DeviceBufferBytesFor(bits, channels, rate);
        const auto bufferMs = std::int64_t{bufferBytes_} * 1000 / byteRate;
        quietLimitMs_ = static_cast<int>(
            std::min<std::int64_t>(quietSlackMs + DeviceBufferCount * bufferMs, 600'000));
        filledLimit_ = static_cast<std::int32_t>(std::max<std::int64_t>(
            DeviceBufferCount, (FilledQueueSeconds * byteRate + bufferBytes_ - 1) / bufferBytes_));
    }
    ++OpenCount;
}

void TAudioIn::CloseDevice() {
    if (OpenCount == 1) {
        waveInClose(DeviceHandle);
        DeviceHandle = 0;
    }
    if (OpenCount > 0) {
        --OpenCount;
    }
}

void TAudioIn::QueueBuffer() {
    auto buffer = std::make_unique<TDeviceBuffer>(static_cast<std::size_t>(bufferBytes_),
                                                  format_.wBitsPerSample == 8 ? 0x80 : 0);
    // The device holds the buffer until it hands it back; the reader then reclaims it.
    WAVEHDR* header = &buffer.release()->Header;
    waveInPrepareHeader(DeviceHandle, header);
    {
        // Counted first: the device may hand the buffer back before waveInAddBuffer returns.
        std::lock_guard lock(QueueLock);
        ++QueuedBuffers;
    }
    if (const auto added = waveInAddBuffer(DeviceHandle, header); !added.Ok()) {
        {
            std::lock_guard lock(QueueLock);
            --QueuedBuffers;
        }
        Reclaim(header);
        throw EAuException("Cannot queue a buffer on capture device " + DeviceLabel() + ": " +
                           added.Reason());
    }
}

void TAudioIn::Feed() {
    std::unique_lock lock(QueueLock);
    for (;;) {
        if (endRequested_ || stopFeeding_) {
            break;
        }
        if (filledCount_ >= filledLimit_) {
            // The reader is held up (by the disk) and the device, left without buffers, drops
            // sound: its count is read here too, so that the loss shows while it happens.
            if (feederWake_.wait_for(lock, lostFramesRefresh) == std::cv_status::timeout) {
                lock.unlock();
                const std::int32_t recordBytes = recordBytes_;
                if (recordBytes < 0 || Position < recordBytes) {
                    RefreshLostFrames();
                }
                lock.lock();
            }
            continue;
        }
        if (QueuedBuffers >= DeviceBufferCount) {
            feederWake_.wait(lock);
            continue;
        }
        lock.unlock();
        try {
            QueueBuffer();
        } catch (const std::exception& e) {
            const auto reason = waveInGetFault(DeviceHandle);
            lock.lock();
            feedFault_ = reason.empty() ? e.what()
                                        : "Capture device " + DeviceLabel() + " failed: " + reason;
            break;
        }
        lock.lock();
    }
    if (endRequested_ && !stopFeeding_) {
        // The reset hands back the buffer being filled with what it holds, the rest empty.
        lock.unlock();
        waveInReset(DeviceHandle);
        lock.lock();
    }
    feedingOver_ = true;
    filledChanged_.notify_one();
}

void TAudioIn::RefreshLostFrames() {
    // The reader and the feeder both read the device's count, which only grows: the later of two
    // reads must not put back an older value.
    const std::uint64_t counted = waveInGetLostFrames(DeviceHandle);
    std::uint64_t shown = lostFrames_;
    while (shown < counted && !lostFrames_.compare_exchange_weak(shown, counted)) {
    }
}

void TAudioIn::StopFeeding() {
    {
        std::lock_guard lock(QueueLock);
        stopFeeding_ = true;
        feederWake_.notify_one();
    }
    if (feeder_.joinable()) {
        feeder_.join();
    }
}

WAVEHDR* TAudioIn::TakeFilled() {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(quietLimitMs_);
    std::string fault;
    {
        std::unique_lock lock(QueueLock);
        const bool ready = filledChanged_.wait_until(
            lock, deadline, [&] { return FilledHead != nullptr || feedingOver_; });
        if (FilledHead != nullptr) {
            WAVEHDR* header = FilledHead;
            FilledHead = header->lpNext;
            if (FilledHead == nullptr) {
                FilledTail = &FilledHead;
            }
            // The feeder waits for room only while the queue is full.
            if (filledCount_-- >= filledLimit_) {
                lock.unlock();
                feederWake_.notify_one();
            }
            return header;
        }
        if (ready && feedFault_.empty()) {
            return nullptr; // the stream was ended and everything recorded is handed out
        }
        fault = feedFault_;
    }
    if (!fault.empty()) {
        RaiseDeviceLost(fault);
    }
    if (const auto reason = waveInGetFault(DeviceHandle); !reason.empty()) {
        RaiseDeviceLost("Capture device " + DeviceLabel() + " failed: " + reason);
    }
    RaiseDeviceLost("Capture device " + DeviceLabel() + " has delivered no sound for " +
                    std::to_string((quietLimitMs_ + 999) / 1000) + " s");
}

void TAudioIn::RaiseDeviceLost(const std::string& message) {
    throw EAuException(message, {TFailureCause::DeviceLost, waveInGetDevName(channel_)});
}

void TAudioIn::DropFilled() {
    WAVEHDR* header = nullptr;
    {
        std::lock_guard lock(QueueLock);
        header = FilledHead;
        FilledHead = nullptr;
        FilledTail = &FilledHead;
        filledCount_ = 0;
    }
    while (header != nullptr) {
        auto* next = header->lpNext;
        waveInUnprepareHeader(DeviceHandle, header);
        Reclaim(header);
        header = next;
    }
}

void TAudioIn::ResetStreamState() {
    std::lock_guard lock(QueueLock);
    FilledHead = nullptr;
    FilledTail = &FilledHead;
    QueuedBuffers = 0;
    filledCount_ = 0;
    endRequested_ = false;
    stopFeeding_ = false;
    feedingOver_ = false;
    feedFault_.clear();
    handedBack_ = 0;
    handedBackAt_ = std::chrono::steady_clock::now();
    cuts_.Clear();
}

std::string TAudioIn::DeviceLabel() const {
    const auto name = waveInGetDevName(channel_);
    return name.empty() ? "number " + std::to_string(channel_) : "'" + name + "'";
}

void RefreshInputDevices(TDeviceScan scan) {
    waveInRefreshDevices(scan);
}
