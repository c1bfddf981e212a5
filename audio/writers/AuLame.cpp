#include "AuLame.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

namespace {

const char* const libraryNotLoaded = "lame_enc.dll library could not be loaded.";

// The entry points the writer calls, in binding order; a library without one of them is refused.
constexpr std::array<const char*, 32> calledEntryPoints = {
    "lame_init",
    "lame_set_num_samples",
    "lame_set_in_samplerate",
    "lame_set_num_channels",
    "lame_set_out_samplerate",
    "lame_set_bWriteVbrTag",
    "lame_set_quality",
    "lame_set_mode",
    "lame_set_brate",
    "lame_set_copyright",
    "lame_set_original",
    "lame_set_error_protection",
    "lame_set_VBR",
    "lame_set_VBR_q",
    "lame_set_VBR_min_bitrate_kbps",
    "lame_set_VBR_max_bitrate_kbps",
    "lame_init_params",
    "lame_encode_buffer_interleaved",
    "lame_encode_flush",
    "lame_close",
    "id3tag_init",
    "id3tag_set_title",
    "id3tag_set_artist",
    "id3tag_set_album",
    "id3tag_set_year",
    "id3tag_set_comment",
    "id3tag_set_track",
    "id3tag_set_genre",
    "id3tag_add_v2",
    "id3tag_v2_only",
    "id3tag_set_textinfo_utf16",
    "id3tag_set_comment_utf16",
};

constexpr std::array<int, 18> bitRateKbps = {8,  16,  24,  32,  40,  48,  56,  64,  80,
                                             96, 112, 128, 144, 160, 192, 224, 256, 320};
constexpr std::array<int, 4> outputRates = {0, 32000, 44100, 48000};
constexpr int lameModeMono = 3;
constexpr int lameVbrRh = 2;

// The most an MP3 stream carries (320 kbit/s), and what the encoder may hold back and release
// in one call beyond the frames of that call's samples (its own advice for buffer sizes).
constexpr int maxBytesPerSecond = 320000 / 8;
constexpr int encoderHoldBackBytes = 7200;

// The length of an ID3v2 tag at the start of `bytes`, or 0: a 10-byte header whose last four
// bytes hold the body's length in 7-bit groups, and a 10-byte footer when flag bit 4 says so.
std::int64_t Id3v2Length(const std::uint8_t* bytes, int count) {
    constexpr int headerBytes = 10;
    if (count < headerBytes || std::memcmp(bytes, "ID3", 3) != 0) {
        return 0;
    }
    std::int64_t body = 0;
    for (int i = 6; i < headerBytes; ++i) {
        body = body << 7 | (bytes[i] & 0x7F);
    }
    const bool footer = (bytes[5] & 0x10) != 0;
    return headerBytes + body + (footer ? headerBytes : 0);
}

// UTF-8 as zero-terminated UTF-16 with its byte-order mark, as the library takes tag texts; a
// byte that starts no valid sequence becomes U+FFFD.
std::vector<unsigned short> Utf16(const std::string& text) {
    std::vector<unsigned short> out{0xFEFF};
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int length = lead < 0x80           ? 1
                           : (lead >> 5) == 0x6  ? 2
                           : (lead >> 4) == 0xE  ? 3
                           : (lead >> 3) == 0x1E ? 4
                                                 : 0;
        char32_t code = length == 1   ? lead
                        : length == 2 ? lead & 0x1F
                        : length == 3 ? lead & 0x0F
                                      : lead & 0x07;
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        valid = valid && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        i += valid ? static_cast<std::size_t>(length) : 1;
        if (!valid) {
            code = 0xFFFD;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<unsigned short>(0xD800 + (code >> 10)));
            out.push_back(static_cast<unsigned short>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<unsigned short>(code));
        }
    }
    out.push_back(0);
    return out;
}

