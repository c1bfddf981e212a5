#include "CommandLine.h"

#include "AuOpus.h"
#include "ImaAdpcm.h"
#include "NamePattern.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <getopt.h>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// Long options without a short form.
enum : int {
    optBlockSize = 1000,
    optBitRate,
    optMp3Mode,
    optCrashSafety,
    optVersion,
    optFlacLevel,
    optTitle,
    optArtist,
    optAlbum,
    optComment,
    optDate,
    optSplit,
    optSplitSize,
    optStartLevel,
    optPreRoll,
    optStopSilence,
    optPauseSilence,
    optStartAt,
    optStopAt,
};

const option longOptions[] = {
    {"format", required_argument, nullptr, 'f'},
    {"rate", required_argument, nullptr, 'r'},
    {"bits", required_argument, nullptr, 'b'},
    {"channels", required_argument, nullptr, 'c'},
    {"duration", required_argument, nullptr, 'd'},
    {"device", required_argument, nullptr, 'D'},
    {"list-devices", no_argument, nullptr, 'l'},
    {"append", no_argument, nullptr, 'a'},
    {"block-size", required_argument, nullptr, optBlockSize},
    {"bitrate", required_argument, nullptr, optBitRate},
    {"mp3-mode", required_argument, nullptr, optMp3Mode},
    {"crash-safety", required_argument, nullptr, optCrashSafety},
    {"flac-level", required_argument, nullptr, optFlacLevel},
    {"title", required_argument, nullptr, optTitle},
    {"artist", required_argument, nullptr, optArtist},
    {"album", required_argument, nullptr, optAlbum},
    {"comment", required_argument, nullptr, optComment},
    {"date", required_argument, nullptr, optDate},
    {"split", required_argument, nullptr, optSplit},
    {"split-size", required_argument, nullptr, optSplitSize},
    {"start-level", required_argument, nullptr, optStartLevel},
    {"pre-roll", required_argument, nullptr, optPreRoll},
    {"stop-silence", required_argument, nullptr, optStopSilence},
    {"pause-silence", no_argument, nullptr, optPauseSilence},
    {"start-at", required_argument, nullptr, optStartAt},
    {"stop-at", required_argument, nullptr, optStopAt},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, optVersion},
    {nullptr, 0, nullptr, 0},
};
// Leading ':' makes a missing value come back as ':' instead of '?'.
const char* const shortOptions = ":f:r:b:c:d:D:laqh";

// Lowest and highest rate taken. Below 1000 Hz a device buffer holds too long a stretch for a
// recording that moves; the highest keeps every byte count of a second well inside 32 bits.
constexpr long minRate = 1000;
constexpr long maxRate = 768000;
// Longest duration taken (a year): frame counts stay exact in a double.
constexpr double maxDurationSeconds = 365.0 * 24 * 3600;

// The shortest file --split makes, and the smallest --split-size: anything less makes files
// faster than anyone can use them.
constexpr double minSplitSeconds = 1.0;
constexpr std::int64_t minSplitBytes = 100'000;
// The longest pre-roll kept in memory (about 10 MB at 44.1 kHz 16-bit stereo).
constexpr double maxPreRollSeconds = 60.0;
// The levels the triggers take, in dBFS: from the quietest an 16-bit sample can tell to just
// below full scale.
constexpr double minLevelDb = -90.0;

// The MP3 bit rates in kbit/s, in the order of TMP3BitRate.
constexpr std::array<int, 18> mp3BitRates = {8,  16,  24,  32,  40,  48,  56,  64,  80,
                                             96, 112, 128, 144, 160, 192, 224, 256, 320};

// The option as the user knows it: "--rate", or "--version" for an option without a short form.
std::string OptionName(int value) {
    for (const option* o = longOptions; o->name != nullptr; ++o) {
        if (o->val == value) {
            return std::string("--") + o->name;
        }
    }
    return std::string("-") + static_cast<char>(value);
}

