#include "AuDualInput.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// Frames of the first input mixed in one go: about a device buffer.
constexpr std::int64_t chunkFrames = 4096;
// Two devices started further apart than this are not lined up by padding: something is wrong
// with a reported time, and a start off by that much is better than seconds of silence.
constexpr double maxStartGapSeconds = 2.0;
// Input frames handed to the resampler beyond what the output needs: its filter's reach.
constexpr std::size_t resamplerSlack = 32;

float SampleOf(const std::uint8_t* p) {
    const auto value = static_cast<std::int16_t>(p[0] | p[1] << 8);
    return static_cast<float>(value) / 32768.0F;
}

} // namespace

TDualInput::TDualInput(TComponent* owner, TAudioIn& first, TAudioIn& second)
    : TAuInput(owner), first_(first), second_(second) {
    Size = -1;
}

TDualInput::~TDualInput() {
    // Outputs reading from this input stop while it is still whole.
    RemoveFromOwner();
}

void TDualInput::SetInBitsPerSample(std::int32_t Value) {
    if (Value != 8 && Value != 16) {
        throw EAuException("Two inputs record 8 or 16 bits per sample, not " +
                           std::to_string(Value));
    }
    bits_ = Value;
}

void TDualInput::SetInChannels(std::int32_t Value) {
    if (Value < 1 || Value > TLevelProbe::MaxChannels) {
        throw EAuException("Two inputs record 1 to " + std::to_string(TLevelProbe::MaxChannels) +
                           " channels, not " + std::to_string(Value));
    }
    channels_ = Value;
}

void TDualInput::SetInSampleRate(std::int32_t Value) {
    if (Value < 1) {
        throw EAuException("Two inputs cannot record at " + std::to_string(Value) + " Hz");
    }
    rate_ = Value;
}

void TDualInput::SetMix(TMixMode Value) {
    if (Busy) {
        throw EAuException("The component is busy");
    }
    mix_ = Value;
}

double TDualInput::GainDb(int input) const {
    return gainDb_.at(static_cast<std::size_t>(input));
}

void TDualInput::SetGainDb(int input, double Value) {
    if (input < 0 || input >= Inputs) {
        throw EAuException("There is no input " + std::to_string(input + 1) + " of two");
    }
    if (!std::isfinite(Value) || Value < -96 || Value > 48) {
        throw EAuException("The gain of input " + std::to_string(input + 1) +
                           " must be between -96 and 48 dB");
    }
    gainDb_[static_cast<std::size_t>(input)] = Value;
}

std::string TDualInput::InputName(int input) const {
    return input == 0 ? "First input" : "Second input";
}

void TDualInput::CheckDistinct() const {
    const std::string first = waveInGetDevName(first_.BaseChannel());
    if (first == waveInGetDevName(second_.BaseChannel())) {
        throw EAuException("The two inputs are the same source '" + first +
                           "': choose two different inputs");
    }
}

std::uint64_t TDualInput::LostFrames(int input) const {
    return Source(input).LostFrames();
}

template <typename F> auto TDualInput::Named(int input, F read) -> decltype(read()) {
    try {
        return read();
    } catch (const Exception& e) {
        throw EAuException(InputName(input) + ": " + e.Message(), e.Info());
    }
}

