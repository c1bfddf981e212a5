#pragma once

#include "AuLame.h"
#include "RecordingTags.h"
#include "WaveData.h"

#include <optional>
#include <stdexcept>
#include <string>

// The command line of zeltosonaro-rec, checked as far as the arguments alone allow. What depends
// on the machine (the device, an existing file to append to) is checked when recording starts.

enum class TRecFormat { Wav, Adpcm, Mp3, Flac, Opus };

// What the user asked for. Unset optionals take their defaults when the recording is set up
// (an appended file supplies its own rate, width and channels).
struct TRecOptions {
    std::string File;
    std::optional<TRecFormat> Format; // from -f, or from FILE's extension
    bool FormatGiven = false;         // -f was given, not taken from the extension
    std::optional<int> Rate;
    std::optional<int> Bits;
    std::optional<int> Channels;
    std::optional<double> DurationSeconds; // unset: until interrupted
    std::string Device;                    // -D as given; empty: device 0
    bool ListDevices = false;
    bool Append = false;
    std::optional<int> BlockSize;
    std::optional<TMP3BitRate> BitRate; // MP3
    std::optional<int> OpusKbps;        // --bitrate for Opus
    std::optional<int> FlacLevel;
    TRecordingTags Tags; // as given; the writer fills in the title and date left empty
    std::optional<TMP3Mode> Mp3Mode;
    std::optional<TCrashSafety> CrashSafety;
    bool Quiet = false;
    bool Help = false;
    bool Version = false;
};

// A command line that cannot be carried out; the message names the option and the reason.
class TUsageError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads argv. Raises TUsageError for anything wrong with the arguments themselves.
TRecOptions ParseCommandLine(int argc, char* argv[]);

// The --help text.
std::string UsageText();

// "PCM", "IMA ADPCM", "MP3", "FLAC", "Opus".
const char* FormatTitle(TRecFormat format);
