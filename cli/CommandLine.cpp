/*
 * Turns the words of a command line into one TRecOptions, or throws TUsageError with the reason.
 * One table holds each option's names, its help and the function that takes its value; getopt's
 * lists, the help text and the list of names are built from it. Parsing has two stages: a value is
 * judged alone as its option is read, and what depends on other options or on FILE waits until the
 * last word is in, because words may come in any order. TParse carries what the second stage must
 * remember. getopt keeps its state in globals, so two parses must not run at the same time.
 */
#include "CommandLine.h"

#include "ImaAdpcm.h"
#include "NamePattern.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <getopt.h>
#include <sstream>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Lowest and highest rate taken. Below 1000 Hz a device buffer holds too long a stretch for a
// recording that moves; the highest keeps every byte count of a second well inside 32 bits.
constexpr long minRate = 1000;
// At 768000 Hz, two channels of 16 bits make 3,072,000 bytes a second.
constexpr long maxRate = 768000;
// Longest duration taken (a year): frame counts stay exact in a double.
constexpr double maxDurationSeconds = 365.0 * 24 * 3600;

// The shortest file --split makes, and the smallest --split-size: anything less makes files
// faster than anyone can use them.
constexpr double minSplitSeconds = 1.0;
// For scale: 44.1 kHz 16-bit stereo runs at 176,400 bytes a second, so this is a little over half
// a second of it.
constexpr std::int64_t minSplitBytes = 100'000;
// The longest pre-roll kept in memory (about 10 MB at 44.1 kHz 16-bit stereo).
constexpr double maxPreRollSeconds = 60.0;
// The quietest level the triggers take, in dBFS: about what a 16-bit sample can tell.
constexpr double minLevelDb = -90.0;

// Callers pass the long name bare, since the dashes are added here. Being noreturn matters: Choice
// ends with this call and has no return of its own, and the other readers use their value straight
// after the test that leads here.
[[noreturn]] void Refuse(const std::string& option, const std::string& why) {
    throw TUsageError("--" + option + ": " + why);
}

// Reads a decimal number from low to high, both included, and refuses everything else. `what`
// completes the sentence "'...' is not ...", so it starts with an article.
long WholeNumber(const char* option, const char* text, long low, long high,
                 const std::string& what) {
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number look too large.
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    // strtol itself would take leading spaces and a sign; asking for a digit first refuses " 5",
    // "+5" and the empty text, and asking for the end refuses "44100x". The cast is needed because
    // isdigit is undefined for a negative char, which a UTF-8 byte can be.
    const bool digitsOnly = std::isdigit(static_cast<unsigned char>(text[0])) != 0 && *end == '\0';
    if (!digitsOnly || errno == ERANGE || number < low || number > high) {
        Refuse(option, "'" + std::string(text) + "' is not " + what);
    }
    return number;
}

// Picks `text` out of the names; raises naming the choices.
template <typename T>
T Choice(const char* option, const char* text,
         std::initializer_list<std::pair<const char*, T>> choices) {
    // Gathered while searching, so the list is complete by the time no name has matched: --bits 24
    // is told "'24' is not one of 8, 16". Names must match exactly, upper and lower case included.
    std::string names;
    for (const auto& [name, result] : choices) {
        if (text == std::string(name)) {
            return result;
        }
        names += names.empty() ? name : std::string(", ") + name;
    }
    Refuse(option, "'" + std::string(text) + "' is not one of " + names);
}

// Takes a decimal number above 0 and up to maxDurationSeconds. PreRoll is the counterpart that
// also takes 0.
double Seconds(const char* option, const char* text) {
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    // strtod would also accept signs, spaces, "inf" and "nan"; the test of the first character
    // keeps them out. A lone "." passes that test but converts nothing, so end still points at the
    // dot and the second half refuses it.
    const bool plainNumber =
        (std::isdigit(static_cast<unsigned char>(text[0])) != 0 || text[0] == '.') && *end == '\0';
    // A number too large for a double, such as 1e400, comes back as infinity.
    if (!plainNumber || !std::isfinite(seconds) || seconds <= 0 || seconds > maxDurationSeconds) {
        Refuse(option, "'" + std::string(text) + "' is not a number of seconds above 0");
    }
    return seconds;
}

// A number with one of `units` (suffix, factor) after it, or none; nothing when the text is not.
std::optional<double> NumberWithUnit(const char* text,
                                     std::initializer_list<std::pair<const char*, double>> units) {
    // The number stands first and the unit is whatever strtod left over: "1.5h" gives 1.5 and "h",
    // so 1.5 * 3600 = 5400. The unit must match exactly, so "10 s" and "650m" as a size give
    // nothing. The range is left to the caller.
    char* end = nullptr;
    const double number = std::strtod(text, &end);
    const bool starts = std::isdigit(static_cast<unsigned char>(text[0])) != 0 || text[0] == '.';
    // `end == text` catches a lone ".", which passes the test of the first character.
    if (!starts || end == text || !std::isfinite(number)) {
        return std::nullopt;
    }
    if (*end == '\0') {
        return number;
    }
    for (const auto& [suffix, factor] : units) {
        if (std::string(end) == suffix) {
            // The product is not tested for infinity here; the upper bounds in SplitDuration and
            // SplitSize catch it.
            return number * factor;
        }
    }
    return std::nullopt;
}

