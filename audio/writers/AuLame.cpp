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

constexpr std::array<int, 4> outputRates = {0, 32000, 44100, 48000};
constexpr int lameModeMono = 3;
constexpr int lameVbrRh = 2;

// The most an MP3 stream carries (320 kbit/s), and what the encoder may hold back and release
// in one call beyond the frames of that call's samples (its own advice for buffer sizes).
constexpr int maxBytesPerSecond = 320000 / 8;
constexpr int encoderHoldBackBytes = 7200;
// An ID3v2 tag's header and the headers, encodings and byte-order marks of its frames.
constexpr int id3FramesBytes = 1024;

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

template <typename Table, typename Ordinal>
auto Lookup(const Table& table, Ordinal value, const char* what) {
    const auto index = static_cast<std::size_t>(value);
    if (index >= table.size()) {
        throw EAuException(std::string("The MP3 writer's ") + what + " setting is out of range.");
    }
    return table[index];
}

// Where the text of the ID3v2.3 tag's TLEN frame lies in `bytes` (after its encoding byte) and
// how long it is, when the tag has one in ISO-8859-1; {-1, 0} otherwise.
std::pair<std::int64_t, int> LengthFrameText(const std::uint8_t* bytes, int count) {
    constexpr int tagHeaderBytes = 10;
    constexpr int frameHeaderBytes = 10;
    const std::int64_t tagEnd = std::min<std::int64_t>(Id3v2Length(bytes, count), count);
    if (tagEnd == 0 || bytes[3] != 3) {
        return {-1, 0};
    }
    for (std::int64_t at = tagHeaderBytes; at + frameHeaderBytes < tagEnd;) {
        const std::uint32_t size = static_cast<std::uint32_t>(bytes[at + 4]) << 24 |
                                   static_cast<std::uint32_t>(bytes[at + 5]) << 16 |
                                   static_cast<std::uint32_t>(bytes[at + 6]) << 8 | bytes[at + 7];
        if (bytes[at] == 0 || size == 0 || at + frameHeaderBytes + size > tagEnd) {
            break; // padding, or a frame that does not fit
        }
        if (std::memcmp(bytes + at, "TLEN", 4) == 0 && bytes[at + frameHeaderBytes] == 0) {
            return {at + frameHeaderBytes + 1, static_cast<int>(size) - 1};
        }
        at += frameHeaderBytes + size;
    }
    return {-1, 0};
}

} // namespace

TMP3Out::TMP3Out(TComponent* owner) : TEncodedOut(owner, Id3v2TextBytes) {
    bindingHeld_ = BindLameLibrary();
    // A window being designed gets the component even without a usable library.
    if (Owner() != nullptr && Owner()->Designing()) {
        return;
    }
    if (const auto usable = CheckLibrary(); !usable.Ok()) {
        if (bindingHeld_) {
            UnbindLameLibrary();
            bindingHeld_ = false;
        }
        throw EAuException(usable.Reason());
    }
}

TMP3Out::~TMP3Out() {
    // The run under way finishes through the library; only then may the library go.
    Shutdown();
    if (bindingHeld_) {
        UnbindLameLibrary();
    }
}

TOutcome<> TMP3Out::CheckLibrary() const {
    if (!bindingHeld_) {
        return Failed(libraryNotLoaded);
    }
    for (const char* name : calledEntryPoints) {
        if (!LameHasEntryPoint(name)) {
            return Failed("The MP3 encoder library " + LameLibraryName() +
                          " lacks the entry point " + name + ", so it cannot be used.");
        }
    }
    return {};
}

void TMP3Out::PrepareOutput() {
    if (const auto usable = CheckLibrary(); !usable.Ok()) {
        throw EAuException(usable.Reason());
    }
    TAuInput& input = StartRun("MP3");
    bytesPerSample_ = input.GetBitsPerSample() / 8;
    channels_ = input.GetChannels();
    partialFrame_.clear();
    firstFrameOffset_ = -1;
    lengthTextOffset_ = -1;
    framesEncoded_ = 0;
    soundFed_ = false;
    SetUpEncoder();
    // UTF-16 texts take at most twice their UTF-8 bytes; each frame adds a few bytes of its own.
    mp3BufferBytes_ = MP3BufferSize + 2 * static_cast<int>(Id3v2TextBytes) + id3FramesBytes;
    MP3Buffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(mp3BufferBytes_));
    encoderReady_ = true;
}