template <typename Table, typename Ordinal>
auto Lookup(const Table& table, Ordinal value, const char* what) {
    const auto index = static_cast<std::size_t>(value);
    if (index >= table.size()) {
        throw EAuException(std::string("The MP3 writer's ") + what + " setting is out of range.");
    }
    return table[index];
}

} // namespace

TMP3Out::TMP3Out(TComponent* owner) : TEncodedOut(owner) {
    bindingHeld_ = BindLameLibrary();
    // A window being designed gets the component even without a usable library.
    if (Owner() != nullptr && Owner()->Designing()) {
        return;
    }
    const std::string problem = LibraryProblem();
    if (!problem.empty()) {
        if (bindingHeld_) {
            UnbindLameLibrary();
            bindingHeld_ = false;
        }
        throw EAuException(problem);
    }
}

TMP3Out::~TMP3Out() {
    // The run under way finishes through the library; only then may the library go.
    Shutdown();
    if (bindingHeld_) {
        UnbindLameLibrary();
    }
}

std::string TMP3Out::LibraryProblem() const {
    if (!bindingHeld_) {
        return libraryNotLoaded;
    }
    for (const char* name : calledEntryPoints) {
        if (!LameHasEntryPoint(name)) {
            return "The MP3 encoder library " + LameLibraryName() + " lacks the entry point " +
                   name + ", so it cannot be used.";
        }
    }
    return {};
}

void TMP3Out::PrepareOutput() {
    if (const std::string problem = LibraryProblem(); !problem.empty()) {
        throw EAuException(problem);
    }
    TAuInput& input = StartRun("MP3");
    bytesPerSample_ = input.GetBitsPerSample() / 8;
    channels_ = input.GetChannels();
    partialFrame_.clear();
    firstFrameOffset_ = -1;
    soundFed_ = false;
    SetUpEncoder();
    MP3Buffer = std::make_unique<std::uint8_t[]>(MP3BufferSize);
    encoderReady_ = true;
}

void TMP3Out::SetUpEncoder() {
    const TLameEntryPoints& lame = Lame();
    TAuInput* input = OpenedInput();
    Encoder = lame.lame_init();
    if (Encoder == nullptr) {
        throw Exception("LAME init failed");
    }
    // An input that cannot tell its length, or an empty one, gives no count at all.
    if (const std::int32_t size = input->Size; size > 0) {
        lame.lame_set_num_samples(Encoder,
                                  static_cast<unsigned long>(size / (bytesPerSample_ * channels_)));
    }
    const int inputRate = input->GetSampleRate();
    lame.lame_set_in_samplerate(Encoder, inputRate);
    // Mono is widened to two channels on the way in.
    lame.lame_set_num_channels(Encoder, 2);
    const int outputRate =
        inputRate < 41000 ? 32000 : Lookup(outputRates, sampleRate_, "sample rate");
    lame.lame_set_out_samplerate(Encoder, outputRate);
    lame.lame_set_mode(Encoder, channels_ == 1 ? lameModeMono : static_cast<int>(mode_));
    lame.lame_set_copyright(Encoder, copyright_ ? 1 : 0);
    lame.lame_set_original(Encoder, original_ ? 1 : 0);
    lame.lame_set_error_protection(Encoder, crc_ ? 1 : 0);
    if (enableVBR_) {
        if (writeVBRHeader_) {
            lame.lame_set_bWriteVbrTag(Encoder, 1);
        }
        lame.lame_set_VBR(Encoder, lameVbrRh);
        lame.lame_set_VBR_q(Encoder, static_cast<int>(vbrQuality_));
        if (vbrMaxBitrate_ < vbrMinBitrate_) {
            std::swap(vbrMinBitrate_, vbrMaxBitrate_);
        }
        lame.lame_set_VBR_min_bitrate_kbps(Encoder, vbrMinBitrate_);
        lame.lame_set_VBR_max_bitrate_kbps(Encoder, vbrMaxBitrate_);
    } else {
        lame.lame_set_brate(Encoder, Lookup(bitRateKbps, bitRate_, "bit rate"));
        lame.lame_set_quality(Encoder, static_cast<int>(quality_));
    }
    StartRecordingTag();
    if (lame.lame_init_params(Encoder) == -1) {
        throw Exception("LAME init failed");
    }
    // Each call gets at most as many frames as the output buffer holds at the highest bit rate,
    // so that no call fails for want of room (a long block at a low rate would).
    maxFramesPerCall_ = static_cast<int>(std::max<std::int64_t>(
        1152, std::int64_t{std::max(inputRate, 1)} * (MP3BufferSize - encoderHoldBackBytes) /
                  maxBytesPerSecond));
}

