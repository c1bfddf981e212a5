#pragma once

#include <string>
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
    // becomes the file's name without folder and extension, an empty date the local date and
    // time with its offset from UTC.
    TRecordingTags CompletedFor(const std::string& fileName) const;

    // The Vorbis comments, in order: TITLE, ARTIST, ALBUM, COMMENT, DATE, ENCODER.
    std::vector<std::pair<std::string, std::string>> VorbisComments() const;
};

// "Zelto Sonaro <version>": the encoder every recording names.
std::string EncoderName();

// The local date and time now, as "2026-12-15T18:51:04+01:00".
std::string IsoDateTimeNow();
