// zeltosonaro-rec's refusals: each one line on stderr naming the option or file and the reason,
// exit 2 for a wrong command line and 1 for a recording that cannot be made, and nothing created
// or changed. Also --help, --version, -q and the status line on a terminal.

#include "CommandLine.h"
#include "cli_test_support.h"

#include <pty.h>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace {

using namespace clitest;

// The default source of the refusal cases. TheSameSourceTwice below spells out these same settings
// as its second input, next to device 0, and expects the two to be recognised as one source, so a
// change here must be made there too.
const std::string fastTone = "ZS_VIRTUAL_CAPTURE=tone:freq=1000,speed=0";

// One command line with the failure it must give. The cases below fill it by position, so a new
// field belongs at the end with a default, as env has, or every case has to be edited.
struct RefusalCase {
    const char* name;
    // "@" stands for the test's folder.
    std::vector<std::string> args;
    int exitCode;
    const char* says; // part of the message
    // A case that gives its own variables replaces this list as a whole and adds nothing to it:
    // NoDeviceAtAll passes only PULSE_SERVER, so no virtual device is set up for it here.
    std::vector<std::string> env = {fastTone};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefusalCase. Without it a failing case would be shown as the raw bytes of the struct instead of
// its name.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state of its own. It is the suite that the instantiations below share, so each of them
// runs the same body, and each needs a prefix of its own (BadUsage, BadTags and so on).
class RecRefuses : public testing::TestWithParam<RefusalCase> {};

// The folder holds keep.wav (PCM, 44.1 kHz stereo, written by sox), keep24.wav (the same in
// 24 bits), keep.mp3, keep.flac, keep.opus and keep.ogg (not sound at all); every case must leave
// each of them byte for byte, in the same inode, and add nothing.
TEST_P(RecRefuses, WithOneLineAndTouchingNothing) {
    const RefusalCase& c = GetParam();
    const std::string dir = TestDir();
    // The watched files lie one level below the folder handed to Rec, so that only what happens
    // under this path counts as a change.
    const std::string files = dir + "/files";
    // Makes both levels at once, and has to come before sox and the streams write into them. The
    // inner folder is the target of FolderAsFile.
    fs::create_directories(files + "/folder");
    // The append cases depend on this exact format: AppendOtherRate expects a message that quotes
    // 44100 Hz stereo. An assertion, because without the file those cases would fail for an
    // unrelated reason.
    ASSERT_EQ(RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", files + "/keep.wav",
                       "synth", "0.5", "sine", "440"}),
              0);
    // For samples wider than 16 bits sox would otherwise write the extensible form of the WAV
    // header; wavpcm makes it write the plain PCM form, so the bit depth is what sets this file
    // apart from keep.wav.
    ASSERT_EQ(RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "24", "-t", "wavpcm",
                       files + "/keep24.wav", "synth", "0.5", "sine", "440"}),
              0);
    // Each of these starts with the signature of its format but holds plain text, so any rewrite
    // shows up in the bytes. The streams are temporaries, closed at the end of each statement, so
    // the text is on disk before the first snapshot reads it.
    std::ofstream(files + "/keep.mp3") << "ID3 not really an MP3 file";
    std::ofstream(files + "/keep.ogg") << "OggS not really an Ogg file";
    std::ofstream(files + "/keep.flac") << "fLaC not really a FLAC file";
    std::ofstream(files + "/keep.opus") << "OggS not really an Opus file";
    // Maps each path to its inode and contents. The keys show files added or removed, the bytes
    // show a rewrite in place, and the inode shows a file replaced by an identical copy. Times are
    // not compared, so merely opening or reading a file is no change.
    const auto state = [&files] {
        std::map<std::string, std::string> inodesAndBytes;
        for (const auto& entry : fs::recursive_directory_iterator(files)) {
            // The keyword struct is needed here because the function stat hides the type of the
            // same name.
            struct stat info {};
            ::stat(entry.path().c_str(), &info);
            // A folder has no bytes to read, so it is recorded by its inode alone. What it
            // contains is covered by the entries of the recursive walk.
            inodesAndBytes[entry.path().string()] =
                std::to_string(info.st_ino) + ":" +
                (entry.is_regular_file() ? ReadText(entry.path()) : "");
        }
        return inodesAndBytes;
    };
    // Taken after the last file is prepared and before the program runs; earlier, the test's own
    // writes would look like changes.
    const std::map<std::string, std::string> before = state();

    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        // Only an @ in first place is replaced: "@/keep.wav" becomes the files folder plus
        // "/keep.wav", while "2@loud" reaches the program as it stands, since there the @ is part
        // of the option's value.
        args.push_back(a.rfind('@', 0) == 0 ? files + a.substr(1) : a);
    }
    const TExit result = Rec(args, c.env, dir);
    EXPECT_EQ(result.Code, c.exitCode) << result.Err;
    EXPECT_EQ(CountLines(result.Err), 1) << result.Err;
    // A search with rfind from position 0 can match only at the very start, so this checks a
    // prefix: the line must open with the program's name.
    EXPECT_EQ(result.Err.rfind("zeltosonaro-rec: ", 0), 0u) << result.Err;
    EXPECT_NE(result.Err.find(c.says), std::string::npos) << result.Err;
    // This holds for the cases that name "-" as well: a refused recording must not have put even a
    // header on standard output.
    EXPECT_TRUE(result.Out.empty()) << result.Out;

    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both maps on a mismatch, with the
    // whole contents of the WAV files.
    EXPECT_TRUE(before == state()) << "a file was created or changed";
}