void TMP3Out::StartRecordingTag() {
    const TLameEntryPoints& lame = Lame();
    const TRecordingTags tags = tags_.CompletedFor(FileName());
    // A reader that finds this tag looks no further, so it carries the Id3Tag texts too (which
    // still reach the library at the finish as well).
    const auto either = [](const std::string& id3Text, const std::string& tagText) {
        return id3Text.empty() ? tagText : id3Text;
    };
    const std::pair<const char*, std::string> frames[] = {
        {"TIT2", either(id3TagTitle_, tags.Title)},
        {"TPE1", either(id3TagArtist_, tags.Artist)},
        {"TALB", either(id3TagAlbum_, tags.Album)},
        {"TDRC", either(id3TagYear_, tags.Date)},
        {"TRCK", id3TagTrack_},
        {"TCON", id3TagGenre_},
        {"TSSE", EncoderName()},
    };
    // Set before the parameters are settled, the tag goes out ahead of the first frame.
    lame.id3tag_init(Encoder);
    lame.id3tag_add_v2(Encoder);
    lame.id3tag_v2_only(Encoder);
    for (const auto& [frame, text] : frames) {
        if (!text.empty()) {
            lame.id3tag_set_textinfo_utf16(Encoder, frame, Utf16(text).data());
        }
    }
    if (const std::string comment = either(id3TagComment_, tags.Comment); !comment.empty()) {
        lame.id3tag_set_comment_utf16(Encoder, "und", Utf16("").data(), Utf16(comment).data());
    }
}

void TMP3Out::Encode(const std::uint8_t* block, std::int32_t bytes) {
    // A block may end inside a frame; its start waits for the rest so that the channels and the
    // bytes of a sample never slip.
    const auto frameBytes = static_cast<std::size_t>(bytesPerSample_ * channels_);
    if (!partialFrame_.empty()) {
        const std::size_t take =
            std::min(frameBytes - partialFrame_.size(), static_cast<std::size_t>(bytes));
        partialFrame_.insert(partialFrame_.end(), block, block + take);
        block += take;
        bytes -= static_cast<std::int32_t>(take);
        if (partialFrame_.size() < frameBytes) {
            return;
        }
        EncodeFrames(partialFrame_.data(), 1);
        partialFrame_.clear();
    }
    const auto frames = static_cast<std::int32_t>(static_cast<std::size_t>(bytes) / frameBytes);
    EncodeFrames(block, frames);
    partialFrame_.assign(block + static_cast<std::size_t>(frames) * frameBytes, block + bytes);
}

