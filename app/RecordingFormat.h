#pragma once

#include <QString>

#include <array>

// The file formats the window records in.
enum class TFormatKind { Mp3, Wav };

// One format of the window's format list: the list's item, the file-name extension (with its
// point) and the name in the save dialog's filter.
struct TRecordingFormat {
    TFormatKind Kind;
    const char* Item;
    const char* Extension;
    const char* FilterName;

    // "Audio Mp3|*.mp3"
    QString Filter() const;
};

// In the order of the format list. A file name ending in one of these extensions is recorded in
// that format, so that the name and the content always agree.
inline constexpr std::array RecordingFormats{
    TRecordingFormat{TFormatKind::Mp3, "Audio MP3", ".mp3", "Audio Mp3"},
    TRecordingFormat{TFormatKind::Wav, "Audio WAV", ".wav", "Audio Wav"},
};

// The index in RecordingFormats of the format whose extension ends `file` (in any case); -1 for
// a name without one of them.
int FormatOfFile(const QString& file);