// "90", "90s", "30m", "1.5h".
double SplitDuration(const char* option, const char* text) {
    const auto seconds = NumberWithUnit(text, {{"s", 1}, {"m", 60}, {"h", 3600}});
    // The limits apply after the unit: "30m" is judged as 1800 seconds, and "0.01m", 0.6 seconds,
    // is refused.
    if (!seconds || *seconds < minSplitSeconds || *seconds > maxDurationSeconds) {
        Refuse(option, "'" + std::string(text) +
                           "' is not a duration of 1 s or more (seconds, or with s, m or h)");
    }
    return *seconds;
}

// "650000000", "650M", "4G" (powers of 1000).
std::int64_t SplitSize(const char* option, const char* text) {
    const auto bytes = NumberWithUnit(text, {{"k", 1e3}, {"M", 1e6}, {"G", 1e9}, {"T", 1e12}});
    // "650M" is judged as 650,000,000 and "50k" is refused. The upper bound of 1e15 lies below
    // 2^53, so whole byte counts are still exact in the double and the cast below cannot overflow.
    if (!bytes || *bytes < minSplitBytes || *bytes > 1e15) {
        Refuse(option, "'" + std::string(text) +
                           "' is not a size of 100k bytes or more (bytes, or with k, M or G)");
    }
    // The cast drops a fraction of a byte: "100000.5" becomes 100000.
    return static_cast<std::int64_t>(*bytes);
}

// "-30" or "-30dB": a level below full scale.
double Level(const char* option, const std::string& text) {
    // A level is expected to start with a minus sign, so the first character is not tested for a
    // digit as in Seconds; that strtod moved at all shows there was a number.
    char* end = nullptr;
    const double db = std::strtod(text.c_str(), &end);
    const std::string rest = end;
    const bool number = end != text.c_str() && (rest.empty() || rest == "dB" || rest == "db");
    // 0 is refused along with everything above it, while -90 itself is taken.
    if (!number || !std::isfinite(db) || db < minLevelDb || db >= 0) {
        Refuse(option, "'" + text + "' is not a level in dB from -90 to below 0 (such as -40)");
    }
    return db;
}

// "SECONDS" or "SECONDS@DB".
void StopSilence(TRecOptions& o, const char* text) {
    // "5@-40" is cut at the '@' into "5" and "-40". Without an '@', find gives npos, the first
    // substr takes the whole text and SilenceDb keeps the value it had. "5@" hands Level an empty
    // text, which it refuses.
    const std::string whole = text;
    const std::size_t at = whole.find('@');
    const std::string seconds = whole.substr(0, at);
    o.SilenceSeconds = Seconds("stop-silence", seconds.c_str());
    if (at != std::string::npos) {
        o.SilenceDb = Level("stop-silence", whole.substr(at + 1));
    }
}

// 0 to 60 seconds.
double PreRoll(const char* option, const char* text) {
    // Needs no test for negative numbers: a minus sign already fails the test of the first
    // character.
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    const bool plainNumber =
        (std::isdigit(static_cast<unsigned char>(text[0])) != 0 || text[0] == '.') && *end == '\0';
    if (!plainNumber || !std::isfinite(seconds) || seconds > maxPreRollSeconds) {
        Refuse(option, "'" + std::string(text) + "' is not a number of seconds from 0 to 60");
    }
    return seconds;
}

// What counts as a time of day is up to ParseClockTime; an empty result becomes the refusal here.
TClockTime Clock(const char* option, const char* text) {
    const auto time = ParseClockTime(text);
    if (!time) {
        Refuse(option, "'" + std::string(text) + "' is not a time of day HH:MM or HH:MM:SS");
    }
    return *time;
}

// "2:-6" or "1:+3dB": the gain of one of two inputs.
void Gain(TRecOptions& o, const char* text) {
    // "2:-6" is cut at the first colon into input "2" and "-6", which sets GainDb[1] to -6.
    // Without a colon db stays empty and the text is refused.
    const std::string whole = text;
    const std::size_t colon = whole.find(':');
    const std::string input = whole.substr(0, colon);
    char* end = nullptr;
    const std::string db = colon == std::string::npos ? "" : whole.substr(colon + 1);
    const double value = std::strtod(db.c_str(), &end);
    const std::string rest = end;
    const bool number = !db.empty() && end != db.c_str() && (rest.empty() || rest == "dB");
    // The input is compared as a whole text, so "12:3" and ":3" are refused instead of being read
    // as input 1 or 2.
    if ((input != "1" && input != "2") || !number || !std::isfinite(value) || value < -96 ||
        value > 48) {
        Refuse("gain", "'" + whole +
                           "' is not INPUT:DB, input 1 or 2 and a gain from -96 to 48 "
                           "dB (such as 2:-6)");
    }
    // Inputs count from 1 for the user and from 0 in the array. Each call sets one input, so
    // repeated options add up, and the last one wins for the same input. GainGiven is kept apart
    // because a gain of 0 is a valid choice that the value alone would not show.
    o.GainDb[input == "1" ? 0 : 1] = value;
    o.GainGiven = true;
}