[[noreturn]] void Refuse(int value, const std::string& why) {
    throw TUsageError(OptionName(value) + ": " + why);
}

long WholeNumber(int value, const char* text, long low, long high, const std::string& what) {
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    const bool digitsOnly = std::isdigit(static_cast<unsigned char>(text[0])) != 0 && *end == '\0';
    if (!digitsOnly || errno == ERANGE || number < low || number > high) {
        Refuse(value, "'" + std::string(text) + "' is not " + what);
    }
    return number;
}

// Picks `text` out of the names; raises naming the choices.
template <typename T>
T Choice(int value, const char* text, std::initializer_list<std::pair<const char*, T>> choices) {
    std::string names;
    for (const auto& [name, result] : choices) {
        if (text == std::string(name)) {
            return result;
        }
        names += names.empty() ? name : std::string(", ") + name;
    }
    Refuse(value, "'" + std::string(text) + "' is not one of " + names);
}

double Seconds(int value, const char* text) {
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    const bool plainNumber =
        (std::isdigit(static_cast<unsigned char>(text[0])) != 0 || text[0] == '.') && *end == '\0';
    if (!plainNumber || !std::isfinite(seconds) || seconds <= 0 || seconds > maxDurationSeconds) {
        Refuse(value, "'" + std::string(text) + "' is not a number of seconds above 0");
    }
    return seconds;
}

// A number with one of `units` (suffix, factor) after it, or none; nothing when the text is not.
std::optional<double> NumberWithUnit(const char* text,
                                     std::initializer_list<std::pair<const char*, double>> units) {
    char* end = nullptr;
    const double number = std::strtod(text, &end);
    const bool starts = std::isdigit(static_cast<unsigned char>(text[0])) != 0 || text[0] == '.';
    if (!starts || end == text || !std::isfinite(number)) {
        return std::nullopt;
    }
    if (*end == '\0') {
        return number;
    }
    for (const auto& [suffix, factor] : units) {
        if (std::string(end) == suffix) {
            return number * factor;
        }
    }
    return std::nullopt;
}

// "90", "90s", "30m", "1.5h".
double SplitDuration(int value, const char* text) {
    const auto seconds = NumberWithUnit(text, {{"s", 1}, {"m", 60}, {"h", 3600}});
    if (!seconds || *seconds < minSplitSeconds || *seconds > maxDurationSeconds) {
        Refuse(value, "'" + std::string(text) +
                          "' is not a duration of 1 s or more (seconds, or with s, m or h)");
    }
    return *seconds;
}

// "650000000", "650M", "4G" (powers of 1000).
std::int64_t SplitSize(int value, const char* text) {
    const auto bytes = NumberWithUnit(text, {{"k", 1e3}, {"M", 1e6}, {"G", 1e9}, {"T", 1e12}});
    if (!bytes || *bytes < minSplitBytes || *bytes > 1e15) {
        Refuse(value, "'" + std::string(text) +
                          "' is not a size of 100k bytes or more (bytes, or with k, M or G)");
    }
    return static_cast<std::int64_t>(*bytes);
}

// "-30" or "-30dB": a level below full scale.
double Level(int value, const std::string& text) {
    char* end = nullptr;
    const double db = std::strtod(text.c_str(), &end);
    const std::string rest = end;
    const bool number = end != text.c_str() && (rest.empty() || rest == "dB" || rest == "db");
    if (!number || !std::isfinite(db) || db < minLevelDb || db >= 0) {
        Refuse(value, "'" + text + "' is not a level in dB from -90 to below 0 (such as -40)");
    }
    return db;
}

// "SECONDS" or "SECONDS@DB".
void StopSilence(TRecOptions& o, const char* text) {
    const std::string whole = text;
    const std::size_t at = whole.find('@');
    const std::string seconds = whole.substr(0, at);
    o.SilenceSeconds = Seconds(optStopSilence, seconds.c_str());
    if (at != std::string::npos) {
        o.SilenceDb = Level(optStopSilence, whole.substr(at + 1));
    }
}