INSTANTIATE_TEST_SUITE_P(
    BadUsage, RecRefuses,
    testing::Values(
        RefusalCase{"NoFile", {}, 2, "no FILE"},
        RefusalCase{"TwoFiles", {"@/keep.wav", "@/other.wav"}, 2, "one FILE only"},
        RefusalCase{"UnknownOption", {"--loud", "@/keep.wav"}, 2, "'--loud'"},
        RefusalCase{"UnknownShortOption", {"-x", "@/keep.wav"}, 2, "'-x'"},
        RefusalCase{"MissingValue", {"@/keep.wav", "-r"}, 2, "--rate: needs a value"},
        RefusalCase{"UnknownFormat", {"-f", "ogg", "@/keep.wav"}, 2, "--format: 'ogg'"},
        RefusalCase{"FormatFromName", {"@/keep.ogg"}, 2, "cannot tell the format"},
        RefusalCase{"RateNotANumber", {"-r", "44k", "@/keep.wav"}, 2, "--rate: '44k'"},
        RefusalCase{"RateZero", {"--rate=0", "@/keep.wav"}, 2, "--rate: '0'"},
        RefusalCase{"SplitWithOneName",
                    {"--split", "60", "@/take.wav"},
                    2,
                    "--split: every file would be named"},
        RefusalCase{"SplitSizeWithDayOnly",
                    {"--split-size", "10M", "@/day-%Y%m%d.wav"},
                    2,
                    "--split-size: every file would be named"},
        RefusalCase{"SplitTooShort", {"--split", "0.5", "@/take-%n.wav"}, 2, "--split: '0.5'"},
        RefusalCase{
            "SplitSizeTooSmall", {"--split-size", "4k", "@/take-%n.wav"}, 2, "--split-size: '4k'"},
        RefusalCase{"SplitWhileAppending",
                    {"-a", "--split", "60", "@/keep-%n.wav"},
                    2,
                    "--split: cannot be combined with --append"},
        RefusalCase{"AppendToAPattern", {"-a", "@/keep-%Y.wav"}, 2, "a name pattern"},
        RefusalCase{"StartLevelAboveFullScale",
                    {"--start-level", "3", "@/new.wav"},
                    2,
                    "--start-level: '3'"},
        RefusalCase{"PreRollWithoutStartLevel",
                    {"--pre-roll", "2", "@/new.wav"},
                    2,
                    "--pre-roll: applies to --start-level and --pause-silence only"},
        RefusalCase{"SilenceLevelNotANumber",
                    {"--stop-silence", "2@loud", "@/new.wav"},
                    2,
                    "--stop-silence: 'loud'"},
        RefusalCase{"ThreeInputs",
                    {"-D", "0", "-D", "1", "-D", "2", "@/new.wav"},
                    2,
                    "--device: '2' would be a third input"},
        RefusalCase{"TheSameSourceTwice",
                    {"-D", "0", "-D", "tone:freq=1000,speed=0", "@/new.wav"},
                    2,
                    "are the same source"},
        RefusalCase{"MixWithOneInput", {"--mix", "apart", "@/new.wav"}, 2, "--mix: applies to two"},
        RefusalCase{"UnknownMix",
                    {"-D", "0", "-D", "1", "--mix", "left", "@/new.wav"},
                    2,
                    "--mix: 'left' is not one of sum, apart"},
        RefusalCase{"GainOfAThirdInput",
                    {"-D", "0", "-D", "1", "--gain", "3:-6", "@/new.wav"},
                    2,
                    "--gain: '3:-6'"},
        RefusalCase{"ApartInMono",
                    {"-D", "0", "-D", "1", "--mix", "apart", "-c", "1", "@/new.wav"},
                    2,
                    "--mix: apart records stereo"},
        RefusalCase{"ApartInMonoMp3",
                    {"-D", "0", "-D", "1", "--mix", "apart", "--mp3-mode", "mono", "@/new.mp3"},
                    2,
                    "--mp3-mode: mono would mix"},
        RefusalCase{"PauseWithoutSilence",
                    {"--pause-silence", "@/new.wav"},
                    2,
                    "--pause-silence: needs --stop-silence"},
        RefusalCase{"NoSuchHour", {"--start-at", "25:00", "@/new.wav"}, 2, "--start-at: '25:00'"},
        RefusalCase{"StopAtWithoutMinutes", {"--stop-at", "14", "@/new.wav"}, 2, "--stop-at: '14'"},
        RefusalCase{"RateBelow1000", {"-r", "999", "@/keep.wav"}, 2, "--rate: '999'"},
        RefusalCase{"Bits24", {"-b", "24", "@/keep.wav"}, 2, "--bits: '24'"},
        RefusalCase{"ThreeChannels", {"-c", "3", "@/keep.wav"}, 2, "--channels: '3'"},
        RefusalCase{"NegativeDuration", {"-d", "-1", "@/keep.wav"}, 2, "--duration: '-1'"},
        RefusalCase{"DurationNotANumber", {"-d", "1s", "@/keep.wav"}, 2, "--duration: '1s'"},
        RefusalCase{"AdpcmOf8Bits", {"-f", "adpcm", "-b", "8", "@/keep.wav"}, 2, "--bits"},
        RefusalCase{"BlockNotOf4",
                    {"-f", "adpcm", "--block-size", "510", "@/keep.wav"},
                    2,
                    "--block-size: '510'"},
        RefusalCase{"StereoBlockNotOf8",
                    {"-f", "adpcm", "--block-size", "516", "@/keep.wav"},
                    2,
                    "--block-size: stereo"},
        // A larger mono block counts more samples than the header's 16-bit field holds.
        RefusalCase{"MonoBlockTooLarge",
                    {"-f", "adpcm", "-c", "1", "--block-size", "32772", "@/keep.wav"},
                    2,
                    "--block-size: mono blocks must be 4 to 32768 bytes"},
        RefusalCase{
            "BlockSizeForPcm", {"--block-size", "512", "@/keep.wav"}, 2, "--block-size: applies"},
        RefusalCase{"BlockSizeWhenAppending",
                    {"-a", "-f", "adpcm", "--block-size", "512", "@/keep.wav"},
                    2,
                    "--block-size: an appended file"},
        RefusalCase{"BitRateForWav", {"--bitrate", "128", "@/keep.wav"}, 2, "--bitrate: applies"},
        RefusalCase{"OddBitRate", {"--bitrate", "100", "@/keep.mp3"}, 2, "--bitrate: '100'"},
        RefusalCase{"Mp3ModeForWav", {"--mp3-mode", "joint", "@/keep.wav"}, 2, "--mp3-mode"},
        RefusalCase{
            "UnknownMp3Mode", {"--mp3-mode", "dual", "@/keep.mp3"}, 2, "--mp3-mode: 'dual'"},
        RefusalCase{"CrashSafetyForMp3",
                    {"--crash-safety", "off", "@/keep.mp3"},
                    2,
                    "--crash-safety: applies"},
        RefusalCase{"UnknownCrashSafety",
                    {"--crash-safety", "always", "@/keep.wav"},
                    2,
                    "--crash-safety: 'always'"},
        RefusalCase{"AppendToMp3", {"-a", "@/keep.mp3"}, 2, "--append"},
        RefusalCase{"AppendToFlac",
                    {"-a", "-f", "flac", "@/keep.wav"},
                    2,
                    "--append: FLAC files cannot be appended to"},
        RefusalCase{
            "AppendToOpus", {"-a", "@/new.opus"}, 2, "--append: Opus files cannot be appended to"},
        RefusalCase{"FlacLevel9", {"--flac-level", "9", "@/new.flac"}, 2, "--flac-level: '9'"},
        RefusalCase{
            "FlacLevelForOpus", {"--flac-level", "5", "@/new.opus"}, 2, "--flac-level: applies"},
        RefusalCase{"OpusBitRateTooHigh",
                    {"--bitrate", "600", "@/new.opus"},
                    2,
                    "--bitrate: '600' is not an Opus bit rate"},
        RefusalCase{"TagsForWav",
                    {"--artist", "Zoë", "@/keep.wav"},
                    2,
                    "--artist: WAV files carry no tags"},
        RefusalCase{"CrashSafetyForFlac",
                    {"--crash-safety", "off", "@/new.flac"},
                    2,
                    "--crash-safety: applies"},
        RefusalCase{"DeviceNumberMissing", {"-D", "7", "@/keep.wav"}, 2, "--device: there is no"},
        RefusalCase{"DeviceNameMissing", {"-D", "mic", "@/keep.wav"}, 2, "'mic'"},
        RefusalCase{"FolderAsFile", {"-f", "wav", "@/folder"}, 2, "is a folder"},
        RefusalCase{"MissingFolder", {"@/nowhere/take.wav"}, 2, "nowhere' of"}));

