#include "DriftResampler.h"

#include "AuClasses.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// The loop's time constant in seconds of sound: long enough that buffer arrival jitter moves
// the ratio by a few ppm only, short enough that a drift of 500 ppm shifts the streams by a few
// milliseconds at most before the integral has learned it.
constexpr double loopSeconds = 8.0;
// The lag's low-pass filter.
constexpr double smoothingSeconds = 2.0;
// Sound cards' clocks keep within about 100 ppm of their nominal rate, so no two drift apart by
// more than this. The bound also keeps the pitch steady while the paces are young.
constexpr double maxCorrection = 0.001;
// The ratio is a fraction over this prime: the library rescales its phase from one fraction to
// the next in 32 bits, which holds for denominators up to 65535, and a prime keeps the fraction
// from being reduced to a coarser one that would round the phase. Steps of 15 ppm: the loop
// dithers between two neighbours, the lag moving by tens of microseconds.
constexpr std::uint32_t ratioDenominator = 65521;
// 48 taps: a tone of 16 kHz at 44.1 kHz comes out at its level, which is plenty for a ratio this
// close to one; the higher qualities cost a third more each step.
constexpr int quality = 3;

} // namespace

TDriftResampler::TDriftResampler(int channels, int rate)
    : state_(nullptr, speex_resampler_destroy), rate_(rate) {
    int error = 0;
    state_.reset(speex_resampler_init_frac(static_cast<std::uint32_t>(channels), ratioDenominator,
                                           ratioDenominator, static_cast<std::uint32_t>(rate),
                                           static_cast<std::uint32_t>(rate), quality, &error));
    if (!state_) {
        throw EAuException("Cannot set up the resampler for " + std::to_string(channels) +
                           " channels: " + speex_resampler_strerror(error));
    }
    // Without this the output would start with half a filter of silence: a fixed delay.
    speex_resampler_skip_zeros(state_.get());
}

TDriftResampler::~TDriftResampler() = default;

void TDriftResampler::Process(const float* in, std::uint32_t& inFrames, float* out,
                              std::uint32_t& outFrames) {
    if (const int error =
            speex_resampler_process_interleaved_float(state_.get(), in, &inFrames, out, &outFrames);
        error != RESAMPLER_ERR_SUCCESS) {
        throw EAuException(std::string("The resampler failed: ") + speex_resampler_strerror(error));
    }
}

void TDriftResampler::Steer(double aheadSeconds, double stepSeconds) {
    const double blend = std::min(1.0, stepSeconds / smoothingSeconds);
    smoothed_ += (aheadSeconds - smoothed_) * blend;
    // A critically damped second-order loop: the integral learns the drift, the proportional
    // part takes the offset back.
    const double proportional = 2.0 * smoothed_ / loopSeconds;
    const double integral =
        std::clamp(integral_ + smoothed_ * stepSeconds / (loopSeconds * loopSeconds),
                   -maxCorrection, maxCorrection);
    // While the correction is held at its bound the integral learns only what takes it back:
    // a long lag would otherwise wind it up, and it would overshoot by as much once the lag
    // is gone.
    if (std::abs(integral + proportional) <= maxCorrection ||
        std::abs(integral) < std::abs(integral_)) {
        integral_ = integral;
    }
    SetRatio(std::clamp(integral_ + proportional, -maxCorrection, maxCorrection));
}

void TDriftResampler::SetRatio(double correction) {
    auto numerator = static_cast<std::uint32_t>(
        std::llround((1.0 + correction) * static_cast<double>(ratioDenominator)));
    if (numerator == ratioDenominator) {
        // 1/1 would be reduced, and the phase between two input frames rounded away.
        numerator = correction < 0 ? numerator - 1 : numerator + 1;
    }
    if (const int error = speex_resampler_set_rate_frac(state_.get(), numerator, ratioDenominator,
                                                        static_cast<std::uint32_t>(rate_),
                                                        static_cast<std::uint32_t>(rate_));
        error != RESAMPLER_ERR_SUCCESS) {
        throw EAuException(std::string("The resampler failed: ") + speex_resampler_strerror(error));
    }
    ratio_ = static_cast<double>(numerator) / ratioDenominator;
}