void TMP3Out::SetUpEncoder() {
    const TLameEntryPoints& lame = Lame();
    TAuInput* input = OpenedInput();
    Encoder = lame.lame_init();
    if (Encoder == nullptr) {
        throw Exception("LAME init failed");
    }
    // On a stream nothing written can be corrected at the end: no information frame, and no
    // length in the tag that a recording cut short would belie.
    const bool streamed = !Stream->CanSeek();
    // An input that cannot tell its length, or an empty one, gives no count at all.
    if (const std::int32_t size = input->Size; size > 0 && !streamed) {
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
        lame.lame_set_brate(Encoder, Lookup(Mp3Kbps, bitRate_, "bit rate"));
        lame.lame_set_quality(Encoder, static_cast<int>(quality_));
    }
    if (streamed) {
        lame.lame_set_bWriteVbrTag(Encoder, 0);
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

TRecordingTags TMP3Out::TagsToWrite(const TRecordingTags& given) const {
    TRecordingTags tags = given;
    for (auto [id3Text, tagText] : {std::pair{&id3TagTitle_, &tags.Title},
                                    {&id3TagArtist_, &tags.Artist},
                                    {&id3TagAlbum_, &tags.Album},
                                    {&id3TagYear_, &tags.Date},
                                    {&id3TagComment_, &tags.Comment}}) {
        if (!id3Text->empty()) {
            *tagText = *id3Text;
        }
    }
    return tags;
}

void TMP3Out::StartRecordingTag() {
    const TLameEntryPoints& lame = Lame();
    const TRecordingTags& tags = RunTags();
    const std::pair<const char*, std::string> frames[] = {
        {"TIT2", tags.Title},    {"TPE1", tags.Artist},  {"TALB", tags.Album},
        {"TDRC", tags.Date},     {"TRCK", id3TagTrack_}, {"TCON", id3TagGenre_},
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
    if (!tags.Comment.empty()) {
        lame.id3tag_set_comment_utf16(Encoder, "und", Utf16("").data(), Utf16(tags.Comment).data());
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
                                                                 MP3Buffer.get(), mp3BufferBytes_);
        if (produced < 0) {
            throw EAuException("The MP3 encoder failed while encoding (error " +
                               std::to_string(produced) + "); the recording is incomplete.");
        }
        WriteMP3Buffer(produced);
        framesEncoded_ += count;
        data += static_cast<std::size_t>(count) * frameBytes;
        frames -= count;
    }
}

void TMP3Out::WriteMP3Buffer(int bytes) {
    // Where the information frame and the length text lie, for the end to fill in; a stream
    // has neither.
    if (bytes > 0 && firstFrameOffset_ < 0 && Stream->CanSeek()) {
        const std::int64_t start = Stream->Position();
        firstFrameOffset_ = start + Id3v2Length(MP3Buffer.get(), bytes);
        const auto [text, length] = LengthFrameText(MP3Buffer.get(), bytes);
        lengthTextOffset_ = text < 0 ? -1 : start + text;
        lengthTextBytes_ = length;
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
    const int flushed = lame.lame_encode_flush(Encoder, MP3Buffer.get(), mp3BufferBytes_);
    WriteMP3Buffer(flushed);
}

void TMP3Out::WriteInfoFrame() {
    const auto fill = Lame().lame_get_lametag_frame;
    if (fill == nullptr || firstFrameOffset_ < 0) {
        return;
    }
    const auto room = static_cast<std::size_t>(mp3BufferBytes_);
    const std::size_t bytes = fill(Encoder, MP3Buffer.get(), room);
    // 0: the encoder reserved no frame (its information frame is switched off).
    if (bytes == 0 || bytes > room) {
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

void TMP3Out::WriteTrueLength() {
    if (lengthTextOffset_ < 0 || OpenedInput() == nullptr) {
        return;
    }
    const auto rate = std::max(OpenedInput()->GetSampleRate(), 1);
    std::string text = std::to_string(framesEncoded_ * 1000 / rate);
    std::int64_t at = lengthTextOffset_;
    if (text.size() > static_cast<std::size_t>(lengthTextBytes_)) {
        // No room for the digits: the frame becomes one that readers pass over.
        constexpr int textFromFrameId = 11;
        at -= textFromFrameId;
        text = "XLEN";
    } else {
        text.insert(0, static_cast<std::size_t>(lengthTextBytes_) - text.size(), '0');
    }
    try {
        const std::int64_t end = Stream->Position();
        Stream->SetPosition(at);
        WriteEncoded(text.data(), static_cast<std::int64_t>(text.size()));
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
        WriteTrueLength();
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
