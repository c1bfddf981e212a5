#include "CommandLine.h"

#include "AuOpus.h"
#include "ImaAdpcm.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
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
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, optVersion},
    {nullptr, 0, nullptr, 0},
};
// Leading ':' makes a missing value come back as ':' instead of '?'.
const char* const shortOptions = ":f:r:b:c:d:D:laqh";

// Highest rate taken; it keeps every byte count of a second well inside 32 bits.
constexpr long maxRate = 768000;
// Longest duration taken (a year): frame counts stay exact in a double.
constexpr double maxDurationSeconds = 365.0 * 24 * 3600;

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

// What the arguments say about each other. `bitRate`: --bitrate as given, for the format to judge;
// `tagOption`: the first tag option given, 0 for none.
void CheckCombination(TRecOptions& o, std::optional<long> bitRate, int tagOption) {
    CheckPlace(o.File);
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
                                 : "mono blocks must be at least 4 bytes");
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
            o.Rate = static_cast<int>(
                WholeNumber(value, optarg, 1, maxRate, "a sample rate in Hz (1 to 768000)"));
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
  -r, --rate HZ                sample rate (default 44100)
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
  -q, --quiet                  no status line and no summary
  -h, --help                   this text
      --version                the program's version

Exit status: 0 recorded, 1 the recording failed, 2 the command line was wrong.
)";
}