void TDualInput::OpenStream() {
    if (Busy) {
        throw EAuException("The component is busy");
    }
    CheckDistinct();
    const std::int64_t rate = rate_;
    const std::int64_t frames = std::int64_t{recTime_} * rate;
    recordFrames_ = recTime_ < 0 ? -1 : frames;
    const std::int64_t bytes = frames * (bits_ / 8) * GetChannels();
    if (bytes > std::numeric_limits<std::int32_t>::max()) {
        throw EAuException("Cannot record " + std::to_string(recTime_) +
                           " s from two inputs: the recording would exceed 2147483647 bytes");
    }
    for (int input = 0; input < Inputs; ++input) {
        TAudioIn& source = Source(input);
        source.SetInBitsPerSample(16);
        source.SetInChannels(SourceChannels());
        source.SetInSampleRate(rate_);
        source.SetRecTime(-1);
        gain_[static_cast<std::size_t>(input)] =
            static_cast<float>(std::pow(10.0, gainDb_[static_cast<std::size_t>(input)] / 20));
    }
    Named(0, [this] { first_.OpenStream(); });
    try {
        Named(1, [this] { second_.OpenStream(); });
    } catch (...) {
        first_.SafeCloseStream();
        throw;
    }
    resampler_ = std::make_unique<TDriftResampler>(SourceChannels(), rate_);
    framesOut_ = 0;
    firstRead_ = 0;
    secondRead_ = 0;
    secondAt_ = 0;
    aligned_ = false;
    stepped_ = false;
    secondEnded_ = false;
    holes_ = {};
    lostSeen_ = {};
    firstHolesPassed_ = 0;
    secondQueue_.clear();
    secondQueueStart_ = 0;
    out_.clear();
    outStart_ = 0;
    heldAt_ = -1;
    {
        std::lock_guard lock(cutsLock_);
        cuts_.clear();
    }
    clipped_ = 0;
    ratio_ = 1.0;
    level_.Restart();
    BufferStart = 1;
    BufferEnd = 0;
    Position = 0;
    Size = recordFrames_ < 0 ? -1 : static_cast<std::int32_t>(bytes);
    Busy = true;
}