// The option that was not understood, as the user wrote it.
std::string UnknownOption(char* argv[]) {
    // For an unknown letter getopt leaves that letter in optopt. Values from 256 up come from
    // OptionValue and stand for options without a letter, so they must not be cast to a char.
    if (optopt > 0 && optopt < 256) {
        return std::string("-") + static_cast<char>(optopt);
    }
    // getopt has already stepped past the word it could not use, so the word is the one before
    // optind. "--foo=3" is cut to "--foo".
    const std::string word = argv[optind - 1];
    return word.substr(0, word.find('='));
}

// What the options say before they are checked against each other.
struct TParse {
    // Keeps a reference, so the options must outlive this object; each Take writes straight into
    // them.
    explicit TParse(TRecOptions& options) : o(options) {}

    TRecOptions& o;
    // Set before each Take, so that a refusal can name the option even where several share a
    // reader, as the tags and the times do.
    const char* option = nullptr; // the long name of the option being taken
    std::optional<long> bitRate;  // for the format to judge
    // The first tag option given, or nullptr for none; CheckTags names it when the format carries
    // no tags.
    const char* tagOption = nullptr;
    // Needed because the pre-roll has a default: its value alone cannot tell whether the user
    // asked for it.
    bool preRollGiven = false;
    bool deviceGiven = false;
};

// One row of the option table. An empty Value makes getopt pass no argument, so Take then gets a
// null value and must not read it. Take is a plain function pointer: the lambdas in the table
// cannot capture and reach everything through p.
struct TOption {
    const char* Long;
    char Short;        // 0: none
    std::string Value; // the value's name in --help; empty: the option takes none
    std::string Help;
    bool Unattended; // listed under "Unattended recording"
    void (*Take)(TParse& p, const char* value);
};

// The member pointer picks which tag to set, so the five tag options share this code. Only the
// first name is remembered: after --artist A --title B, tagOption is "artist".
void Tag(TParse& p, std::string TRecordingTags::*field, const char* value) {
    p.o.Writer.Tags.*field = value;
    p.tagOption = p.tagOption != nullptr ? p.tagOption : p.option;
}

// The separator goes before each name but the first: "|" for the value in --help, ", " for the
// refusals.
std::string FormatNames(const char* separator) {
    std::string names;
    for (const TFormat& format : Formats()) {
        names += (names.empty() ? "" : separator) + std::string(format.Name);
    }
    return names;
}

std::string Extensions() {
    std::string extensions;
    for (const TFormat& format : Formats()) {
        // A format may have no extension of its own; it can then be chosen with -f only and is
        // left out here.
        if (format.Extension != nullptr) {
            extensions += (extensions.empty() ? "" : ", ") + std::string(format.Extension);
        }
    }
    return extensions;
}

// Joins with "or", to be read inside the help sentences. CheckTaken calls FormatTitles directly,
// because it wants "and" and its test captures a setting, which a plain function pointer cannot
// do.
std::string TitlesOf(bool (*test)(const TFormat&)) {
    return FormatTitles(test, " or ");
}