// A tag the file cannot carry is refused before the file is touched, in every tagged format.
const std::string notUtf8 = "\xff\xfe";
// Round brackets matter: they ask for 30001 copies of the letter, where braces would be read as a
// list of characters. Mp3TagsTooLongTogether uses two texts of 20000, each shorter than this one,
// and expects the refusal to name the second, at which the sum has reached 40000.
const std::string longerThanAnId3Tag(30001, 'x');

// The length of one second bounds the run should a tag be accepted after all. "Zo\xc3" ends in a
// lead byte with no continuation byte after it. The overlong comment is joined from two pieces
// because a hex escape swallows every hex digit that follows: written in one literal, \xaf and the
// letter b would merge into a single escape.
INSTANTIATE_TEST_SUITE_P(
    BadTags, RecRefuses,
    testing::Values(RefusalCase{"Mp3TitleNotUtf8",
                                {"-d", "1", "--title", notUtf8, "@/keep.mp3"},
                                2,
                                "--title: is not UTF-8 text"},
                    RefusalCase{"FlacTitleNotUtf8",
                                {"-d", "1", "--title", notUtf8, "@/keep.flac"},
                                2,
                                "--title: is not UTF-8 text"},
                    RefusalCase{"OpusTitleNotUtf8",
                                {"-d", "1", "--title", notUtf8, "@/keep.opus"},
                                2,
                                "--title: is not UTF-8 text"},
                    RefusalCase{"NewFlacArtistNotUtf8",
                                {"-d", "1", "--artist", "Zo\xc3", "@/new.flac"},
                                2,
                                "--artist: is not UTF-8 text"},
                    // An overlong form of '/' is not UTF-8 either.
                    RefusalCase{
                        "OpusCommentOverlong",
                        {"-d", "1", "--comment", std::string("a\xc0\xaf") + "b", "@/keep.opus"},
                        2,
                        "--comment: is not UTF-8 text"},
                    RefusalCase{"Mp3TitleTooLong",
                                {"-d", "1", "--title", longerThanAnId3Tag, "@/keep.mp3"},
                                2,
                                "--title: is too long"},
                    RefusalCase{"Mp3TagsTooLongTogether",
                                {"-d", "1", "--title", std::string(20000, 't'), "--comment",
                                 std::string(20000, 'c'), "@/keep.mp3"},
                                2,
                                "--comment: is too long"}));

