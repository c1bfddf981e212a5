#include "AuOpus.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>

namespace {

// At 48 kHz, the rate libopusenc counts in. What it may hold before encoding (its default is
// two seconds) and before a page goes out (one second): together well under a second, so a
// killed recording loses less than that.
constexpr int decisionDelaySamples = 4800;
constexpr int muxingDelaySamples = 24000;
// A reader at the other end of a pipe gets a page every 100 ms: it hears the sound sooner, and
// learns sooner when it has closed its end.
constexpr int streamMuxingDelaySamples = 4800;

// An Ogg page's header: the flags byte, whose 4 marks the stream's last page, and the checksum.
constexpr std::size_t pageFlagsAt = 5;
constexpr std::uint8_t endOfStreamFlag = 4;
constexpr std::size_t pageChecksumAt = 22;
constexpr std::size_t pageHeaderBytes = 27;

// Ogg's checksum: CRC-32 with the polynomial 0x04C11DB7, unreflected, starting from 0.
std::uint32_t PageChecksum(const std::vector<std::uint8_t>& page) {
    std::uint32_t crc = 0;
    for (const std::uint8_t byte : page) {
        crc ^= static_cast<std::uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000U) != 0 ? (crc << 1) ^ 0x04C11DB7U : crc << 1;
        }
    }
    return crc;
}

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
    soundFed_ = false;
    wholeEnd_ = Stream->CanSeek() ? Stream->Position() : 0;
    lastPage_.clear();
    writeFailed_ = false;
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
    // libopusenc numbers its stream from an unseeded rand(), the same in every process: files
    // chained into one (cat a.opus b.opus) need numbers of their own.
    Check(ope_encoder_ctl(encoder_,
                          OPE_SET_SERIALNO(static_cast<opus_int32>(std::random_device{}()))),
          "number the stream");
    const int kbps =
        bitRateKbps_ != 0 ? bitRateKbps_ : (channels == 1 ? DefaultMonoKbps : DefaultStereoKbps);
    Check(ope_encoder_ctl(encoder_, OPUS_SET_BITRATE(kbps * 1000)), "set the bit rate");
    Check(ope_encoder_ctl(encoder_, OPUS_SET_VBR(1)), "set VBR");
    // Unconstrained: the library's default holds every frame near the asked rate, which spends
    // the full rate on noise and quiet passages and made files half as large again as needed.
    Check(ope_encoder_ctl(encoder_, OPUS_SET_VBR_CONSTRAINT(0)), "set VBR");
    Check(ope_encoder_ctl(encoder_, OPE_SET_DECISION_DELAY(decisionDelaySamples)), "set its delay");
    const int muxingDelay = Stream->CanSeek() ? muxingDelaySamples : streamMuxingDelaySamples;
    Check(ope_encoder_ctl(encoder_, OPE_SET_MUXING_DELAY(muxingDelay)), "set its delay");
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
    soundFed_ = true;
}

void TOpusOut::CompleteFile() {
    if (encoder_ == nullptr) {
        return;
    }
    if (writeFailed_) {
        EndAtLastWholePage(); // the failure has been reported where it happened
        return;
    }
    if (!soundFed_) {
        // The encoder cannot end a stream it was given no sample for (it aborts the process):
        // one silent sample makes it a file of no length.
        const std::vector<float> silence(static_cast<std::size_t>(frames_->Channels()), 0.0F);
        Check(ope_encoder_write_float(encoder_, silence.data(), 1), "encode");
    }
    // The last samples, and the final page that marks the end of the stream.
    const int result = ope_encoder_drain(encoder_);
    if (writeFailed_) {
        EndAtLastWholePage();
    }
    Check(result, "finish the file");
}

// After a failed write the encoder cannot end the stream: the torn page goes, and the last whole
// page becomes the stream's end, so that players and checkers take the file as complete.
void TOpusOut::EndAtLastWholePage() noexcept {
    if (!Stream->CanSeek()) {
        return; // what went down a pipe stays as it went
    }
    try {
        if (OwnFile() != nullptr && OwnFile()->Size() > wholeEnd_) {
            OwnFile()->SetSize(wholeEnd_);
        }
        if (lastPage_.size() < pageHeaderBytes || std::memcmp(lastPage_.data(), "OggS", 4) != 0) {
            return;
        }
        lastPage_[pageFlagsAt] |= endOfStreamFlag;
        std::fill_n(lastPage_.begin() + pageChecksumAt, 4, 0);
        std::uint32_t crc = PageChecksum(lastPage_);
        for (std::size_t i = 0; i < 4; ++i, crc >>= 8) {
            lastPage_[pageChecksumAt + i] = static_cast<std::uint8_t>(crc & 0xFF);
        }
        Stream->SetPosition(wholeEnd_ - static_cast<std::int64_t>(lastPage_.size()));
        Stream->WriteBuffer(lastPage_.data(), static_cast<std::int64_t>(lastPage_.size()));
    } catch (...) {
        // The write failure that brought us here is the one reported.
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
    auto& out = *static_cast<TOpusOut*>(self);
    if (!out.WriteFromLibrary(data, bytes)) {
        out.writeFailed_ = true;
        return 1;
    }
    // Each call is one whole page.
    out.wholeEnd_ += bytes;
    out.lastPage_.assign(data, data + bytes);
    return 0;
}

int TOpusOut::CloseCallback(void* /*self*/) {
    // The file is closed by FinishOutput, with the rest of the run.
    return 0;
}
