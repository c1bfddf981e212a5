#pragma once

#include "AuClasses.h"
#include "AuLame.h"
#include "RecordingTags.h"
#include "WaveData.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The formats the recorder writes, one row each: the window's format list and save dialog, and
// the command-line recorder's -f, extension rule, refusals and --help, all read this table.
// Adding a format is one row here and one writer file pair.

enum class TFormatKind { Mp3, Wav, Flac, Opus, Adpcm };

// The settings a format takes besides the input's rate, width and channels.
enum TFormatSetting : unsigned {
    fsBitRate = 1U << 0,
    fsMp3Mode = 1U << 1,
    fsFlacLevel = 1U << 2,
    fsBlockSize = 1U << 3,
    fsCrashSafety = 1U << 4,
};

// What a recording asks of its writer; what is unset takes the writer's own default.
struct TWriterSettings {
    std::optional<int> BitRateKbps;
    std::optional<TMP3Mode> Mp3Mode;
    std::optional<int> FlacLevel;
    std::optional<int> BlockSize;
    std::optional<TCrashSafety> CrashSafety;
    TFileOutputMode FileMode = foRewrite;
    TRecordingTags Tags; // for formats with tags; empty title and date are filled in per run
};

struct TFormat {
    TFormatKind Kind;
    const char* Name;      // as -f takes it
    const char* Title;     // as messages name the sound it holds
    const char* Extension; // with its point; nullptr: a file name never chooses it
    // The window's list item, the save dialog's filter name and what the format is for (the
    // list's tooltip line); nullptr: the window does not offer it.
    const char* ListItem;
    const char* FilterName;
    const char* Purpose;
    bool Appendable;
    bool Lossless;
    std::size_t TagBytes; // the longest tag texts together, in UTF-8 bytes; 0: no tags
    unsigned Settings;    // TFormatSetting bits
    int MinKbps;          // with fsBitRate: the range --bitrate takes
    int MaxKbps;
    std::span<const int> Kbps; // with fsBitRate: the only rates taken, when not all in the range
    // A writer of this format owned by `owner`, set up as `settings` ask. Raises EAuException
    // when it cannot be made (the MP3 encoder library missing).
    TAuFileOut* (*MakeWriter)(TComponent* owner, const TWriterSettings& settings);

    bool Tagged() const { return TagBytes > 0; }
    bool Takes(TFormatSetting setting) const { return (Settings & setting) != 0; }
    // Whether --bitrate takes `kbps` for this format.
    bool TakesBitRate(int kbps) const;
    // "8, 16, ... or 320", or "6 to 510".
    std::string BitRateChoices() const;
};

// Every format: the window's, in the order of its list, then those of the command line only.
std::span<const TFormat> Formats();
const TFormat& FormatOf(TFormatKind kind);
// The formats the window offers, in the order of its list.
std::vector<const TFormat*> ListedFormats();
// The format -f names, or nullptr.
const TFormat* FormatNamed(std::string_view name);
// The format whose extension ends `file` (in any case), or nullptr.
const TFormat* FormatOfFileName(std::string_view file);
// The titles of the formats that pass `test`, as a sentence lists them: "MP3, FLAC and Opus"
// with `last` " and ".
std::string FormatTitles(const std::function<bool(const TFormat&)>& test,
                         const char* last = " and ");

// The MP3 bit rate of `kbps` (one of those the MP3 row takes).
TMP3BitRate Mp3BitRateOf(int kbps);
