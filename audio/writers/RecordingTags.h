#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What a recording says about itself in its file (Vorbis comments, ID3v2). UTF-8 throughout;
// an empty text is left out of the file.
struct TRecordingTags {
    std::string Title;
    std::string Artist;
    std::string Album;
    std::string Comment;
    std::string Date; // ISO 8601

    // These tags completed for a recording into `fileName` that starts now: an empty title
    // becomes the file's name without folder and extension (made valid UTF-8), an empty date the
    // local date and time with its offset from UTC.
    TRecordingTags CompletedFor(const std::string& fileName) const;

    // The first text a file whose tags hold at most `limitBytes` cannot carry, by its lower-case
    // name ("title"), and why; nothing when every text fits.
    std::optional<std::pair<const char*, std::string>> Fault(std::size_t limitBytes) const;

    // The Vorbis comments, in order: TITLE, ARTIST, ALBUM, COMMENT, DATE, ENCODER.
    std::vector<std::pair<std::string, std::string>> VorbisComments() const;
};

// How much the texts of one file's tags may hold together, in UTF-8 bytes. An ID3v2 tag leaves
// through the MP3 encoder's own output, which takes a little over 128 KiB at once; its UTF-16
// texts take at most twice their UTF-8 bytes. Vorbis comments (FLAC, Opus) are bounded only by
// a FLAC metadata block's 16 MiB.
constexpr std::size_t Id3v2TextBytes = 30000;
constexpr std::size_t VorbisCommentBytes = std::size_t{1} << 20;

// "Zelto Sonaro <version>": the encoder every recording names.
std::string EncoderName();

// The local date and time now, as "2026-12-15T18:51:04+01:00".
std::string IsoDateTimeNow();

// Whether `text` is UTF-8 (shortest forms, no surrogates, nothing past U+10FFFF).
bool IsUtf8(std::string_view text);
// `text` with every byte that starts no valid UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);
// `text` as zero-terminated UTF-16 with its byte-order mark; invalid bytes become U+FFFD.
std::vector<unsigned short> Utf16(std::string_view text);
