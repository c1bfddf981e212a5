#include "AuOpus.h"

#include <algorithm>
#include <utility>

namespace {

// At 48 kHz, the rate libopusenc counts in. What it may hold before encoding (its default is
// two seconds) and before a page goes out (one second): together well under a second, so a
// killed recording loses less than that.
constexpr int decisionDelaySamples = 4800;
constexpr int muxingDelaySamples = 24000;

} // namespace

TOpusOut::TOpusOut(TComponent* owner) : TEncodedOut(owner, VorbisCommentBytes) {}

TOpusOut::~TOpusOut() {
    Shutdown();
}

void TOpusOut::SetBitRate(int kbps) {
    if (!Busy && (kbps == 0 || (kbps >= MinKbps && kbps <= MaxKbps))) {
        bitRateKbps_ = kbps;
    }
}

void TOpusOut::PrepareOutput() {
    TAuInput& input = StartRun("Opus");
    const int bits = input.GetBitsPerSample();
    const int channels = input.GetChannels();
    frames_.emplace(bits, channels);
    scale_ = 1.0F / static_cast<float>(1 << (bits - 1));
    SetUpEncoder(channels, input.GetSampleRate());
    // The encoder spends no bits below the input's own resolution.
    Check(ope_encoder_ctl(encoder_, OPUS_SET_LSB_DEPTH(std::max(bits, 8))), "set the sample width");
}

void TOpusOut::SetUpEncoder(int channels, int rate) {
    comments_ = ope_comments_create();
    if (comments_ == nullptr) {
        throw EAuException("The Opus tags could not be made (out of memory).");
    }
    for (const auto& [name, text] : RunTags().VorbisComments()) {
        Check(ope_comments_add(comments_, name.c_str(), text.c_str()), "add the tags");
    }
    const OpusEncCallbacks callbacks{WriteCallback, CloseCallback};
    int error = OPE_OK;
    encoder_ = ope_encoder_create_callbacks(&callbacks, this, comments_, rate, channels, 0, &error);
    if (encoder_ == nullptr) {
        throw EAuException(std::string("The Opus encoder refused to start (") +
                           ope_strerror(error) + ") for " + std::to_string(channels) +
                           " channels at " + std::to_string(rate) + " Hz.");
    }
    const int kbps =
        bitRateKbps_ != 0 ? bitRateKbps_ : (channels == 1 ? DefaultMonoKbps : DefaultStereoKbps);
    Check(ope_encoder_ctl(encoder_, OPUS_SET_BITRATE(kbps * 1000)), "set the bit rate");
    Check(ope_encoder_ctl(encoder_, OPUS_SET_VBR(1)), "set VBR");
    // Unconstrained: the library's default holds every frame near the asked rate, which spends
    // the full rate on noise and quiet passages and made files half as large again as needed.
    Check(ope_encoder_ctl(encoder_, OPUS_SET_VBR_CONSTRAINT(0)), "set VBR");
    Check(ope_encoder_ctl(encoder_, OPE_SET_DECISION_DELAY(decisionDelaySamples)), "set its delay");
    Check(ope_encoder_ctl(encoder_, OPE_SET_MUXING_DELAY(muxingDelaySamples)), "set its delay");
    // The headers go out now: a file cut off early still names its format.
    Check(ope_encoder_flush_header(encoder_), "write the headers");
}

void TOpusOut::Check(int result, const char* doing) {
    RaiseWriteFailure();
    if (result != OPE_OK) {
        throw EAuException(std::string("The Opus encoder failed to ") + doing + " (" +
                           ope_strerror(result) + ").");
    }
}

void TOpusOut::Encode(const std::uint8_t* block, std::int32_t bytes) {
    const auto samples = frames_->Add(block, static_cast<std::size_t>(bytes));
    if (samples.empty()) {
        return;
    }
    pcm_.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        pcm_[i] = static_cast<float>(samples[i]) * scale_;
    }
    const auto frames =
        static_cast<int>(samples.size() / static_cast<std::size_t>(frames_->Channels()));
    Check(ope_encoder_write_float(encoder_, pcm_.data(), frames), "encode");
}

void TOpusOut::CompleteFile() {
    if (encoder_ != nullptr) {
        // The last samples, and the final page that marks the end of the stream.
        Check(ope_encoder_drain(encoder_), "finish the file");
    }
}

void TOpusOut::ReleaseEncoder() {
    if (encoder_ != nullptr) {
        ope_encoder_destroy(std::exchange(encoder_, nullptr));
    }
    if (comments_ != nullptr) {
        ope_comments_destroy(std::exchange(comments_, nullptr));
    }
    frames_.reset();
    pcm_.clear();
}

// The library calls these on the thread that drives it; nothing may be thrown through it.

int TOpusOut::WriteCallback(void* self, const unsigned char* data, opus_int32 bytes) {
    return static_cast<TOpusOut*>(self)->WriteFromLibrary(data, bytes) ? 0 : 1;
}

int TOpusOut::CloseCallback(void* /*self*/) {
    // The file is closed by FinishOutput, with the rest of the run.
    return 0;
}
