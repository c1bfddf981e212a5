#pragma once

#include "Formats.h"
#include "Triggers.h"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The command line of zeltosonaro-rec, checked as far as the arguments alone allow. What depends
// on the machine (the device, an existing file to append to) is checked when recording starts.

// What the user asked for. Unset optionals take their defaults when the recording is set up
// (an appended file supplies its own rate, width and channels).
struct TRecOptions {
    std::string File;
    const TFormat* Format = nullptr; // from -f, or from FILE's extension
    bool FormatGiven = false;        // -f was given, not taken from the extension
    std::optional<int> Rate;
    std::optional<int> Bits;
    std::optional<int> Channels;
    std::optional<double> DurationSeconds; // unset: until interrupted
    std::string Device;                    // -D as given; empty: device 0
    // A second -D: the recording takes two inputs, mixed as MixApart and the gains say.
    std::optional<std::string> SecondDevice;
    bool MixApart = false;          // --mix apart: first input left, second right
    bool MixGiven = false;          // --mix was given
    std::array<double, 2> GainDb{}; // --gain INPUT:DB, per input
    bool GainGiven = false;
    bool ListDevices = false;
    bool Append = false;
    // The writer's settings, as far as given; Tags as given (the writer fills in the title and
    // date left empty).
    TWriterSettings Writer;
    // Unattended recording: FILE is then a name pattern (see NamePattern.h).
    std::optional<double> SplitSeconds;     // a new file after this much sound
    std::optional<std::int64_t> SplitBytes; // a new file before this size
    std::optional<double> StartLevelDb;     // wait for a sound above this level
    double PreRollSeconds = 1.0;            // kept from before that sound
    std::optional<double> SilenceSeconds;   // end (or pause) after this much silence
    double SilenceDb = -50.0;               // below this a frame is silent
    bool PauseOnSilence = false;
    std::optional<TClockTime> StartAt;
    std::optional<TClockTime> StopAt;
    bool Quiet = false;
    bool Help = false;
    bool Version = false;

    // FILE "-": the sound goes to standard output, as a stream.
    bool ToStandardOutput() const { return File == standardOutputName; }
    static constexpr const char* standardOutputName = "-";
};

// A command line that cannot be carried out; the message names the option and the reason.
class TUsageError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads argv. Raises TUsageError for anything wrong with the arguments themselves.
TRecOptions ParseCommandLine(int argc, char* argv[]);

// The --help text.
std::string UsageText();

// Every long option's name, without its dashes, in the order of --help.
std::vector<std::string> OptionNames();