// Every option, once: its names, its value, its help and what it does with its value.
const std::vector<TOption>& Options() {
    // Built on the first call and unchanged afterwards, so pointers to its rows and names stay
    // valid. The order of the rows is the order in --help, and a row's index is also part of the
    // number getopt knows it by.
    static const std::vector<TOption> options = {
        {"format", 'f', FormatNames("|"),
         "file format (default: from FILE's extension: " + Extensions() + ")", false,
         [](TParse& p, const char* v) {
             // A null Format means "not known yet". FormatGiven tells a format the user named from
             // one that CheckCombination later finds from the extension.
             p.o.Format = FormatNamed(v);
             if (p.o.Format == nullptr) {
                 Refuse(p.option, "'" + std::string(v) + "' is not one of " + FormatNames(", "));
             }
             p.o.FormatGiven = true;
         }},
        {"rate", 'r', "HZ", "sample rate, 1000 to 768000 (default 44100)", false,
         [](TParse& p, const char* v) {
             p.o.Rate = static_cast<int>(WholeNumber(p.option, v, minRate, maxRate,
                                                     "a sample rate in Hz (1000 to 768000)"));
         }},
        {"bits", 'b', "8|16", "bits per sample (default 16)", false,
         [](TParse& p, const char* v) {
             p.o.Bits = Choice<int>(p.option, v, {{"8", 8}, {"16", 16}});
         }},
        {"channels", 'c', "1|2", "channels (default 2)", false,
         [](TParse& p, const char* v) {
             p.o.Channels = Choice<int>(p.option, v, {{"1", 1}, {"2", 2}});
         }},
        {"duration", 'd', "SECONDS",
         "stop after this long (decimals allowed; default: until interrupted)", false,
         [](TParse& p, const char* v) { p.o.DurationSeconds = Seconds(p.option, v); }},
        {"device", 'D', "N|NAME",
         "capture device by number or name (default 0, the system default); given twice, the "
         "recording takes both inputs at once, on the first one's clock",
         false,
         [](TParse& p, const char* v) {
             if (*v == '\0') {
                 Refuse(p.option, "give a device number or name (see --list-devices)");
             }
             // The first -D sets Device and the second creates SecondDevice, so a SecondDevice
             // that already exists means this is the third.
             if (p.deviceGiven && p.o.SecondDevice) {
                 Refuse(p.option, "'" + std::string(v) + "' would be a third input: two at most");
             }
             (p.deviceGiven ? p.o.SecondDevice.emplace() : p.o.Device) = v;
             // Must come after the assignment, which reads this flag to choose between the two
             // devices.
             p.deviceGiven = true;
         }},
        {"mix", 0, "sum|apart",
         "with two inputs: sum mixes them into the file's channels (default); apart records "
         "stereo, the first input on the left and the second on the right",
         false,
         [](TParse& p, const char* v) {
             // MixGiven is kept because "sum" is also the default: --mix sum with one input can be
             // refused only if it is known to have been given.
             p.o.MixApart = Choice<bool>(p.option, v, {{"sum", false}, {"apart", true}});
             p.o.MixGiven = true;
         }},
        {"gain", 0, "INPUT:DB",
         "with two inputs: the gain of input 1 or 2 in dB, -96 to 48 (default 0; 2:-6 halves "
         "the second); may be repeated",
         false, [](TParse& p, const char* v) { Gain(p.o, v); }},
        {"list-devices", 'l', "",
         "list the capture devices: number, name, description, and 'monitor' for what the "
         "computer plays",
         false, [](TParse& p, const char*) { p.o.ListDevices = true; }},
        {"append", 'a', "",
         "add to an existing WAV file (" + TitlesOf([](const TFormat& f) { return f.Appendable; }) +
             ") of the same format; its rate, bits and channels are the defaults",
         false, [](TParse& p, const char*) { p.o.Append = true; }},
        {"block-size", 0, "N", "IMA ADPCM block size in bytes (default 512)", false,
         [](TParse& p, const char* v) {
             // 65532 is the largest multiple of 4 that fits in 16 bits. Whether the size suits
             // mono or stereo is left to CheckCombination, since -c may still follow.
             const int bytes = static_cast<int>(
                 WholeNumber(p.option, v, 4, 65532, "a block size in bytes (4 to 65532)"));
             if (bytes % 4 != 0) {
                 Refuse(p.option, "'" + std::string(v) + "' is not a multiple of 4");
             }
             p.o.Writer.BlockSize = bytes;
         }},
        {"bitrate", 0, "K",
         "MP3 bit rate in kbit/s (default 128), or Opus bit rate in kbit/s, " +
             FormatOf(TFormatKind::Opus).BitRateChoices() + ", VBR (default 64 mono, 96 stereo)",
         false,
         [](TParse& p, const char* v) {
             // The range is only a coarse one. The format judges the rate in CheckCombination,
             // because -f or FILE may come later on the line.
             p.bitRate = WholeNumber(p.option, v, 0, 1000, "a bit rate in kbit/s");
         }},
        {"mp3-mode", 0, "stereo|joint|mono",
         "MP3 channel mode (default joint for stereo, mono for mono)", false,
         [](TParse& p, const char* v) {
             p.o.Writer.Mp3Mode = Choice<TMP3Mode>(p.option, v,
                                                   {{"stereo", TMP3Mode::STEREO},
                                                    {"joint", TMP3Mode::JOINT_STEREO},
                                                    {"mono", TMP3Mode::MONO}});
         }},
        {"flac-level", 0, "N", "FLAC compression level, 0 fastest to 8 smallest (default 5)", false,
         [](TParse& p, const char* v) {
             p.o.Writer.FlacLevel = static_cast<int>(
                 WholeNumber(p.option, v, 0, 8, "a FLAC compression level (0 to 8)"));
         }},
        {"title", 0, "TEXT",
         "the title of an " + TitlesOf([](const TFormat& f) { return f.Tagged(); }) +
             " file, UTF-8, like the tags below (default: FILE's name without extension)",
         false, [](TParse& p, const char* v) { Tag(p, &TRecordingTags::Title, v); }},
        {"artist", 0, "TEXT", "the artist", false,
         [](TParse& p, const char* v) { Tag(p, &TRecordingTags::Artist, v); }},
        {"album", 0, "TEXT", "the album", false,
         [](TParse& p, const char* v) { Tag(p, &TRecordingTags::Album, v); }},
        {"comment", 0, "TEXT", "a comment", false,
         [](TParse& p, const char* v) { Tag(p, &TRecordingTags::Comment, v); }},
        {"date", 0, "TEXT", "the date (default: the start, ISO 8601)", false,
         [](TParse& p, const char* v) { Tag(p, &TRecordingTags::Date, v); }},
        {"crash-safety", 0, "off|headers|synced",
         "how a WAV file survives a crash (default synced)", false,
         [](TParse& p, const char* v) {
             p.o.Writer.CrashSafety = Choice<TCrashSafety>(p.option, v,
                                                           {{"off", TCrashSafety::Off},
                                                            {"headers", TCrashSafety::Headers},
                                                            {"synced", TCrashSafety::Synced}});
         }},
        {"quiet", 'q', "", "no status line and no summary (a loss of sound is still told)", false,
         [](TParse& p, const char*) { p.o.Quiet = true; }},
        {"help", 'h', "", "this text", false, [](TParse& p, const char*) { p.o.Help = true; }},
        {"version", 0, "", "the program's version", false,
         [](TParse& p, const char*) { p.o.Version = true; }},
        {"split", 0, "DURATION",
         "a new file after this much recorded sound: seconds, or with s, m or h (90, 30m, 1.5h; "
         "at least 1 s); no sound is lost or repeated between the files, and each is finished "
         "when the next begins",
         true, [](TParse& p, const char* v) { p.o.SplitSeconds = SplitDuration(p.option, v); }},
        {"split-size", 0, "BYTES",
         "a new file before this size: bytes, or with k, M, G (650M; at least 100k); MP3, FLAC "
         "and Opus files may pass it by a few kB",
         true, [](TParse& p, const char* v) { p.o.SplitBytes = SplitSize(p.option, v); }},
        {"start-level", 0, "DB",
         "wait, listening, until the sound rises above DB (-90 to below 0, such as -40), then "
         "record",
         true, [](TParse& p, const char* v) { p.o.StartLevelDb = Level(p.option, v); }},
        {"pre-roll", 0, "SECONDS",
         "with --start-level or --pause-silence: keep this much from before the sound, 0 to 60 "
         "(default 1)",
         true,
         [](TParse& p, const char* v) {
             p.preRollGiven = true;
             p.o.PreRollSeconds = PreRoll(p.option, v);
         }},
        {"stop-silence", 0, "SECONDS[@DB]", "end after this much silence below DB (default -50)",
         true, [](TParse& p, const char* v) { StopSilence(p.o, v); }},
        {"pause-silence", 0, "", "with --stop-silence: pause instead, until the sound returns",
         true, [](TParse& p, const char*) { p.o.PauseOnSilence = true; }},
        {"start-at", 0, "HH:MM[:SS]", "wait until this time of day (local; the next such time)",
         true, [](TParse& p, const char* v) { p.o.StartAt = Clock(p.option, v); }},
        {"stop-at", 0, "HH:MM[:SS]",
         "stop at this time of day (the next such time after the start)", true,
         [](TParse& p, const char* v) { p.o.StopAt = Clock(p.option, v); }},
    };
    return options;
}

