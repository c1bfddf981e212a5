#include "DriftResampler.h"

#include "AuClasses.h"

#include <samplerate.h>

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

} // namespace

TDriftResampler::TDriftResampler(int channels) : state_(nullptr, src_delete) {
    int error = 0;
    // The fastest band-limited converter: its pass band reaches 96% of the band, and a ratio
    // this close to one needs no more.
    state_.reset(src_new(SRC_SINC_FASTEST, channels, &error));
    if (!state_) {
        throw EAuException("Cannot set up the resampler for " + std::to_string(channels) +
                           " channels: " + src_strerror(error));
    }
}

TDriftResampler::~TDriftResampler() = default;

void TDriftResampler::Process(const float* in, std::uint32_t& inFrames, float* out,
                              std::uint32_t& outFrames) {
    SRC_DATA data{};
    data.data_in = in;
    data.input_frames = inFrames;
    data.data_out = out;
    data.output_frames = outFrames;
    // Output over input; the library glides from the last call's ratio to this one.
    data.src_ratio = 1.0 / ratio_;
    if (const int error = src_process(state_.get(), &data); error != 0) {
        throw EAuException(std::string("The resampler failed: ") + src_strerror(error));
    }
    inFrames = static_cast<std::uint32_t>(data.input_frames_used);
    outFrames = static_cast<std::uint32_t>(data.output_frames_gen);
}

void TDriftResampler::Steer(double aheadSeconds, double stepSeconds) {
    const double blend = std::min(1.0, stepSeconds / smoothingSeconds);
    smoothed_ += (aheadSeconds - smoothed_) * blend;
    // A critically damped second-order loop: the integral learns the drift, the proportional
    // part takes the offset back.
    integral_ = std::clamp(integral_ + smoothed_ * stepSeconds / (loopSeconds * loopSeconds),
                           -maxCorrection, maxCorrection);
    ratio_ =
        1.0 + std::clamp(integral_ + 2.0 * smoothed_ / loopSeconds, -maxCorrection, maxCorrection);
}