void TDualInput::CloseStream() {
    std::exception_ptr failure;
    for (int input = 0; input < Inputs; ++input) {
        try {
            Source(input).CloseStream();
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    resampler_.reset();
    Busy = false;
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TDualInput::ReadData(std::uint8_t*& Buffer, std::int32_t& Bytes) {
    if (!Busy) {
        throw EAuException("The Stream is not opened");
    }
    const std::int32_t frameBytes = bits_ / 8 * GetChannels();
    for (;;) {
        if (outStart_ < out_.size()) {
            const auto left = static_cast<std::int32_t>(out_.size() - outStart_);
            Bytes = std::clamp(Bytes, 0, left);
            Buffer = out_.data() + outStart_;
            outStart_ += static_cast<std::size_t>(Bytes);
            Position += Bytes;
            return;
        }
        if (recordFrames_ >= 0 && framesOut_ >= recordFrames_) {
            break;
        }
        const std::int64_t wanted = std::clamp<std::int64_t>(Bytes / frameBytes, 1, chunkFrames);
        if (!MixNextChunk(static_cast<std::int32_t>(wanted))) {
            break;
        }
    }
    Buffer = nullptr;
    Bytes = 0;
}

bool TDualInput::MixNextChunk(std::int32_t wantedFrames) {
    const std::int64_t start = firstRead_;
    const std::int64_t frames = ReadFirst(wantedFrames);
    if (frames == 0) {
        return false;
    }
    if (!aligned_) {
        Align();
    }
    NoteLoss(0, start);
    PassFirstHoles(firstRead_);
    ResampleSecond(frames);
    Steer(frames);
    MixFrames(frames);
    out_.clear();
    outStart_ = 0;
    if (KeepRecorded(start, frames) && out_.empty()) {
        // Everything before the cut is out; the reader holds on here until the resume.
        std::int64_t pausedAt = -1;
        {
            std::lock_guard lock(cutsLock_);
            pausedAt = cuts_.size() % 2 == 1 ? cuts_.back() : -1;
        }
        if (pausedAt >= 0 && pausedAt != heldAt_) {
            heldAt_ = pausedAt;
            if (OnHold) {
                OnHold();
            }
        }
    }
    return true;
}

std::int64_t TDualInput::ReadFirst(std::int64_t frames) {
    const std::int32_t frameBytes = 2 * SourceChannels();
    std::uint8_t* data = nullptr;
    auto bytes = static_cast<std::int32_t>(frames * frameBytes);
    Named(0, [&] { first_.ReadData(data, bytes); });
    const std::int64_t got = bytes / frameBytes;
    firstFrames_.resize(static_cast<std::size_t>(got * SourceChannels()));
    for (std::size_t i = 0; i < firstFrames_.size(); ++i) {
        firstFrames_[i] = SampleOf(data + 2 * i);
    }
    firstRead_ += got;
    return got;
}

bool TDualInput::ReadSecond() {
    const int channels = SourceChannels();
    const std::int32_t frameBytes = 2 * channels;
    std::uint8_t* data = nullptr;
    std::int32_t bytes = TAudioIn::DeviceBufferBytes / frameBytes * frameBytes;
    Named(1, [&] { second_.ReadData(data, bytes); });
    if (bytes == 0) {
        secondEnded_ = true;
        return false;
    }
    if (secondQueueStart_ > secondQueue_.size() / 2) {
        secondQueue_.erase(secondQueue_.begin(),
                           secondQueue_.begin() + static_cast<std::ptrdiff_t>(secondQueueStart_));
        secondQueueStart_ = 0;
    }
    const std::int64_t got = bytes / frameBytes;
    NoteLoss(1, secondRead_);
    auto& holes = holes_[1];
    while (!holes.empty() && holes.front().at < secondRead_ + got) {
        // Silence stands for what the device lost, in its place in the stream.
        secondQueue_.resize(secondQueue_.size() +
                            static_cast<std::size_t>(holes.front().frames * channels));
        holes.pop_front();
    }
    const std::size_t at = secondQueue_.size();
    secondQueue_.resize(at + static_cast<std::size_t>(got * channels));
    for (std::size_t i = 0; i < static_cast<std::size_t>(got * channels); ++i) {
        secondQueue_[at + i] = SampleOf(data + 2 * i);
    }
    secondRead_ += got;
    return true;
}

void TDualInput::Align() {
    aligned_ = true;
    // Both devices have handed a buffer over once each has been read from.
    while (secondQueue_.size() == secondQueueStart_ && ReadSecond()) {
    }
    const auto firstAt = first_.FirstFrameTime();
    const auto secondAt = second_.FirstFrameTime();
    if (!firstAt || !secondAt) {
        return;
    }
    const std::chrono::duration<double> gap = *secondAt - *firstAt;
    if (std::abs(gap.count()) > maxStartGapSeconds) {
        return;
    }
    // At the nominal rate; Steer closes what is left once the devices' paces are known.
    Shift(static_cast<std::int64_t>(std::llround(-gap.count() * rate_)));
}

void TDualInput::Shift(std::int64_t frames) {
    const auto channels = static_cast<std::size_t>(SourceChannels());
    if (frames < 0) {
        // The second input is ahead: silence stands for what it has not heard yet.
        secondQueue_.insert(secondQueue_.begin() + static_cast<std::ptrdiff_t>(secondQueueStart_),
                            static_cast<std::size_t>(-frames) * channels, 0.0F);
        secondAt_ += static_cast<double>(frames);
        return;
    }
    auto drop = static_cast<std::size_t>(frames) * channels;
    while (secondQueue_.size() - secondQueueStart_ < drop && !secondEnded_ && ReadSecond()) {
    }
    drop = std::min(drop, secondQueue_.size() - secondQueueStart_);
    secondQueueStart_ += drop;
    const std::size_t dropped = drop / channels;
    secondAt_ += static_cast<double>(dropped);
}

void TDualInput::NoteLoss(int input, std::int64_t readAt) {
    TAudioIn& source = Source(input);
    const std::uint64_t lost = source.LostFrames();
    auto& seen = lostSeen_[static_cast<std::size_t>(input)];
    if (lost <= seen) {
        return;
    }
    const std::int64_t frameBytes = 2 * SourceChannels();
    const std::int64_t bufferFrames =
        TAudioIn::DeviceBufferBytesFor(16, SourceChannels(), rate_) / frameBytes;
    // The device stands at most a buffer past the hole when it is counted.
    const std::int64_t at = std::max(readAt, source.CapturedBytes() / frameBytes - bufferFrames);
    holes_[static_cast<std::size_t>(input)].push_back({at, static_cast<std::int64_t>(lost - seen)});
    seen = lost;
}

void TDualInput::PassFirstHoles(std::int64_t readAt) {
    auto& holes = holes_[0];
    while (!holes.empty() && holes.front().at < readAt) {
        const std::int64_t frames = holes.front().frames;
        holes.pop_front();
        firstHolesPassed_ += frames;
        // The second goes on hearing through the first's hole: what it heard meanwhile goes,
        // at once rather than by the ratio loop, which would take seconds at its bound.
        const auto firstPace = first_.Pace();
        const auto secondPace = second_.Pace();
        const double scale = firstPace && secondPace ? *secondPace / *firstPace : 1.0;
        Shift(std::llround(static_cast<double>(frames) * scale));
    }
}

void TDualInput::ResampleSecond(std::int64_t frames) {
    const auto channels = static_cast<std::size_t>(SourceChannels());
    secondFrames_.assign(static_cast<std::size_t>(frames) * channels, 0.0F);
    std::int64_t produced = 0;
    while (produced < frames) {
        const std::size_t queued = (secondQueue_.size() - secondQueueStart_) / channels;
        auto out = static_cast<std::uint32_t>(frames - produced);
        // Only about what this output needs goes in: what the resampler holds inside is not
        // seen as waiting in the queue, so it must stay small and steady for the steering.
        const auto needed =
            static_cast<std::size_t>(std::ceil(out * resampler_->Ratio())) + resamplerSlack;
        auto in = static_cast<std::uint32_t>(std::min(queued, needed));
        if (queued > 0) {
            const double ratio = resampler_->Ratio();
            resampler_->Process(secondQueue_.data() + secondQueueStart_, in,
                                secondFrames_.data() + produced * channels, out);
            secondAt_ += out * ratio;
            secondQueueStart_ += in * channels;
            produced += out;
        }
        // The filter may take all of the queue before it gives a frame out.
        if (produced < frames && (queued == 0 || (in == 0 && out == 0) || queued <= needed) &&
            (secondEnded_ || !ReadSecond())) {
            break; // the second input has ended: silence for the rest
        }
    }
}

void TDualInput::Steer(std::int64_t frames) {
    // When the next frame of each input was captured, from when its first frame was and the
    // pace its device has kept since: the second runs ahead (its queue reaches further back)
    // when its clock is faster than the first's.
    const auto firstPace = first_.Pace();
    const auto secondPace = second_.Pace();
    const auto firstStart = first_.FirstFrameTime();
    const auto secondStart = second_.FirstFrameTime();
    if (!firstPace || !secondPace || !firstStart || !secondStart) {
        return;
    }
    const double started = std::chrono::duration<double>(*firstStart - *secondStart).count();
    // Frames a device dropped leave a hole in its stream: the second's holes are in its queue
    // as silence, the first's are counted once the reader has passed them.
    const auto firstAt = static_cast<double>(firstRead_ + firstHolesPassed_);
    const double secondAt = secondAt_;
    if (!stepped_) {
        // The start was lined up at the nominal rate; now that the first device's pace is known
        // (a virtual one may run faster than real time), the rest of the gap is closed at once.
        // The two paces are taken as one here: they are too young to tell a drift.
        stepped_ = true;
        Shift(std::llround(started * *firstPace + firstAt - secondAt));
        return;
    }
    const double apart = started + firstAt / *firstPace - secondAt / *secondPace;
    // In seconds of sound: a virtual device may run faster than real time.
    const double rate = rate_;
    resampler_->Steer(apart * *firstPace / rate, static_cast<double>(frames) / rate);
    ratio_ = resampler_->Ratio();
}

void TDualInput::MixFrames(std::int64_t frames) {
    const int channels = GetChannels();
    const bool eight = bits_ == 8;
    const auto samples = static_cast<std::size_t>(frames * channels);
    mixed_.resize(samples * (eight ? 1 : 2));
    const float scale = eight ? 128.0F : 32768.0F;
    const float top = eight ? 127.0F : 32767.0F;
    const float bottom = eight ? -128.0F : -32768.0F;
    // Adding and taking away 1.5 * 2^23 rounds to the nearest integer (half to even) for
    // anything inside the sample range: the libm call per sample cost as much as the mix.
    constexpr float rounder = 12582912.0F;
    const bool apart = mix_ == TMixMode::Apart;
    const float* first = firstFrames_.data();
    const float* second = secondFrames_.data();
    std::uint8_t* dest = mixed_.data();
    std::uint64_t clipped = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        const std::size_t from = apart ? i / 2 : i;
        const float value = apart && i % 2 == 1 ? gain_[1] * second[from]
                            : apart             ? gain_[0] * first[from]
                                                : gain_[0] * first[from] + gain_[1] * second[from];
        const float scaled = value * scale;
        // Beyond the range once rounded.
        clipped += static_cast<std::uint64_t>(scaled >= top + 0.5F || scaled < bottom - 0.5F);
        const auto sample =
            static_cast<std::int32_t>((std::clamp(scaled, bottom, top) + rounder) - rounder);
        if (eight) {
            dest[i] = static_cast<std::uint8_t>(sample + 128);
        } else {
            dest[2 * i] = static_cast<std::uint8_t>(sample);
            dest[2 * i + 1] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(sample) >> 8);
        }
    }
    if (clipped > 0) {
        clipped_ += clipped;
    }
    level_.Measure(mixed_.data(), mixed_.size(), bits_, channels, rate_);
}

bool TDualInput::KeepRecorded(std::int64_t start, std::int64_t frames) {
    const std::size_t frameBytes = mixed_.size() / static_cast<std::size_t>(frames);
    std::lock_guard lock(cutsLock_);
    // Pauses wholly before this chunk are over.
    while (cuts_.size() >= 2 && cuts_[1] <= start) {
        cuts_.erase(cuts_.begin(), cuts_.begin() + 2);
    }
    std::int64_t at = start;
    const std::int64_t end = start + frames;
    std::size_t cut = 0;
    bool recorded = true; // cuts_ alternate: before cut 0 recorded, then paused, ...
    while (at < end) {
        const std::int64_t next = cut < cuts_.size() ? std::max(cuts_[cut], at) : end;
        const std::int64_t until = std::min(next, end);
        if (recorded && until > at) {
            std::int64_t count = until - at;
            if (recordFrames_ >= 0) {
                count = std::min(count, recordFrames_ - framesOut_);
            }
            const auto from =
                mixed_.begin() + static_cast<std::ptrdiff_t>((at - start) * frameBytes);
            out_.insert(out_.end(), from, from + static_cast<std::ptrdiff_t>(count * frameBytes));
            framesOut_ += count;
        }
        at = until;
        if (cut < cuts_.size() && at >= cuts_[cut]) {
            recorded = !recorded;
            ++cut;
        }
    }
    // The chunk ends inside a pause whose resume has not come.
    return cuts_.size() % 2 == 1 && cuts_.back() < end;
}

bool TDualInput::CanEndStream() {
    return Busy && first_.CanEndStream();
}

bool TDualInput::EndStream() {
    if (!Busy) {
        return false;
    }
    second_.EndStream();
    return first_.EndStream();
}

bool TDualInput::Pause() {
    if (!Busy) {
        return false;
    }
    std::lock_guard lock(cutsLock_);
    if (cuts_.size() % 2 == 0) {
        const std::int64_t here = first_.CapturedBytes() / (2 * SourceChannels());
        cuts_.push_back(cuts_.empty() ? here : std::max(here, cuts_.back()));
    }
    return true;
}

bool TDualInput::Resume() {
    if (!Busy) {
        return false;
    }
    std::lock_guard lock(cutsLock_);
    if (cuts_.size() % 2 == 1) {
        cuts_.push_back(std::max(first_.CapturedBytes() / (2 * SourceChannels()), cuts_.back()));
    }
    return true;
}

bool TDualInput::Paused() {
    std::lock_guard lock(cutsLock_);
    return Busy && cuts_.size() % 2 == 1;
}