// getopt's value for the option at `index`: its letter, or a number past every letter.
int OptionValue(std::size_t index) {
    // Letters are below 256, so the two kinds cannot collide: --format gives 'f' (102), while
    // --mix, the row at index 6 and without a letter, gives 262.
    const TOption& option = Options()[index];
    return option.Short != 0 ? option.Short : 256 + static_cast<int>(index);
}

// The option getopt answered with `value`, or nullptr.
const TOption* OptionOfValue(int value) {
    // Asks OptionValue for each row, so the two functions cannot disagree. getopt's '?' matches no
    // row and so ends as nullptr.
    for (std::size_t i = 0; i < Options().size(); ++i) {
        if (OptionValue(i) == value) {
            return &Options()[i];
        }
    }
    return nullptr;
}

// Refuses a FILE that names a folder, or lies in a folder that does not exist, before anything
// is opened.
void CheckPlace(const std::string& file) {
    // With an error_code, is_directory answers false instead of throwing. A path that cannot be
    // examined therefore passes the first test, but its folder is refused by the second.
    std::error_code error;
    if (std::filesystem::is_directory(file, error)) {
        throw TUsageError("'" + file + "' is a folder: name a file to record into");
    }
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    // A name without a folder part, such as "a.wav", has an empty parent and goes into the current
    // folder.
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
        throw TUsageError("the folder '" + folder.string() + "' of '" + file + "' does not exist");
    }
}