// "-" is standard output, a stream: nothing to add to, split, sync or name a format by.
INSTANTIATE_TEST_SUITE_P(
    StandardOutput, RecRefuses,
    testing::Values(
        RefusalCase{"WithoutFormat", {"-d", "1", "-"}, 2, "standard output ('-') has no extension"},
        RefusalCase{"Appending", {"-a", "-f", "wav", "-"}, 2, "--append: cannot add to standard"},
        RefusalCase{"Split", {"--split", "60", "-f", "wav", "-"}, 2, "--split: makes several"},
        RefusalCase{
            "SplitSize", {"--split-size", "10M", "-f", "flac", "-"}, 2, "--split-size: makes"},
        RefusalCase{"CrashSafety",
                    {"--crash-safety", "synced", "-f", "wav", "-"},
                    2,
                    "--crash-safety: applies to files"}));

// These command lines are well formed, so the exit code is 1: the trouble shows only once the
// device or the existing file is looked at. The append cases keep the default tone, which leaves
// the file as the thing that refuses. AppendOtherRate gives no channel count, so its message also
// relies on stereo being the default.
INSTANTIATE_TEST_SUITE_P(
    CannotRecord, RecRefuses,
    testing::Values(
        // The device is asked before the file is touched: keep.wav is not emptied.
        RefusalCase{
            "DeviceRefuses", {"-d", "1", "@/keep.wav"}, 1, "refuse", {"ZS_VIRTUAL_CAPTURE=refuse"}},
        // Without a sound server and ALSA devices, what was tried and why it failed.
        RefusalCase{"NoDeviceAtAll",
                    {"-d", "1", "@/keep.wav"},
                    1,
                    "no capture device to record from: the sound server at unix:/nonexistent: "
                    "no sound server is running (Connection refused); ALSA capture devices: none",
                    {"PULSE_SERVER=unix:/nonexistent"}},
        RefusalCase{"NoDeviceToList",
                    {"--list-devices"},
                    1,
                    "no capture devices: the sound server at unix:/nonexistent: no sound server "
                    "is running (Connection refused); ALSA capture devices: none",
                    {"PULSE_SERVER=unix:/nonexistent"}},
        RefusalCase{"AppendOtherEncoding",
                    {"-a", "-f", "adpcm", "-d", "1", "@/keep.wav"},
                    1,
                    "keep.wav: cannot append IMA ADPCM"},
        RefusalCase{"AppendOtherRate",
                    {"-a", "-r", "22050", "-d", "1", "@/keep.wav"},
                    1,
                    "keep.wav: Cannot append data in different audio format. The file is 44100 "
                    "Hz stereo, the recording would be 22050 Hz stereo."},
        RefusalCase{"AppendTo24Bit",
                    {"-a", "-d", "1", "@/keep24.wav"},
                    1,
                    "keep24.wav: cannot append to 24-bit sound"},
        RefusalCase{"AppendToNoWav",
                    {"-a", "-f", "wav", "-d", "1", "@/keep.ogg"},
                    1,
                    "keep.ogg: Cannot append data to this .wav file."}));

