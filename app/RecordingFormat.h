#pragma once

#include <QString>

#include <array>

// The file formats the window records in.
enum class TFormatKind { Mp3, Wav, Flac, Opus };

// One format of the window's format list: the list's item, the file-name extension (with its
// point), the name in the save dialog's filter and what the format is for (the list's tooltip).
struct TRecordingFormat {
    TFormatKind Kind;
    const char* Item;
    const char* Extension;
    const char* FilterName;
    const char* Purpose;

    // "Audio Mp3|*.mp3"
    QString Filter() const;
};

// In the order of the format list. A file name ending in one of these extensions is recorded in
// that format, so that the name and the content always agree.
inline constexpr std::array RecordingFormats{
    TRecordingFormat{TFormatKind::Mp3, "Audio MP3", ".mp3", "Audio Mp3",
                     "Audio MP3: compresso, si apre ovunque"},
    TRecordingFormat{TFormatKind::Wav, "Audio WAV", ".wav", "Audio Wav",
                     "Audio WAV: non compresso, per il montaggio"},
    TRecordingFormat{TFormatKind::Flac, "Audio FLAC", ".flac", "Audio Flac",
                     "Audio FLAC: senza perdita, circa metà del WAV"},
    TRecordingFormat{TFormatKind::Opus, "Audio Opus", ".opus", "Audio Opus",
                     "Audio Opus: compresso, piccolo, ideale per la voce"},
};

// The index in RecordingFormats of the format whose extension ends `file` (in any case); -1 for
// a name without one of them.
int FormatOfFile(const QString& file);
