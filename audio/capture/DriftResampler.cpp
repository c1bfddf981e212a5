#include "DriftResampler.h"

#include "AuClasses.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Quality 0..10; 5 keeps aliasing below the 16-bit noise floor for a ratio this close to 1 at a
// small share of the cost of 10.
constexpr int resamplerQuality = 5;
// The ratio's resolution: 1 ppb, far below the drift of any two sound cards.
constexpr std::uint32_t ratioScale = 1'000'000'000;
// How long the start's lag is measured before it becomes the target: one buffer's arrival
// jitter averages out, and the clocks drift apart by well under a millisecond meanwhile.
constexpr double targetSeconds = 1.0;
// The loop's time constant in seconds of sound: long enough that buffer arrival jitter moves
// the ratio by a few ppm only, short enough that a drift of 500 ppm shifts the streams by a few
// milliseconds at most before the integral has learned it.
constexpr double loopSeconds = 4.0;
// The lag's low-pass filter.
constexpr double smoothingSeconds = 1.0;
// No two clocks of the same nominal rate drift apart by more than this.
constexpr double maxCorrection = 0.01;
// The ratio is handed to the resampler when it has moved this much: recomputing the filter for
// every tiny step would cost more than the resampling.
constexpr double ratioStep = 2e-6;

void Destroy(SpeexResamplerState_* state) {
    if (state != nullptr) {
        speex_resampler_destroy(state);
    }
}

} // namespace

TDriftResampler::TDriftResampler(int channels, int rate)
    : channels_(channels), rate_(rate), state_(nullptr, Destroy) {
    int error = RESAMPLER_ERR_SUCCESS;
    state_.reset(speex_resampler_init_frac(static_cast<std::uint32_t>(channels), ratioScale,
                                           ratioScale, static_cast<std::uint32_t>(rate),
                                           static_cast<std::uint32_t>(rate), resamplerQuality,
                                           &error));
    if (!state_ || error != RESAMPLER_ERR_SUCCESS) {
        throw EAuException("Cannot set up the resampler for " + std::to_string(channels) +
                           " channels at " + std::to_string(rate) +
                           " Hz: " + speex_resampler_strerror(error));
    }
    // The output starts with the input's first frame, not with the filter's delay of silence.
    speex_resampler_skip_zeros(state_.get());
}

TDriftResampler::~TDriftResampler() = default;

void TDriftResampler::Process(const float* in, std::uint32_t& inFrames, float* out,
                              std::uint32_t& outFrames) {
    speex_resampler_process_interleaved_float(state_.get(), in, &inFrames, out, &outFrames);
}

void TDriftResampler::Steer(double aheadSeconds, double stepSeconds) {
    if (settling_ < targetSeconds) {
        ++looks_;
        target_ += (aheadSeconds - target_) / static_cast<double>(looks_);
        settling_ += stepSeconds;
        smoothed_ = target_;
        return;
    }
    const double blend = std::min(1.0, stepSeconds / smoothingSeconds);
    smoothed_ += (aheadSeconds - smoothed_) * blend;
    const double error = smoothed_ - target_;
    // A critically damped second-order loop: the integral learns the drift, the proportional
    // part takes the offset back.
    integral_ = std::clamp(integral_ + error * stepSeconds / (loopSeconds * loopSeconds),
                           -maxCorrection, maxCorrection);
    ratio_ = 1.0 + std::clamp(integral_ + 2.0 * error / loopSeconds, -maxCorrection, maxCorrection);
    if (std::abs(ratio_ - applied_) >= ratioStep) {
        ApplyRatio();
    }
}

void TDriftResampler::ApplyRatio() {
    // In over out: reading faster than writing is a ratio above one.
    const auto in = static_cast<std::uint32_t>(std::lround(ratio_ * ratioScale));
    speex_resampler_set_rate_frac(state_.get(), in, ratioScale, static_cast<std::uint32_t>(rate_),
                                  static_cast<std::uint32_t>(rate_));
    applied_ = ratio_;
}