// The man page is written by hand: every option it heads in OPTIONS (.TP or .TQ) must exist, and
// every option must have its entry there.
TEST(RecManPage, DocumentsEveryOptionAndNoOther) {
    std::istringstream page(ReadText(ZS_REC_MAN_PAGE));
    std::set<std::string> documented;
    bool inOptions = false;
    bool head = false; // the line after .TP or .TQ names an option
    for (std::string line; std::getline(page, line);) {
        if (line.rfind(".SH", 0) == 0) {
            // Any other section heading switches this off again, so an option mentioned under
            // another heading does not count as documented. The heading must match to the letter,
            // without quotes or trailing blanks.
            inOptions = line == ".SH OPTIONS";
        }
        // The prefix also lets through macros such as .BR and .BI, which heads with an argument or
        // several names may use.
        if (inOptions && head && line.rfind(".B", 0) == 0) {
            // Long names as roff writes them: \-\-flac\-level
            for (std::size_t at = line.find("\\-\\-"); at != std::string::npos;
                 at = line.find("\\-\\-", at)) {
                // The search stops at the first backslash of a doubled dash, four characters in
                // roff, which are skipped. From \-\-flac\-level the loop then takes "flac", turns
                // the next \- into a dash and takes "level", giving "flac-level". A blank, a comma
                // or a font change ends the name. Short options have a single \- and are not found
                // by the search.
                std::string name;
                at += 4;
                while (at < line.size()) {
                    if (line.compare(at, 2, "\\-") == 0) {
                        name += '-';
                        at += 2;
                    } else if (std::isalnum(static_cast<unsigned char>(line[at])) != 0) {
                        // The cast in the test above is needed because isalnum is undefined for
                        // negative values, which a plain char may hold for bytes outside ASCII.
                        name += line[at++];
                    } else {
                        break;
                    }
                }
                // A set, so an option headed twice counts once. The outer loop searches on from
                // the end of this name, which picks up further long names on the same line.
                documented.insert(name);
            }
        }
        // Set last, so that the next pass sees what this line was. It holds for one line only:
        // anything between .TP and the .B line, even a roff comment, would make the entry go
        // unnoticed.
        head = line == ".TP" || line == ".TQ";
    }
    const std::vector<std::string> names = OptionNames();
    // Equality of the sets checks both directions at once: an option without an entry and an entry
    // without an option both fail. The order of either side does not matter. OptionNames has to
    // give the long names without their dashes, as they are collected above.
    EXPECT_EQ(documented, std::set<std::string>(names.begin(), names.end()));
}