// 0 to 60 seconds.
double PreRoll(int value, const char* text) {
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    const bool plainNumber =
        (std::isdigit(static_cast<unsigned char>(text[0])) != 0 || text[0] == '.') && *end == '\0';
    if (!plainNumber || !std::isfinite(seconds) || seconds > maxPreRollSeconds) {
        Refuse(value, "'" + std::string(text) + "' is not a number of seconds from 0 to 60");
    }
    return seconds;
}

TClockTime Clock(int value, const char* text) {
    const auto time = ParseClockTime(text);
    if (!time) {
        Refuse(value, "'" + std::string(text) + "' is not a time of day HH:MM or HH:MM:SS");
    }
    return *time;
}

TMP3BitRate Mp3BitRate(int value, long kbits) {
    const std::string text = std::to_string(kbits);
    const auto* found = std::find(mp3BitRates.begin(), mp3BitRates.end(), kbits);
    if (found == mp3BitRates.end()) {
        Refuse(value, "'" + text +
                          "' is not an MP3 bit rate (8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, "
                          "128, 144, 160, 192, 224, 256 or 320)");
    }
    return static_cast<TMP3BitRate>(found - mp3BitRates.begin());
}

// The option that was not understood, as the user wrote it.
std::string UnknownOption(char* argv[]) {
    if (optopt > 0 && optopt < 256) {
        return std::string("-") + static_cast<char>(optopt);
    }
    const std::string word = argv[optind - 1];
    return word.substr(0, word.find('='));
}

std::optional<TRecFormat> FormatOfName(const std::string& file) {
    std::string extension = std::filesystem::path(file).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".wav") {
        return TRecFormat::Wav;
    }
    if (extension == ".mp3") {
        return TRecFormat::Mp3;
    }
    if (extension == ".flac") {
        return TRecFormat::Flac;
    }
    if (extension == ".opus") {
        return TRecFormat::Opus;
    }
    return std::nullopt;
}

// Refuses a FILE that names a folder, or lies in a folder that does not exist, before anything
// is opened.
void CheckPlace(const std::string& file) {
    std::error_code error;
    if (std::filesystem::is_directory(file, error)) {
        throw TUsageError("'" + file + "' is a folder: name a file to record into");
    }
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
        throw TUsageError("the folder '" + folder.string() + "' of '" + file + "' does not exist");
    }
}

// What the options of unattended recording say about each other and about FILE.
void CheckUnattended(const TRecOptions& o, const TNamePattern& names) {
    const bool splitting = o.SplitSeconds || o.SplitBytes;
    const int split = o.SplitSeconds ? optSplit : optSplitSize;
    if (splitting && o.Append) {
        Refuse(split, "cannot be combined with --append (splitting makes new files)");
    }
    if (o.Append && names.HasFields()) {
        Refuse('a', "adds to one named file: '" + o.File + "' is a name pattern");
    }
    if (splitting && !names.NamesDiffer()) {
        Refuse(split, "every file would be named '" + o.File +
                          "': put the file's number (%n, %03n) or the seconds (%S) into the "
                          "name");
    }
    if (o.PauseOnSilence && !o.SilenceSeconds) {
        Refuse(optPauseSilence, "needs --stop-silence SECONDS[@DB] to tell what silence is");
    }
}