// What the options of unattended recording say about each other and about FILE.
void CheckUnattended(const TRecOptions& o, const TNamePattern& names) {
    // `split` is the name used in refusals and means something only while splitting; with both
    // options given it is --split that gets named.
    const bool splitting = o.SplitSeconds || o.SplitBytes;
    const char* split = o.SplitSeconds ? "split" : "split-size";
    if (splitting && o.Append) {
        Refuse(split, "cannot be combined with --append (splitting makes new files)");
    }
    if (o.Append && names.HasFields()) {
        Refuse("append", "adds to one named file: '" + o.File + "' is a name pattern");
    }
    if (splitting && !names.NamesDiffer()) {
        Refuse(split, "every file would be named '" + o.File +
                          "': put the file's number (%n, %03n) or the seconds (%S) into the "
                          "name");
    }
    if (o.PauseOnSilence && !o.SilenceSeconds) {
        Refuse("pause-silence", "needs --stop-silence SECONDS[@DB] to tell what silence is");
    }
}

// What "-" (standard output) cannot be used with. A pipe can neither be read back nor synced,
// and only a stream's first file can go down it.
void CheckStandardOutput(const TRecOptions& o) {
    // Runs before the format is looked up from the name, which is why it can insist on -f here
    // with a message of its own.
    if (!o.ToStandardOutput()) {
        return;
    }
    if (isatty(STDOUT_FILENO) == 1) {
        throw TUsageError("standard output is a terminal: send the sound to a file or a pipe "
                          "(zeltosonaro-rec -f wav - | ...)");
    }
    if (o.Append) {
        Refuse("append", "cannot add to standard output ('-'): name a WAV file");
    }
    if (o.SplitSeconds || o.SplitBytes) {
        Refuse(o.SplitSeconds ? "split" : "split-size",
               "makes several files: standard output ('-') is one stream");
    }
    // Any value given is refused, "off" included, because the test is whether the option was used.
    if (o.Writer.CrashSafety) {
        Refuse("crash-safety", "applies to files: a pipe ('-') is neither synced nor rewritten");
    }
    if (!o.FormatGiven) {
        throw TUsageError("standard output ('-') has no extension to tell the format: use -f " +
                          FormatNames(", "));
    }
}

// What the options of two inputs say about each other.
void CheckInputs(const TRecOptions& o) {
    if (!o.SecondDevice) {
        // Having been given is what counts, not the value: --gain 1:0 is refused too when there is
        // one input.
        if (o.MixGiven || o.GainGiven) {
            Refuse(o.MixGiven ? "mix" : "gain",
                   "applies to two inputs only: give -D twice (see --list-devices)");
        }
        return;
    }
    // Channels is unset unless -c was given, and an unset value does not equal 1, so only an
    // explicit -c 1 is refused.
    if (o.MixApart && o.Channels == 1) {
        Refuse("mix", "apart records stereo (the first input left, the second right), not -c 1");
    }
}

// Refuses `option`, given for a format that does not take `setting`.
void CheckTaken(const char* option, bool given, const TFormat* format, TFormatSetting setting) {
    // An option that was not given passes whatever the format. A null format takes no setting at
    // all, which the caller uses for --block-size.
    if (given && (format == nullptr || !format->Takes(setting))) {
        Refuse(option,
               "applies to " +
                   FormatTitles([setting](const TFormat& f) { return f.Takes(setting); }, " and ") +
                   " only");
    }
}

// The tags given on the command line, checked as the writer would check them, so that a tag
// the file cannot carry is refused before anything is touched.
void CheckTags(const TRecordingTags& tags, const TFormat* format, const char* tagOption) {
    // Leaves before `format` is looked at when no tag was given.
    if (tagOption == nullptr) {
        return;
    }
    if (!format->Tagged()) {
        Refuse(tagOption, std::string("WAV files carry no tags; tags go into ") +
                              FormatTitles([](const TFormat& f) { return f.Tagged(); }) + " files");
    }
    // The fault is a pair: the option to blame, which need not be the first one given, and the
    // reason.
    if (const auto fault = tags.Fault(format->TagBytes)) {
        Refuse(fault->first, fault->second + " (" + format->Title + " files)");
    }
}

