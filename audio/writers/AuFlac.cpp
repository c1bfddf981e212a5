#include "AuFlac.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// libFLAC refuses the streamable subset above this rate; past it the file is still valid FLAC.
constexpr int subsetMaxRate = 655350;

// Where the stream information's fields lie: after "fLaC" and the block's own 4-byte header, and
// within its 34 bytes the 36-bit total of samples ends 18 bytes in.
constexpr std::int64_t streamInfoOffset = 8;
constexpr std::size_t streamInfoBytes = 34;
constexpr std::size_t totalSamplesEnd = 18;
constexpr std::size_t md5At = 18;

} // namespace

TFlacOut::TFlacOut(TComponent* owner) : TEncodedOut(owner, VorbisCommentBytes) {}

TFlacOut::~TFlacOut() {
    Shutdown();
}

void TFlacOut::SetCompressionLevel(int value) {
    if (!Busy && value >= 0 && value <= 8) {
        compressionLevel_ = value;
    }
}

void TFlacOut::PrepareOutput() {
    TAuInput& input = StartRun("FLAC");
    const int bits = input.GetBitsPerSample();
    const int channels = input.GetChannels();
    frames_.emplace(bits, channels);
    streamStart_ = Stream->CanSeek() ? Stream->Position() : 0;
    wholeEnd_ = streamStart_;
    samplesWritten_ = 0;
    writeFailed_ = false;
    md5_ = TMd5();
    unwritten_.clear();
    SetUpEncoder(bits, channels, input.GetSampleRate());
}

void TFlacOut::SetUpEncoder(int bits, int channels, int rate) {
    encoder_ = FLAC__stream_encoder_new();
    if (encoder_ == nullptr) {
        throw EAuException("The FLAC encoder could not be created (out of memory).");
    }
    FLAC__stream_encoder_set_channels(encoder_, static_cast<uint32_t>(channels));
    FLAC__stream_encoder_set_bits_per_sample(encoder_, static_cast<uint32_t>(bits));
    FLAC__stream_encoder_set_sample_rate(encoder_, static_cast<uint32_t>(rate));
    FLAC__stream_encoder_set_compression_level(encoder_, static_cast<uint32_t>(compressionLevel_));
    FLAC__stream_encoder_set_streamable_subset(encoder_, rate <= subsetMaxRate);
    // The length stays "unknown" in the file until the end, so a cut-off file claims nothing.
    FLAC__stream_encoder_set_total_samples_estimate(encoder_, 0);
    AddComments();
    const FLAC__StreamEncoderInitStatus status = FLAC__stream_encoder_init_stream(
        encoder_, WriteCallback, SeekCallback, TellCallback, nullptr, this);
    RaiseWriteFailure();
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        if (status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) {
            RaiseEncoderFailure("start");
        }
        throw EAuException(std::string("The FLAC encoder refused to start (") +
                           FLAC__StreamEncoderInitStatusString[status] + ") for " +
                           std::to_string(bits) + "-bit sound, " + std::to_string(channels) +
                           " channels, " + std::to_string(rate) + " Hz.");
    }
    encoderReady_ = true;
}

void TFlacOut::AddComments() {
    comments_ = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    if (comments_ == nullptr) {
        throw EAuException("The FLAC tags could not be made (out of memory).");
    }
    for (const auto& [name, text] : RunTags().VorbisComments()) {
        FLAC__StreamMetadata_VorbisComment_Entry entry{};
        if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name.c_str(),
                                                                            text.c_str()) ||
            !FLAC__metadata_object_vorbiscomment_append_comment(comments_, entry, false)) {
            throw EAuException("The FLAC tag " + name + " cannot hold \"" + text +
                               "\": tags must be UTF-8 text.");
        }
    }
    FLAC__stream_encoder_set_metadata(encoder_, &comments_, 1);
}

void TFlacOut::Encode(const std::uint8_t* block, std::int32_t bytes) {
    const auto samples = frames_->Add(block, static_cast<std::size_t>(bytes));
    const auto frames =
        static_cast<uint32_t>(samples.size() / static_cast<std::size_t>(frames_->Channels()));
    // As the MD5 of the stream information takes them: little-endian, at the input's width.
    const bool wide = frames_->BitsPerSample() > 8;
    for (const std::int32_t sample : samples) {
        unwritten_.push_back(static_cast<std::uint8_t>(sample & 0xFF));
        if (wide) {
            unwritten_.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
        }
    }
    if (frames > 0 && !FLAC__stream_encoder_process_interleaved(encoder_, samples.data(), frames)) {
        RaiseEncoderFailure("encode");
    }
}

void TFlacOut::RaiseEncoderFailure(const char* doing) {
    RaiseWriteFailure();
    throw EAuException(std::string("The FLAC encoder failed to ") + doing + " (" +
                       FLAC__stream_encoder_get_resolved_state_string(encoder_) + ").");
}