// What the arguments say about each other. `bitRate`: --bitrate as given, for the format to judge;
// `tagOption`: the first tag option given, 0 for none.
void CheckCombination(TRecOptions& o, std::optional<long> bitRate, int tagOption) {
    const TNamePattern names(o.File);
    // The name the first file would get now stands for the folder every file goes to.
    CheckPlace(names.HasFields()
                   ? names.Expand(
                         std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()), 1)
                   : o.File);
    CheckUnattended(o, names);
    if (!o.Format) {
        o.Format = FormatOfName(o.File);
    }
    if (o.Append) {
        if (o.Format == TRecFormat::Mp3 || o.Format == TRecFormat::Flac ||
            o.Format == TRecFormat::Opus) {
            Refuse('a', std::string(FormatTitle(*o.Format)) +
                            " files cannot be appended to; only WAV files (PCM or IMA ADPCM)");
        }
        if (o.BlockSize) {
            Refuse(optBlockSize, "an appended file keeps its own block size");
        }
    } else if (!o.Format) {
        throw TUsageError("cannot tell the format from the name '" + o.File +
                          "': use -f wav, adpcm, mp3, flac or opus");
    }
    const bool adpcm = o.Format == TRecFormat::Adpcm;
    const bool mp3 = o.Format == TRecFormat::Mp3;
    const bool opus = o.Format == TRecFormat::Opus;
    const bool wav = o.Format == TRecFormat::Wav || adpcm || !o.Format;
    if (adpcm && o.Bits == 8) {
        Refuse('b', "IMA ADPCM encodes 16-bit sound only");
    }
    if (o.BlockSize && !(adpcm && o.FormatGiven)) {
        Refuse(optBlockSize, "applies to -f adpcm only");
    }
    if (o.BlockSize && !ImaAdpcm::BlockFits(*o.BlockSize, o.Channels.value_or(2))) {
        Refuse(optBlockSize, o.Channels.value_or(2) == 2
                                 ? "stereo blocks must be a multiple of 8 bytes"
                                 : "mono blocks must be 4 to " +
                                       std::to_string(ImaAdpcm::MaxMonoBlockBytes) +
                                       " bytes (a larger block's sample count does not fit the "
                                       "header)");
    }
    if (bitRate && mp3) {
        o.BitRate = Mp3BitRate(optBitRate, *bitRate);
    } else if (bitRate && opus) {
        if (*bitRate < TOpusOut::MinKbps || *bitRate > TOpusOut::MaxKbps) {
            Refuse(optBitRate, "'" + std::to_string(*bitRate) + "' is not an Opus bit rate (" +
                                   std::to_string(TOpusOut::MinKbps) + " to " +
                                   std::to_string(TOpusOut::MaxKbps) + ")");
        }
        o.OpusKbps = static_cast<int>(*bitRate);
    } else if (bitRate) {
        Refuse(optBitRate, "applies to MP3 and Opus only");
    }
    if (o.FlacLevel && o.Format != TRecFormat::Flac) {
        Refuse(optFlacLevel, "applies to FLAC only");
    }
    if (tagOption != 0 && wav) {
        Refuse(tagOption, "WAV files carry no tags; tags go into MP3, FLAC and Opus files");
    }
    if (o.Mp3Mode && !mp3) {
        Refuse(optMp3Mode, "applies to MP3 only");
    }
    if (o.CrashSafety && !wav) {
        Refuse(optCrashSafety, "applies to WAV files only");
    }
}

} // namespace