TEST(RecHelp, PrintsUsageAndVersion) {
    const std::string dir = TestDir();
    const TExit help = Rec({"--help"}, {}, dir);
    EXPECT_EQ(help.Code, 0);
    EXPECT_EQ(help.Out.rfind("Usage: zeltosonaro-rec [options] FILE\n", 0), 0u) << help.Out;
    // A plain search for each name anywhere in the text. The list is kept by hand, so a new option
    // is checked here only once it has been added.
    for (const char* option :
         {"--format",   "--rate",         "--bits",    "--channels",   "--duration",
          "--device",   "--list-devices", "--append",  "--block-size", "--bitrate",
          "--mp3-mode", "--crash-safety", "--quiet",   "--flac-level", "--title",
          "--artist",   "--album",        "--comment", "--date",       "--mix",
          "--gain"}) {
        EXPECT_NE(help.Out.find(option), std::string::npos) << option;
    }
    const TExit version = Rec({"--version"}, {}, dir);
    EXPECT_EQ(version.Code, 0);
    // The pieces are joined by the compiler, so ZS_PROJECT_VERSION must be defined as a string
    // literal. The comparison is exact: nothing else may be printed.
    EXPECT_EQ(version.Out, "zeltosonaro-rec " ZS_PROJECT_VERSION "\n");
}

TEST(RecQuiet, PrintsNothingWhenAllGoesWell) {
    const std::string dir = TestDir();
    const TExit result = Rec({"-q", "-d", "0.5", dir + "/take.wav"}, {fastTone}, dir);
    EXPECT_EQ(result.Code, 0);
    EXPECT_EQ(result.Err, "");
    // Half a second at 44100 Hz is 22050 frames of 4 bytes, 88200 bytes, after a header of 44. No
    // format options are given, so this also pins the defaults: 44.1 kHz, 16 bits, stereo.
    EXPECT_EQ(fs::file_size(dir + "/take.wav"), 44u + 22050 * 4);
}

// Everything the program writes to a terminal of that width, until it ends.
std::string OnTerminal(const std::vector<std::string>& args, const std::string& devices,
                       unsigned short columns = 80) {
    int terminal = -1;
    // The braces zero the pixel sizes, which are not set here. The size is handed to forkpty, so
    // it is in place before the program can ask for it.
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    // Returns in both processes. The child gets the new terminal as its standard input, output and
    // error, so the parent reads both output streams mixed, in the order they were written.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid == 0) {
        // Runs in the child only, so the environment of the test process and of later tests stays
        // as it was.
        setenv("ZS_VIRTUAL_CAPTURE", devices.c_str(), 1);
        // execv takes pointers to non-const characters but does not write through them, hence the
        // casts. The pointers refer to the strings in args themselves, not to copies, and stay
        // valid until the program is replaced.
        std::vector<char*> argv{const_cast<char*>(ZS_REC_PROGRAM)};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        // execv finds the end of the list by this null pointer.
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv failed. Plain exit would run the exit handlers and flush the
        // output buffers copied from the test process; _exit does neither. The status makes the
        // check at the end fail in the parent.
        _exit(127);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0) {
            break; // EIO once the program has ended and closed the terminal
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    // Waiting comes after reading to the end: a terminal buffers only a limited amount, and a
    // program blocked on a full one would never finish. The wait also reaps the child.
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    // The exit status means something only after a normal exit, so that is tested first; death by
    // a signal fails as well. This check does not stop the test, so the caller still gets the
    // text.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    return text;
}