void TMP3Out::EncodeFrames(const std::uint8_t* data, std::int32_t frames) {
    const TLameEntryPoints& lame = Lame();
    const auto frameBytes = static_cast<std::size_t>(bytesPerSample_ * channels_);
    // 16-bit stereo in the machine's order goes to the encoder as it is.
    const bool direct = std::endian::native == std::endian::little && bytesPerSample_ == 2 &&
                        channels_ == 2 &&
                        reinterpret_cast<std::uintptr_t>(data) % alignof(short) == 0;
    while (frames > 0) {
        const int count = std::min(frames, maxFramesPerCall_);
        short* samples = nullptr;
        if (direct) {
            // The encoder only reads the samples, though its signature does not say so.
            samples = const_cast<short*>(reinterpret_cast<const short*>(data));
        } else {
            interleaved_.resize(static_cast<std::size_t>(count) * 2);
            for (int i = 0; i < count; ++i) {
                const std::uint8_t* frame = data + static_cast<std::size_t>(i) * frameBytes;
                for (int c = 0; c < 2; ++c) {
                    const std::uint8_t* sample = frame + (channels_ == 1 ? 0 : c * bytesPerSample_);
                    // 8-bit samples are unsigned around 128; widen them to the 16-bit scale.
                    interleaved_[static_cast<std::size_t>(i) * 2 + static_cast<std::size_t>(c)] =
                        bytesPerSample_ == 1 ? static_cast<short>((sample[0] - 128) * 256)
                                             : static_cast<short>(sample[0] | (sample[1] << 8));
                }
            }
            samples = interleaved_.data();
        }
        soundFed_ = true;
        const int produced = lame.lame_encode_buffer_interleaved(Encoder, samples, count,
                                                                 MP3Buffer.get(), MP3BufferSize);
        if (produced < 0) {
            throw EAuException("The MP3 encoder failed while encoding (error " +
                               std::to_string(produced) + "); the recording is incomplete.");
        }
        WriteMP3Buffer(produced);
        data += static_cast<std::size_t>(count) * frameBytes;
        frames -= count;
    }
}

void TMP3Out::WriteMP3Buffer(int bytes) {
    if (bytes > 0 && firstFrameOffset_ < 0) {
        firstFrameOffset_ = Stream->Position() + Id3v2Length(MP3Buffer.get(), bytes);
    }
    WriteEncoded(MP3Buffer.get(), bytes);
}

void TMP3Out::WriteTagsAndFlush() {
    const TLameEntryPoints& lame = Lame();
    lame.id3tag_init(Encoder);
    lame.id3tag_set_title(Encoder, id3TagTitle_.c_str());
    lame.id3tag_set_artist(Encoder, id3TagArtist_.c_str());
    lame.id3tag_set_album(Encoder, id3TagAlbum_.c_str());
    lame.id3tag_set_year(Encoder, id3TagYear_.c_str());
    lame.id3tag_set_track(Encoder, id3TagTrack_.c_str());
    lame.id3tag_set_comment(Encoder, id3TagComment_.c_str());
    lame.id3tag_set_genre(Encoder, id3TagGenre_.c_str());
    const int flushed = lame.lame_encode_flush(Encoder, MP3Buffer.get(), MP3BufferSize);
    WriteMP3Buffer(flushed);
}

void TMP3Out::WriteInfoFrame() {
    const auto fill = Lame().lame_get_lametag_frame;
    if (fill == nullptr || firstFrameOffset_ < 0) {
        return;
    }
    const std::size_t bytes = fill(Encoder, MP3Buffer.get(), MP3BufferSize);
    // 0: the encoder reserved no frame (its information frame is switched off).
    if (bytes == 0 || bytes > MP3BufferSize) {
        return;
    }
    try {
        const std::int64_t end = Stream->Position();
        Stream->SetPosition(firstFrameOffset_);
        WriteMP3Buffer(static_cast<int>(bytes));
        Stream->SetPosition(end);
    } catch (const Exception& e) {
        throw EAuException(e.Message(), e.Info());
    }
}

void TMP3Out::CompleteFile() {
    if (encoderReady_) {
        if (!soundFed_) {
            // Without one sample the encoder ends the file with its information frame alone,
            // which decoders refuse; one silent sample makes it a file of no length.
            std::array<std::uint8_t, 4> silence{};
            silence.fill(bytesPerSample_ == 1 ? 128 : 0); // 8-bit samples are unsigned
            EncodeFrames(silence.data(), 1);
        }
        WriteTagsAndFlush();
        WriteInfoFrame();
    }
}

void TMP3Out::ReleaseEncoder() {
    if (Encoder != nullptr) {
        Lame().lame_close(std::exchange(Encoder, nullptr));
    }
    encoderReady_ = false;
    MP3Buffer.reset();
    partialFrame_.clear();
}