// What the arguments say about each other.
void CheckCombination(TParse& p) {
    // The order matters. The place, standard output, unattended and input checks need no format
    // and come first; then the format is settled, and each setting is checked against it. Nothing
    // is opened here, so a refusal leaves the disk as it was.
    TRecOptions& o = p.o;
    const TNamePattern names(o.File);
    // The name the first file would get now stands for the folder every file goes to.
    CheckPlace(names.HasFields()
                   ? names.Expand(
                         std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()), 1)
                   : o.File);
    CheckStandardOutput(o);
    CheckUnattended(o, names);
    CheckInputs(o);
    // Looked up only without -f, so a given format wins over the extension. The result is still
    // null when the name tells nothing.
    if (o.Format == nullptr) {
        o.Format = FormatOfFileName(o.File);
    }
    // With --append an unknown format is allowed: o.Format then stays null in the result, and
    // whoever opens the file must find the format there. Without --append it is refused.
    if (o.Append) {
        if (o.Format != nullptr && !o.Format->Appendable) {
            Refuse("append", std::string(o.Format->Title) +
                                 " files cannot be appended to; only WAV files (" +
                                 TitlesOf([](const TFormat& f) { return f.Appendable; }) + ")");
        }
        if (o.Writer.BlockSize) {
            Refuse("block-size", "an appended file keeps its own block size");
        }
        o.Writer.FileMode = foAppend;
    } else if (o.Format == nullptr) {
        throw TUsageError("cannot tell the format from the name '" + o.File + "': use -f " +
                          FormatNames(", "));
    }
    // An append whose format only the file can tell takes what WAV files take.
    const TFormat* format = o.Format != nullptr ? o.Format : &FormatOf(TFormatKind::Wav);
    const bool adpcm = format->Kind == TFormatKind::Adpcm;
    if (adpcm && o.Bits == 8) {
        Refuse("bits", "IMA ADPCM encodes 16-bit sound only");
    }
    // A format found from the extension does not count for this option: without -f nullptr is
    // passed on and the block size is refused.
    CheckTaken("block-size", o.Writer.BlockSize.has_value(), o.FormatGiven ? format : nullptr,
               fsBlockSize);
    // Tested here because it needs the channel count, taken as 2 when -c is absent. A size of 12
    // passes the option's own test for multiples of 4, but is no multiple of 8 as stereo needs.
    if (o.Writer.BlockSize && !ImaAdpcm::BlockFits(*o.Writer.BlockSize, o.Channels.value_or(2))) {
        Refuse("block-size", o.Channels.value_or(2) == 2
                                 ? "stereo blocks must be a multiple of 8 bytes"
                                 : "mono blocks must be 4 to " +
                                       std::to_string(ImaAdpcm::MaxMonoBlockBytes) +
                                       " bytes (a larger block's sample count does not fit the "
                                       "header)");
    }
    CheckTaken("bitrate", p.bitRate.has_value(), format, fsBitRate);
    // The number reaches the writer only after the format has accepted it. It lies between 0 and
    // 1000 by now, so the cast to int loses nothing.
    if (p.bitRate) {
        const auto kbps = static_cast<int>(*p.bitRate);
        if (!format->TakesBitRate(kbps)) {
            Refuse("bitrate", "'" + std::to_string(kbps) + "' is not an " + format->Title +
                                  " bit rate (" + format->BitRateChoices() + ")");
        }
        o.Writer.BitRateKbps = kbps;
    }
    CheckTaken("flac-level", o.Writer.FlacLevel.has_value(), format, fsFlacLevel);
    CheckTaken("mp3-mode", o.Writer.Mp3Mode.has_value(), format, fsMp3Mode);
    if (o.SecondDevice && o.MixApart && format->Kind == TFormatKind::Mp3) {
        // The two halves stay apart only in a stereo MP3.
        if (o.Writer.Mp3Mode == TMP3Mode::MONO) {
            Refuse("mp3-mode", "mono would mix the two halves of --mix apart together");
        }
        // Fills in stereo only where no mode was given, instead of the joint default that --help
        // states.
        o.Writer.Mp3Mode = o.Writer.Mp3Mode.value_or(TMP3Mode::STEREO);
    }
    CheckTaken("crash-safety", o.Writer.CrashSafety.has_value(), format, fsCrashSafety);
    CheckTags(o.Writer.Tags, format, p.tagOption);
}

// "  -f, --format wav|adpcm": the option as --help names it.
std::string OptionHead(const TOption& option) {
    // Six spaces stand in for "  -f, ", so the long names line up whether or not there is a
    // letter.
    std::string head = option.Short != 0 ? std::string("  -") + option.Short + ", " : "      ";
    head += std::string("--") + option.Long;
    return option.Value.empty() ? head : head + " " + option.Value;
}

// The help of `option`, from column 31 and wrapped before column 97.
std::string OptionHelp(const TOption& option) {
    constexpr std::size_t column = 31;
    constexpr std::size_t width = 96;
    std::string out = OptionHead(option);
    std::size_t length = out.size();
    // At least two spaces must fit between head and help. "  -d, --duration SECONDS" has 24
    // characters and gets 7 spaces; "      --stop-silence SECONDS[@DB]" has 33, so its help starts
    // on the next line. This also keeps `column - length` below from wrapping around, as both are
    // unsigned.
    if (length + 2 > column) {
        out += '\n';
        length = 0;
    }
    out += std::string(column - length, ' ');
    length = column;
    std::istringstream words(option.Help);
    for (std::string word; words >> word;) {
        // `length > column` means the line already holds a word. Without that test, a word too
        // long for any line would leave an empty line before it.
        if (length > column && length + 1 + word.size() > width) {
            out += '\n' + std::string(column, ' ');
            length = column;
        } else if (length > column) {
            out += ' ';
            ++length;
        }
        out += word;
        length += word.size();
    }
    return out + '\n';
}

} // namespace