TRecOptions ParseCommandLine(int argc, char* argv[]) {
    TRecOptions o;
    std::vector<std::string> files;
    std::optional<long> bitRate;
    int tagOption = 0;
    bool preRollGiven = false;
    const auto tag = [&tagOption](int value, std::string& field) {
        field = optarg;
        tagOption = tagOption != 0 ? tagOption : value;
    };
    opterr = 0;
    optind = 0; // start afresh (GNU getopt), so the parser can run more than once
    for (;;) {
        const int value = getopt_long(argc, argv, shortOptions, longOptions, nullptr);
        if (value == -1) {
            break;
        }
        switch (value) {
        case 'f':
            o.Format = Choice<TRecFormat>(value, optarg,
                                          {{"wav", TRecFormat::Wav},
                                           {"adpcm", TRecFormat::Adpcm},
                                           {"mp3", TRecFormat::Mp3},
                                           {"flac", TRecFormat::Flac},
                                           {"opus", TRecFormat::Opus}});
            o.FormatGiven = true;
            break;
        case 'r':
            o.Rate = static_cast<int>(WholeNumber(value, optarg, minRate, maxRate,
                                                  "a sample rate in Hz (1000 to 768000)"));
            break;
        case 'b':
            o.Bits = Choice<int>(value, optarg, {{"8", 8}, {"16", 16}});
            break;
        case 'c':
            o.Channels = Choice<int>(value, optarg, {{"1", 1}, {"2", 2}});
            break;
        case 'd':
            o.DurationSeconds = Seconds(value, optarg);
            break;
        case 'D':
            if (*optarg == '\0') {
                Refuse(value, "give a device number or name (see --list-devices)");
            }
            o.Device = optarg;
            break;
        case 'l':
            o.ListDevices = true;
            break;
        case 'a':
            o.Append = true;
            break;
        case optBlockSize:
            o.BlockSize = static_cast<int>(
                WholeNumber(value, optarg, 4, 65532, "a block size in bytes (4 to 65532)"));
            if (*o.BlockSize % 4 != 0) {
                Refuse(value, "'" + std::string(optarg) + "' is not a multiple of 4");
            }
            break;
        case optBitRate:
            bitRate = WholeNumber(value, optarg, 0, 1000, "a bit rate in kbit/s");
            break;
        case optFlacLevel:
            o.FlacLevel = static_cast<int>(
                WholeNumber(value, optarg, 0, 8, "a FLAC compression level (0 to 8)"));
            break;
        case optTitle:
            tag(value, o.Tags.Title);
            break;
        case optArtist:
            tag(value, o.Tags.Artist);
            break;
        case optAlbum:
            tag(value, o.Tags.Album);
            break;
        case optComment:
            tag(value, o.Tags.Comment);
            break;
        case optDate:
            tag(value, o.Tags.Date);
            break;
        case optMp3Mode:
            o.Mp3Mode = Choice<TMP3Mode>(value, optarg,
                                         {{"stereo", TMP3Mode::STEREO},
                                          {"joint", TMP3Mode::JOINT_STEREO},
                                          {"mono", TMP3Mode::MONO}});
            break;
        case optCrashSafety:
            o.CrashSafety = Choice<TCrashSafety>(value, optarg,
                                                 {{"off", TCrashSafety::Off},
                                                  {"headers", TCrashSafety::Headers},
                                                  {"synced", TCrashSafety::Synced}});
            break;
        case optSplit:
            o.SplitSeconds = SplitDuration(value, optarg);
            break;
        case optSplitSize:
            o.SplitBytes = SplitSize(value, optarg);
            break;
        case optStartLevel:
            o.StartLevelDb = Level(value, optarg);
            break;
        case optPreRoll:
            preRollGiven = true;
            o.PreRollSeconds = PreRoll(value, optarg);
            break;
        case optStopSilence:
            StopSilence(o, optarg);
            break;
        case optPauseSilence:
            o.PauseOnSilence = true;
            break;
        case optStartAt:
            o.StartAt = Clock(value, optarg);
            break;
        case optStopAt:
            o.StopAt = Clock(value, optarg);
            break;
        case 'q':
            o.Quiet = true;
            break;
        case 'h':
            o.Help = true;
            break;
        case optVersion:
            o.Version = true;
            break;
        case ':':
            Refuse(optopt, "needs a value");
        default:
            throw TUsageError("unknown option '" + UnknownOption(argv) + "'");
        }
    }
    for (int i = optind; i < argc; ++i) {
        files.emplace_back(argv[i]);
    }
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
    if (preRollGiven && !o.StartLevelDb) {
        Refuse(optPreRoll, "applies to --start-level only");
    }
    CheckCombination(o, bitRate, tagOption);
    return o;
}

