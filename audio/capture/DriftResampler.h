#pragma once

#include <cstdint>
#include <memory>

struct SpeexResamplerState_;

// Brings a stream recorded on one clock onto another clock of the same nominal rate: an adaptive
// resampler (libspeexdsp) whose ratio a control loop steers from how far the stream runs ahead
// of, or lags behind, where it should be. A stream that runs ahead (its queue fills up) is read
// a little faster, one that lags a little slower, until the lag is back at zero and the ratio
// matches the two clocks' drift.
//
// One thread at a time.
class TDriftResampler {
  public:
    // Interleaved float frames of `channels` channels at `rate` frames a second.
    TDriftResampler(int channels, int rate);
    ~TDriftResampler();
    TDriftResampler(const TDriftResampler&) = delete;
    TDriftResampler& operator=(const TDriftResampler&) = delete;

    // Resamples as much as fits: takes up to `inFrames` frames of `in`, writes up to `outFrames`
    // to `out`; both counts come back as the frames taken and written. Output frame n stands
    // where input frame n times the ratio (summed over the calls) stands: no delay.
    void Process(const float* in, std::uint32_t& inFrames, float* out, std::uint32_t& outFrames);

    // One look at the stream's lag, after `stepSeconds` of output: `aheadSeconds` is how much
    // further its queue reaches than it should (negative: less).
    void Steer(double aheadSeconds, double stepSeconds);

    // Input frames read per output frame, as the resampler applies it.
    double Ratio() const { return ratio_; }

  private:
    // Applies 1 + `correction` as the ratio.
    void SetRatio(double correction);

    std::unique_ptr<SpeexResamplerState_, void (*)(SpeexResamplerState_*)> state_;
    int rate_;
    double ratio_ = 1.0;
    double smoothed_ = 0; // the lag, low-pass filtered against the jitter of buffer arrivals
    double integral_ = 0; // the loop's integral term: the clocks' drift, once settled
};