// Later options overwrite earlier ones, except where a Take keeps count, as -D does. Throws
// TUsageError on the first thing found wrong.
TRecOptions ParseCommandLine(int argc, char* argv[]) {
    TRecOptions o;
    TParse p(o);
    std::string shortOptions = ":"; // a missing value comes back as ':' instead of '?'
    std::vector<option> longOptions;
    // In the short list a ':' after a letter says that it needs a value ("f:" but "q"). In the
    // long list the null flag makes getopt_long return the row's number.
    for (std::size_t i = 0; i < Options().size(); ++i) {
        const TOption& entry = Options()[i];
        const int argument = entry.Value.empty() ? no_argument : required_argument;
        if (entry.Short != 0) {
            shortOptions += entry.Short;
            shortOptions += argument == required_argument ? ":" : "";
        }
        longOptions.push_back({entry.Long, argument, nullptr, OptionValue(i)});
    }
    // getopt_long has no count of the entries and stops at a row of zeros.
    longOptions.push_back({nullptr, 0, nullptr, 0});
    // Keeps getopt from printing its own messages; the exceptions below carry them.
    opterr = 0;
    optind = 0; // start afresh (GNU getopt), so the parser can run more than once
    for (;;) {
        const int value =
            getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr);
        if (value == -1) {
            break;
        }
        if (value == ':') {
            // For a missing value getopt leaves the option's number in optopt, for long names as
            // well as letters.
            const TOption* missing = OptionOfValue(optopt);
            Refuse(missing != nullptr ? missing->Long : "?", "needs a value");
        }
        const TOption* entry = OptionOfValue(value);
        if (entry == nullptr) {
            throw TUsageError("unknown option '" + UnknownOption(argv) + "'");
        }
        // Must be set before Take, whose refusals read it.
        p.option = entry->Long;
        entry->Take(p, optarg);
    }
    // GNU getopt by default moves the words that are not options to the end, so FILE may stand
    // before options. A lone "-" is such a word too and arrives here as the FILE.
    std::vector<std::string> files(argv + optind, argv + argc);
    // Returns before FILE is asked for and before the options are checked against each other, so
    // File stays empty. A bad value anywhere on the line has still been refused by then.
    if (o.Help || o.Version || o.ListDevices) {
        return o;
    }
    if (files.empty()) {
        throw TUsageError("no FILE given: name the file to record into (see --help)");
    }
    if (files.size() > 1) {
        throw TUsageError("one FILE only, but '" + files[0] + "' and '" + files[1] +
                          "' were given");
    }
    o.File = files[0];
    // Checked after the loop, since --start-level may follow --pre-roll on the line.
    if (p.preRollGiven && !o.StartLevelDb && !o.PauseOnSilence) {
        Refuse("pre-roll", "applies to --start-level and --pause-silence only");
    }
    CheckCombination(p);
    return o;
}

// Gives the long names without their dashes, in table order.
std::vector<std::string> OptionNames() {
    std::vector<std::string> names;
    for (const TOption& option : Options()) {
        names.emplace_back(option.Long);
    }
    return names;
}

std::string UsageText() {
    std::string options;
    std::string unattended;
    // One pass fills both lists, so each keeps the order of the table.
    for (const TOption& option : Options()) {
        (option.Unattended ? unattended : options) += OptionHelp(option);
    }
    // Raw strings: line breaks and % signs appear just as typed. Each option's help ends its own
    // line, so the line break that opens the second piece makes the blank line above "Unattended
    // recording:", while the third piece starts with text and follows on directly.
    return R"(Usage: zeltosonaro-rec [options] FILE
Records from a capture device into FILE (WAV, IMA ADPCM WAV, MP3, FLAC or Ogg Opus) until the
duration runs out or the program is interrupted (Ctrl+C finishes the file; a second Ctrl+C stops
at once). On a terminal the space bar (or p) pauses and resumes; SIGUSR1 pauses and SIGUSR2
resumes (each idempotent). Nothing of a pause goes into the file, and -d counts recorded time only.
FILE - is standard output (give -f); it, a FIFO or a socket is written as a stream, and when the
reader closes it the recording ends as with Ctrl+C.
Two inputs record into one file: to record a call, give the microphone and the monitor of the
speakers, such as -D default -D alsa_output.pci-0000_00_1f.3.analog-stereo.monitor.

)" + options +
           R"(
Unattended recording:
)" + unattended +
           R"(FILE may be a pattern: strftime fields such as %Y%m%d-%H%M%S take the time each file begins, and
%n its number (1, 2, ...; %03n: 001); %% is a %. A name made from a pattern never replaces a
file: the next number is taken, or without %n "-2", "-3" goes before the extension. --split
needs %n or the seconds (%S) in FILE. A signal while waiting ends without making a file.

Exit status: 0 recorded (or stopped while waiting), 1 the recording failed, 2 the command line
was wrong, 3 recorded but sound was lost (the device was not read in time; a warning says how
much and in which file, also with -q).
)";
}