const char* FormatTitle(TRecFormat format) {
    switch (format) {
    case TRecFormat::Wav:
        return "PCM";
    case TRecFormat::Adpcm:
        return "IMA ADPCM";
    case TRecFormat::Mp3:
        return "MP3";
    case TRecFormat::Flac:
        return "FLAC";
    case TRecFormat::Opus:
        return "Opus";
    }
    return "";
}

std::string UsageText() {
    return R"(Usage: zeltosonaro-rec [options] FILE
Records from a capture device into FILE (WAV, IMA ADPCM WAV, MP3, FLAC or Ogg Opus) until the
duration runs out or the program is interrupted (Ctrl+C finishes the file; a second Ctrl+C stops
at once). On a terminal the space bar (or p) pauses and resumes; SIGUSR1 pauses and SIGUSR2
resumes (each idempotent). Nothing of a pause goes into the file, and -d counts recorded time only.

  -f, --format wav|adpcm|mp3|flac|opus
                               file format (default: from FILE's extension: .wav, .mp3, .flac,
                               .opus)
  -r, --rate HZ                sample rate, 1000 to 768000 (default 44100)
  -b, --bits 8|16              bits per sample (default 16)
  -c, --channels 1|2           channels (default 2)
  -d, --duration SECONDS       stop after this long (decimals allowed; default: until interrupted)
  -D, --device N|NAME          capture device by number or name (default 0, the system default)
  -l, --list-devices           list the capture devices: number, name, description
  -a, --append                 add to an existing WAV file (PCM or IMA ADPCM) of the same format;
                               its rate, bits and channels are the defaults
      --block-size N           IMA ADPCM block size in bytes (default 512)
      --bitrate K              MP3 bit rate in kbit/s (default 128), or Opus bit rate in kbit/s,
                               6 to 510, VBR (default 64 mono, 96 stereo)
      --mp3-mode stereo|joint|mono   MP3 channel mode (default mono)
      --flac-level N           FLAC compression level, 0 fastest to 8 smallest (default 5)
      --title TEXT, --artist TEXT, --album TEXT, --comment TEXT, --date TEXT
                               tags of an MP3, FLAC or Opus file (UTF-8); the title defaults to
                               FILE's name without extension, the date to the start (ISO 8601)
      --crash-safety off|headers|synced   how a WAV file survives a crash (default synced)

Unattended recording:
      --split DURATION         a new file after this much recorded sound: seconds, or with s, m
                               or h (90, 30m, 1.5h; at least 1 s); no sound is lost or repeated
                               between the files, and each is finished when the next begins
      --split-size BYTES       a new file before this size: bytes, or with k, M, G (650M; at
                               least 100k); MP3, FLAC and Opus files may pass it by a few kB
      --start-level DB         wait, listening, until the sound rises above DB (-90 to below 0,
                               such as -40), then record
      --pre-roll SECONDS       with --start-level: keep this much from before the sound, 0 to 60
                               (default 1)
      --stop-silence SECONDS[@DB]   end after this much silence below DB (default -50)
      --pause-silence          with --stop-silence: pause instead, until the sound returns
      --start-at HH:MM[:SS]    wait until this time of day (local; the next such time)
      --stop-at HH:MM[:SS]     stop at this time of day (the next such time after the start)
FILE may be a pattern: strftime fields such as %Y%m%d-%H%M%S take the time each file begins, and
%n its number (1, 2, ...; %03n: 001); %% is a %. A name made from a pattern never replaces a
file: the next number is taken, or without %n "-2", "-3" goes before the extension. --split
needs %n or the seconds (%S) in FILE. A signal while waiting ends without making a file.
  -q, --quiet                  no status line and no summary (a loss of sound is still told)
  -h, --help                   this text
      --version                the program's version

Exit status: 0 recorded (or stopped while waiting), 1 the recording failed, 2 the command line
was wrong, 3 recorded but sound was lost (the device was not read in time; a warning says how
much and in which file, also with -q).
)";
}