void TFlacOut::CompleteFile() {
    if (!std::exchange(encoderReady_, false)) {
        return;
    }
    if (writeFailed_) {
        KeepWholeFrames(); // the failure has been reported where it happened
        return;
    }
    // Flushes the last samples and rewrites the stream information with the total and MD5.
    if (!FLAC__stream_encoder_finish(encoder_)) {
        if (writeFailed_) {
            KeepWholeFrames();
        }
        RaiseEncoderFailure("finish the file");
    }
}

// After a failed write the encoder is dead and cannot complete the file: the torn frame goes, and
// the stream information states the samples of the frames that made it, and their MD5 (the
// encoder's own covers samples that did not make it).
void TFlacOut::KeepWholeFrames() noexcept {
    if (!Stream->CanSeek()) {
        return; // what went down a pipe stays as it went
    }
    if (samplesWritten_ == 0 &&
        wholeEnd_ - streamStart_ < streamInfoOffset + static_cast<std::int64_t>(streamInfoBytes)) {
        return; // not even the stream information was written
    }
    try {
        if (OwnFile() != nullptr && OwnFile()->Size() > wholeEnd_) {
            OwnFile()->SetSize(wholeEnd_);
        }
        std::array<std::uint8_t, streamInfoBytes> info{};
        Stream->SetPosition(streamStart_ + streamInfoOffset);
        Stream->ReadBuffer(info.data(), streamInfoBytes);
        std::uint64_t total = samplesWritten_;
        for (std::size_t i = totalSamplesEnd; i-- > totalSamplesEnd - 4;) {
            info[i] = static_cast<std::uint8_t>(total & 0xFF);
            total >>= 8;
        }
        info[totalSamplesEnd - 5] =
            static_cast<std::uint8_t>((info[totalSamplesEnd - 5] & 0xF0) | (total & 0x0F));
        const auto digest = md5_.Digest();
        std::copy(digest.begin(), digest.end(), info.begin() + md5At);
        Stream->SetPosition(streamStart_ + streamInfoOffset);
        Stream->WriteBuffer(info.data(), streamInfoBytes);
    } catch (...) {
        // The write failure that brought us here is the one reported.
    }
}

void TFlacOut::ReleaseEncoder() {
    if (encoder_ != nullptr) {
        FLAC__stream_encoder_delete(std::exchange(encoder_, nullptr));
    }
    if (comments_ != nullptr) {
        FLAC__metadata_object_delete(std::exchange(comments_, nullptr));
    }
    frames_.reset();
}

// The library calls these on the thread that drives it; nothing may be thrown through it.

FLAC__StreamEncoderWriteStatus TFlacOut::WriteCallback(const FLAC__StreamEncoder*,
                                                       const FLAC__byte buffer[], size_t bytes,
                                                       uint32_t samples, uint32_t, void* self) {
    auto& out = *static_cast<TFlacOut*>(self);
    if (!out.WriteFromLibrary(buffer, static_cast<std::int64_t>(bytes))) {
        out.writeFailed_ = true;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    // Each call is a whole metadata block or frame.
    out.wholeEnd_ += static_cast<std::int64_t>(bytes);
    out.samplesWritten_ += samples;
    const std::size_t sound = std::min(
        out.unwritten_.size(), static_cast<std::size_t>(samples) *
                                   static_cast<std::size_t>(out.frames_->Channels()) *
                                   static_cast<std::size_t>(out.frames_->BitsPerSample() / 8));
    out.md5_.Add(out.unwritten_.data(), sound);
    out.unwritten_.erase(out.unwritten_.begin(),
                         out.unwritten_.begin() + static_cast<std::ptrdiff_t>(sound));
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus TFlacOut::SeekCallback(const FLAC__StreamEncoder*,
                                                     FLAC__uint64 offset, void* self) {
    auto& out = *static_cast<TFlacOut*>(self);
    // On a pipe the encoder leaves the total and the MD5 unset, as it does for any stream.
    if (!out.Stream->CanSeek()) {
        return FLAC__STREAM_ENCODER_SEEK_STATUS_UNSUPPORTED;
    }
    try {
        out.Stream->SetPosition(static_cast<std::int64_t>(offset));
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    } catch (...) {
        return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    }
}

FLAC__StreamEncoderTellStatus TFlacOut::TellCallback(const FLAC__StreamEncoder*,
                                                     FLAC__uint64* offset, void* self) {
    auto& out = *static_cast<TFlacOut*>(self);
    if (!out.Stream->CanSeek()) {
        return FLAC__STREAM_ENCODER_TELL_STATUS_UNSUPPORTED;
    }
    try {
        *offset = static_cast<FLAC__uint64>(out.Stream->Position());
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    } catch (...) {
        return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
    }
}