TEST(RecStatusLine, IsRedrawnInPlaceAndMadeWayForTheSummary) {
    const std::string dir = TestDir();
    // Real time, so that the line has time to move; a tone at half of full scale is -6 dBFS.
    const std::string text =
        OnTerminal({"-c", "1", "-d", "1.5", dir + "/take.wav"}, "tone:freq=1000,amp=0.5");
    // A carriage return without a line feed goes back to the first column, so each "\rrec " is the
    // status line drawn once more over itself.
    int redraws = 0;
    for (std::size_t at = text.find("\rrec "); at != std::string::npos;
         at = text.find("\rrec ", at + 1)) {
        ++redraws;
    }
    EXPECT_GE(redraws, 2) << text;
    // Half of full scale is 20 * log10(0.5) = -6.02 dB, shown as -6.0. The seven blanks after dB
    // are as wide as " CLIP  ", so the text behind them does not shift when the mark appears. The
    // closing escape erases whatever an earlier, longer line left to the right.
    EXPECT_NE(text.find("[#########-]  -6.0 dB       frames lost: 0\033[K"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("CLIP"), std::string::npos) << text;
    // The line is cleared, then the summary stands on its own line.
    const std::size_t cleared = text.rfind("\r\033[K");
    // The last clearing is the one that counts. The search for the summary starts from there, so a
    // summary printed before the line was cleared would not pass.
    ASSERT_NE(cleared, std::string::npos) << text;
    EXPECT_NE(text.find(dir + "/take.wav: recorded 1.50 s", cleared), std::string::npos) << text;
}

TEST(RecStatusLine, MarksAClipAndKeepsTheMark) {
    const std::string dir = TestDir();
    // The counting pattern passes through full scale 0.74 s in.
    const std::string text = OnTerminal({"-c", "1", "-d", "1.5", dir + "/take.wav"}, "ramp");
    // At 44100 Hz the count reaches 32767 after 32767 / 44100 = 0.743 s, which leaves about as
    // long again for further redraws. Beyond the wrap the samples run from negative full scale
    // back towards zero, so later lines show the mark only if it is held.
    const std::size_t clip = text.find(" CLIP  frames lost: 0\033[K");
    ASSERT_NE(clip, std::string::npos) << text;
    // The line that first shows the mark began before this position, so the loop visits only the
    // redraws after it.
    for (std::size_t at = text.find("\rrec ", clip); at != std::string::npos;
         at = text.find("\rrec ", at + 1)) {
        const std::string line = text.substr(at, text.find('\033', at) - at);
        EXPECT_NE(line.find(" CLIP "), std::string::npos) << "the mark went out: " << line;
    }
}

// On a narrow terminal every redraw stays within one row, so none is left behind.
TEST(RecStatusLine, FitsTheTerminalsWidth) {
    const std::string dir = TestDir();
    constexpr std::size_t columns = 40;
    const std::string text =
        OnTerminal({"-d", "1", dir + "/take.wav"}, "tone:freq=1000,speed=2", columns);
    int redraws = 0;
    for (std::size_t at = text.find("\rrec "); at != std::string::npos;
         at = text.find("\rrec ", at + 1)) {
        ++redraws;
        // The text between the carriage return and the next escape: at + 1 skips the return, and
        // the length is shortened by the same one character. Escape sequences take up no columns
        // and are left out.
        const std::string line = text.substr(at + 1, text.find('\033', at) - at - 1);
        // Strictly less than the width, so the last column stays free. The size is in bytes, which
        // equals columns for ASCII; a character of several bytes would only make the check
        // stricter.
        EXPECT_LT(line.size(), columns) << line;
    }
    // Without a single redraw the loop would have checked nothing and the test would pass empty.
    EXPECT_GE(redraws, 1) << text;
}

} // namespace
