// The writer against a stand-in library that records every call: what reaches the library, in
// which order, and what is released when a run fails part-way.

#include "mp3_test_support.h"

#include <algorithm>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace {

using namespace mp3test;

// A reference to the stand-in while it is loaded (by a writer); null when it is not loaded.
class StubHandle {
  public:
    // RTLD_NOLOAD finds the library only if something has already loaded it, so asking does not
    // load it. A hit still adds a reference to the library, which the destructor has to give back.
    explicit StubHandle(const char* path) : handle_(::dlopen(path, RTLD_NOW | RTLD_NOLOAD)) {}
    ~StubHandle() {
        // Without this release the handle's own reference would keep the library in memory after
        // the last writer is gone, and the checks that it was unloaded would fail.
        if (handle_ != nullptr) {
            ::dlclose(handle_);
        }
    }
    // A copy would share one reference and release it twice, which could unload the library under
    // a living writer.
    StubHandle(const StubHandle&) = delete;
    StubHandle& operator=(const StubHandle&) = delete;
    bool Loaded() const { return handle_ != nullptr; }
    // dlsym gives an untyped address, so Fn must be exactly the signature of the exported
    // function. Call this only while a writer holds the library, and do not keep the pointer
    // beyond that.
    template <typename Fn> Fn Get(const char* name) const {
        return reinterpret_cast<Fn>(::dlsym(handle_, name));
    }

  private:
    void* handle_;
};

// The temporary handle lives until the end of the return statement, so the question itself leaves
// no reference behind.
bool StubLoaded(const char* path) {
    return StubHandle(path).Loaded();
}

class Mp3Calls : public testing::Test {
  protected:
    // The variable has to be set before a writer is constructed, because the writer binds to the
    // library there. Tests that want another library overwrite it at the start of their body.
    void SetUp() override { ::setenv("ZS_LAME_LIBRARY", ZS_TEST_STUB_LAME, 1); }
    void TearDown() override {
        ::unsetenv("ZS_LAME_LIBRARY");
        EXPECT_FALSE(LameBound()) << "a writer kept its binding";
    }

    // Reads the log in two calls: the first, with no buffer, only asks for the length, the second
    // copies. A writer must be alive, since the log disappears with the library.
    static std::string Log() {
        const StubHandle stub(ZS_TEST_STUB_LAME);
        const auto read = stub.Get<int (*)(char*, int)>("stub_log");
        std::string text(static_cast<std::size_t>(read(nullptr, 0)) + 1, '\0');
        read(text.data(), static_cast<int>(text.size()));
        text.pop_back();
        return text;
    }
    static void SetResults(int initParams, int encode, int flush) {
        const StubHandle stub(ZS_TEST_STUB_LAME);
        stub.Get<void (*)(int, int, int)>("stub_set_results")(initParams, encode, flush);
    }
    // The count rises in lame_init and falls in lame_close, so zero after a run means that each
    // encoder opened was also closed.
    static int OpenEncoders() {
        const StubHandle stub(ZS_TEST_STUB_LAME);
        return stub.Get<int (*)()>("stub_open_encoders")();
    }
    static std::string Lines(const std::string& log, const std::string& prefix) {
        std::istringstream in(log);
        std::string line;
        std::string out;
        while (std::getline(in, line)) {
            // Searching backwards from position 0 can match only at the start of the line, so this
            // is a starts-with test.
            if (line.rfind(prefix, 0) == 0) {
                out += line + "\n";
            }
        }
        return out;
    }
    // The value each setter was given, from the stand-in's log or from an expected list.
    static std::map<std::string, std::string> Settings(const std::string& log) {
        // Both the log and the expected list go through this parser. Comparing the two maps
        // ignores the order of the setters but still reports a missing or an extra one. When a
        // setter appears twice, the last value stays.
        std::istringstream in(log);
        std::string line;
        std::map<std::string, std::string> values;
        while (std::getline(in, line)) {
            const std::size_t space = line.find(' ');
            if (line.rfind("lame_set_", 0) == 0 && space != std::string::npos) {
                // The line "lame_set_brate 128" is stored as "lame_set_brate" with the value
                // "128".
                values[line.substr(0, space)] = line.substr(space + 1);
            }
        }
        return values;
    }
    static std::vector<std::string> CallNames(const std::string& log) {
        std::istringstream in(log);
        std::string line;
        std::vector<std::string> names;
        while (std::getline(in, line)) {
            // A line without a space gives npos, which makes substr take the whole line. So
            // "encode 2 [1 -2 300 -400]" becomes "encode" and "lame_init" stays as it is.
            names.push_back(line.substr(0, line.find(' ')));
        }
        return names;
    }
};

// ---- set-up of the encoder

struct SetupCase {
    const char* name;
    int bits, channels, rate;
    // Length of the all-zero input in bytes. The expected sample count is this divided by the
    // bytes of one frame, for example 4 * 44100 / 4 = 44100 for 16-bit stereo.
    std::size_t bytes;
    // When set, the expected list has no lame_set_num_samples, even though the input holds data.
    bool unknownSize;
    // May be null, in which case the writer runs with its default settings.
    std::function<void(TMP3Out&)> configure;
    const char* expected; // the settings handed over, one "setter value" a line
};

// GoogleTest finds this overload by argument lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const SetupCase& c, std::ostream* os) {
    *os << c.name;
}

class Mp3Setup : public Mp3Calls, public testing::WithParamInterface<SetupCase> {};

TEST_P(Mp3Setup, HandsTheSettingsOverBeforeTheEncoderStarts) {
    const SetupCase& c = GetParam();
    // The owner destroys the components created with new below, so the writer gives up its binding
    // before TearDown checks for it.
    TComponent owner(nullptr);
    auto* input =
        new TMemoryInput(&owner, std::vector<std::uint8_t>(c.bytes), c.bits, c.channels, c.rate);
    input->unknownSize = c.unknownSize;
    auto* out = new TMP3Out(&owner);
    out->ConnectInput(input);
    out->SetFileName(ScratchPath("out.mp3"));
    if (c.configure) {
        c.configure(*out);
    }
    // A lone "done" also shows that no exception was reported during the run.
    EXPECT_EQ(RunToEnd(*out), std::vector<std::string>{"done"});
    const std::string log = Log();
    EXPECT_EQ(Settings(log), Settings(c.expected));
    // The library's order: an encoder first, every setting before its parameters are fixed,
    // samples only after that.
    const std::vector<std::string> calls = CallNames(log);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "lame_init");
    const auto params = std::find(calls.begin(), calls.end(), "lame_init_params");
    ASSERT_NE(params, calls.end());
    // The range starts at lame_init_params itself and runs to the end. The tag texts set at the
    // end of a run pass, because their names begin with "id3tag_".
    EXPECT_TRUE(std::none_of(params, calls.end(), [](const std::string& call) {
        return call.rfind("lame_set", 0) == 0;
    })) << log;
    EXPECT_TRUE(std::none_of(calls.begin(), params, [](const std::string& call) {
        return call == "encode";
    })) << log;
    EXPECT_EQ(OpenEncoders(), 0);
}

// The channel count handed over is 2 even for mono input, because the writer doubles mono samples;
// mono shows only in mode 3. A count of samples is expected only when the size is known and not
// zero: 11025 bytes of 8-bit mono are 11025 samples, and 4 bytes of 16-bit stereo are 1.
const SetupCase kSetupCases[] = {
    {"Defaults16BitStereo", 16, 2, 44100, 4 * 44100, false, nullptr,
     "lame_set_num_samples 44100\nlame_set_in_samplerate 44100\n"
     "lame_set_num_channels 2\nlame_set_out_samplerate 0\nlame_set_mode 0\n"
     "lame_set_copyright 0\nlame_set_original 1\nlame_set_error_protection 0\n"
     "lame_set_brate 128\nlame_set_quality 5\n"},
    {"MonoIsAlwaysModeMonoAndLowRatesGo32k", 16, 1, 22050, 2 * 22050, false,
     [](TMP3Out& o) {
         // The input has one channel, so this choice gives way to mode 3.
         o.SetMode(TMP3Mode::JOINT_STEREO);
         // The input runs at 22050, so 32000 is expected in spite of the 48 kHz asked for here.
         o.SetSampleRate(sr48kHz);
         o.SetCRC(true);
         o.SetCopyright(true);
         o.SetOriginal(false);
         o.SetBitRate(br320);
         o.SetQuality(ql2);
         o.SetVBRMinBitrate(32); // VBR settings stay out while VBR is off
         o.SetWriteVBRHeader(true);
     },
     "lame_set_num_samples 22050\nlame_set_in_samplerate 22050\n"
     "lame_set_num_channels 2\nlame_set_out_samplerate 32000\nlame_set_mode 3\n"
     "lame_set_copyright 1\nlame_set_original 0\nlame_set_error_protection 1\n"
     "lame_set_brate 320\nlame_set_quality 2\n"},
    {"StereoInModeMonoAndUnknownSize", 16, 2, 44100, 4096, true,
     [](TMP3Out& o) {
         // Stereo input with this mode still goes over as two channels; only the mode value
         // changes to 3.
         o.SetMode(TMP3Mode::MONO);
         o.SetSampleRate(sr41kHz);
         o.SetBitRate(br8);
     },
     "lame_set_in_samplerate 44100\nlame_set_num_channels 2\n"
     "lame_set_out_samplerate 44100\nlame_set_mode 3\nlame_set_copyright 0\n"
     "lame_set_original 1\nlame_set_error_protection 0\nlame_set_brate 8\n"
     "lame_set_quality 5\n"},
    {"EightBitCountsOneBytePerSample", 8, 1, 11025, 11025, false,
     [](TMP3Out& o) { o.SetSampleRate(sr32kHz); },
     "lame_set_num_samples 11025\nlame_set_in_samplerate 11025\n"
     "lame_set_num_channels 2\nlame_set_out_samplerate 32000\nlame_set_mode 3\n"
     "lame_set_copyright 0\nlame_set_original 1\nlame_set_error_protection 0\n"
     "lame_set_brate 128\nlame_set_quality 5\n"},
    {"EmptyInputGivesNoCount", 16, 2, 48000, 0, false, [](TMP3Out& o) { o.SetSampleRate(sr48kHz); },
     "lame_set_in_samplerate 48000\nlame_set_num_channels 2\n"
     "lame_set_out_samplerate 48000\nlame_set_mode 0\nlame_set_copyright 0\n"
     "lame_set_original 1\nlame_set_error_protection 0\nlame_set_brate 128\n"
     "lame_set_quality 5\n"},
    {"VbrExchangesMinAndMax", 16, 2, 44100, 4, false,
     [](TMP3Out& o) {
         o.SetEnableVBR(true);
         o.SetWriteVBRHeader(true);
         o.SetVBRQuality(ql7);
         // The bounds are given the wrong way round on purpose: 256 and 128 must reach the encoder
         // as a minimum of 128 and a maximum of 256.
         o.SetVBRMinBitrate(256);
         o.SetVBRMaxBitrate(128);
         o.SetBitRate(br320); // CBR settings stay out while VBR is on
     },
     "lame_set_num_samples 1\nlame_set_in_samplerate 44100\n"
     "lame_set_num_channels 2\nlame_set_out_samplerate 0\nlame_set_mode 0\n"
     "lame_set_copyright 0\nlame_set_original 1\nlame_set_error_protection 0\n"
     "lame_set_bWriteVbrTag 1\nlame_set_VBR 2\nlame_set_VBR_q 7\n"
     "lame_set_VBR_min_bitrate_kbps 128\nlame_set_VBR_max_bitrate_kbps 256\n"},
    {"VbrWithoutHeaderAndEqualBounds", 16, 2, 44100, 4, false,
     [](TMP3Out& o) {
         // The header option is left alone here, so lame_set_bWriteVbrTag must be absent, and the
         // VBR quality goes over with its default of 5.
         o.SetEnableVBR(true);
         o.SetVBRMinBitrate(160);
         o.SetVBRMaxBitrate(160);
     },
     "lame_set_num_samples 1\nlame_set_in_samplerate 44100\n"
     "lame_set_num_channels 2\nlame_set_out_samplerate 0\nlame_set_mode 0\n"
     "lame_set_copyright 0\nlame_set_original 1\nlame_set_error_protection 0\n"
     "lame_set_VBR 2\nlame_set_VBR_q 5\nlame_set_VBR_min_bitrate_kbps 160\n"
     "lame_set_VBR_max_bitrate_kbps 160\n"},
};

// The name becomes part of the test's full name, so it has to be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, Mp3Setup, testing::ValuesIn(kSetupCases),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- the samples handed to the encoder

struct BlockCase {
    const char* name;
    int bits, channels;
    std::vector<std::uint8_t> data;
    // Upper limit in bytes for one block from the input. 1 << 30 is far above any data here and so
    // means no limit, while 6 or 3 make blocks end inside a frame or a sample.
    std::int32_t maxBlock;
    const char* expected; // the encode calls
};

void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

class Mp3Blocks : public Mp3Calls, public testing::WithParamInterface<BlockCase> {};

TEST_P(Mp3Blocks, ReachTheEncoderAsInterleaved16BitStereo) {
    const BlockCase& c = GetParam();
    TComponent owner(nullptr);
    auto* input = new TMemoryInput(&owner, c.data, c.bits, c.channels, 44100);
    input->maxBlock = c.maxBlock;
    auto* out = new TMP3Out(&owner);
    out->ConnectInput(input);
    const std::string path = ScratchPath("out.mp3");
    out->SetFileName(path);
    RunToEnd(*out);
    // The flush is logged as "lame_encode_flush", so this prefix picks out only the calls that
    // carry samples.
    const std::string encodes = Lines(Log(), "encode");
    EXPECT_EQ(encodes, c.expected);
    // Every byte the encoder gave is in the file, the flush's last.
    std::string written;
    std::istringstream calls(encodes);
    std::string line;
    while (std::getline(calls, line)) {
        written += "E" + line.substr(7, line.find(' ', 7) - 7) + "\n";
    }
    EXPECT_EQ(ReadText(path), written + "F\n");
}

// Eight-bit samples are unsigned with 0x80 as silence, and widening is (value - 128) * 256: 0xFF
// gives 127 * 256 = 32512, 0x00 gives -32768 and 0x81 gives 256. In the cut cases a block ends
// inside a frame; with a limit of 6 bytes the first block holds frame [1 2] and half of [3 4], and
// that half must not be lost or shift the channels. An incomplete frame at the very end has
// nothing to join and is left out.
const BlockCase kBlockCases[] = {
    {"StereoPassesUnchanged", 16, 2, Samples16({1, -2, 300, -400}), 1 << 30,
     "encode 2 [1 -2 300 -400]\n"},
    {"MonoGoesToBothChannels", 16, 1, Samples16({1, -2, 32767}), 1 << 30,
     "encode 3 [1 1 -2 -2 32767 32767]\n"},
    {"EightBitMonoIsWidened",
     8,
     1,
     {0x80, 0xFF, 0x00, 0x81},
     1 << 30,
     "encode 4 [0 0 32512 32512 -32768 -32768 256 256]\n"},
    {"EightBitStereoIsWidened",
     8,
     2,
     {0x80, 0x7F, 0x00, 0xFF},
     1 << 30,
     "encode 2 [0 -256 -32768 32512]\n"},
    {"CutFramesAreJoinedToTheNextBlock", 16, 2, Samples16({1, 2, 3, 4, 5, 6}), 6,
     "encode 1 [1 2]\nencode 1 [3 4]\nencode 1 [5 6]\n"},
    {"CutSamplesAreJoinedToo", 16, 1, Samples16({7, 8, 9}), 3,
     "encode 1 [7 7]\nencode 1 [8 8]\nencode 1 [9 9]\n"},
    {"ATrailingPartOfAFrameIsDropped", 16, 2, {1, 0, 2, 0, 3, 0}, 1 << 30, "encode 1 [1 2]\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Mp3Blocks, testing::ValuesIn(kBlockCases),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- finishing

TEST_F(Mp3Calls, FinishHandsOverTheTagTextsThenFlushesAndCloses) {
    TComponent owner(nullptr);
    auto* input = new TMemoryInput(&owner, Samples16({1, 2}));
    auto* out = new TMP3Out(&owner);
    out->ConnectInput(input);
    out->SetFileName(ScratchPath("out.mp3"));
    // The text holds a character outside ASCII, so the log also shows that its bytes reach this
    // call unchanged.
    out->SetId3TagTitle("Perché");
    out->SetId3TagAlbum("Album");
    out->SetId3TagTrack("7");
    out->SetId3TagComment("Commento");
    out->SetId3TagGenre("Rock");
    RunToEnd(*out);
    const std::string log = Log();
    // The tag is set up twice in a run, so the search starts behind lame_init_params to skip the
    // first id3tag_init. The substring runs to the end of the log, which also proves that nothing
    // follows lame_close. Artist and year were not set and must arrive as empty texts, not as
    // null.
    EXPECT_EQ(log.substr(log.find("id3tag_init", log.find("lame_init_params"))),
              "id3tag_init\nid3tag_set_title [Perché]\nid3tag_set_artist []\n"
              "id3tag_set_album [Album]\nid3tag_set_year []\nid3tag_set_track [7]\n"
              "id3tag_set_comment [Commento]\nid3tag_set_genre [Rock]\nlame_encode_flush\n"
              "lame_close\n");
    EXPECT_EQ(input->closes, 1);
}

// The tag at the start of the file carries the recording's tags, the Id3Tag texts where given,
// and the encoder, all as UTF-16; it is set up before the parameters are settled.
TEST_F(Mp3Calls, StartTagCarriesTheRecordingsTagsBeforeTheParameters) {
    TComponent owner(nullptr);
    auto* input = new TMemoryInput(&owner, Samples16({1, 2}));
    auto* out = new TMP3Out(&owner);
    out->ConnectInput(input);
    out->SetFileName(ScratchPath("") + "take.mp3");
    // The empty title makes the writer fall back on the file name without its extension, here
    // "take" behind the scratch prefix.
    out->SetTags({"", "Artist", "Album", "Note", "2026-01-02T03:04:05+01:00"});
    // This text and the tag's "Album" compete for the same frame, and the expected list shows this
    // one winning.
    out->SetId3TagAlbum("Id3 album");
    out->SetId3TagTrack("7");
    RunToEnd(*out);
    const std::string log = Log();
    // The first id3tag_init belongs to the start tag. Cutting from there to lame_init_params
    // leaves just the calls made before the parameters are fixed.
    const std::size_t start = log.find("id3tag_init");
    EXPECT_EQ(log.substr(start, log.find("lame_init_params") - start),
              "id3tag_init\nid3tag_add_v2\nid3tag_v2_only\n"
              "id3tag_set_textinfo_utf16 TIT2 [" +
                  std::filesystem::path(ScratchPath("") + "take").filename().string() +
                  "] bom 65279\n"
                  "id3tag_set_textinfo_utf16 TPE1 [Artist] bom 65279\n"
                  "id3tag_set_textinfo_utf16 TALB [Id3 album] bom 65279\n"
                  "id3tag_set_textinfo_utf16 TDRC [2026-01-02T03:04:05+01:00] bom 65279\n"
                  "id3tag_set_textinfo_utf16 TRCK [7] bom 65279\n"
                  "id3tag_set_textinfo_utf16 TSSE [Zelto Sonaro " +
                  EncoderName().substr(13) +
                  "] bom 65279\n"
                  "id3tag_set_comment_utf16 und [Note] description 0\n");
}

TEST_F(Mp3Calls, FileModeStaysRewriteAndAnExistingFileIsEmptied) {
    const std::string path = ScratchPath("out.mp3");
    // The temporary stream closes at the end of the statement, so the old text is on disk before
    // the writer opens the file.
    std::ofstream(path) << "an older recording that is longer than the new one";
    TComponent owner(nullptr);
    auto* input = new TMemoryInput(&owner, Samples16({1, 2}));
    auto* out = new TMP3Out(&owner);
    // The request is dropped without an error: the mode reads back as foRewrite.
    out->SetFileMode(foAppend);
    EXPECT_EQ(out->FileMode(), foRewrite);
    out->ConnectInput(input);
    out->SetFileName(path);
    RunToEnd(*out);
    // One stereo frame gives "E1" and the flush gives "F". An exact match means that neither the
    // front nor the tail of the longer old text survived.
    EXPECT_EQ(ReadText(path), "E1\nF\n");
}

// ---- failures

struct FailureCase {
    const char* name;
    std::function<void(TMP3Out&, TMemoryInput&)> arrange;
    int initParams, encode, flush;
    const char* message;   // the start of the reported message; empty: none
    const char* lameCalls; // the calls other than the setters, in order
    // Zero where the writer did not get to open the input itself, one where it did.
    int inputCloses;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class Mp3Failures : public Mp3Calls, public testing::WithParamInterface<FailureCase> {};

TEST_P(Mp3Failures, EndTheRunReleasingOnlyWhatWasTaken) {
    const FailureCase& c = GetParam();
    TComponent owner(nullptr);
    auto* input = new TMemoryInput(&owner, Samples16({1, 2, 3, 4}));
    auto* out = new TMP3Out(&owner);
    out->ConnectInput(input);
    out->SetFileName(ScratchPath("out.mp3"));
    if (c.arrange) {
        c.arrange(*out, *input);
    }
    SetResults(c.initParams, c.encode, c.flush);
    const std::vector<std::string> events = RunToEnd(*out);
    if (*c.message == '\0') {
        EXPECT_EQ(events, std::vector<std::string>{"done"});
    } else {
        // The size is asserted, not just expected, because the next lines index both events. A
        // failed run still ends with "done" after its exception.
        ASSERT_EQ(events.size(), 2u);
        // Only the start is compared, so a case can leave out the part of a message that depends
        // on a path or on the system.
        EXPECT_EQ(events[0].rfind(std::string("exception:") + c.message, 0), 0u) << events[0];
        EXPECT_EQ(events[1], "done");
    }
    std::string calls;
    std::istringstream log(Log());
    std::string line;
    while (std::getline(log, line)) {
        // Tag texts and settings are dropped because other tests check them; what stays is the
        // order of taking, using and releasing the encoder.
        if (line.rfind("lame_set", 0) != 0 && line.rfind("id3tag_set", 0) != 0) {
            calls += line.substr(0, line.find(' ')) + "\n";
        }
    }
    EXPECT_EQ(calls, c.lameCalls);
    EXPECT_EQ(input->closes, c.inputCloses);
    EXPECT_EQ(OpenEncoders(), 0);
    EXPECT_FALSE(out->Busy);
    // The writer takes the next run.
    SetResults(0, 0, 0);
    if (c.arrange == nullptr) {
        EXPECT_EQ(RunToEnd(*out), std::vector<std::string>{"done"});
    }
}

// Failures of the file or the input come before lame_init, so their call list is empty. Once an
// encoder exists, the list ends with one lame_close. Refused parameters (-1) skip encoding and
// flushing, while -2 lets the run go on. After an encode error of -3 the run still flushes and
// closes, and a negative flush result is not reported. /dev/full is a Linux device that fails each
// write with "No space left on device".
const FailureCase kFailureCases[] = {
    {"NoFileName", [](TMP3Out& o, TMemoryInput&) { o.SetFileName(""); }, 0, 0, 0,
     "File name is not assigned.", "", 0},
    {"FileCannotBeCreated",
     [](TMP3Out& o, TMemoryInput&) { o.SetFileName(ScratchPath("no-such-folder") + "/out.mp3"); },
     0, 0, 0, "Cannot create file \"", "", 0},
    {"InputCannotOpen", [](TMP3Out&, TMemoryInput& i) { i.failOpen = true; }, 0, 0, 0,
     "Cannot open the test input", "", 0},
    // Another writer has the input open: this one must not close it under the other.
    {"InputInUse", [](TMP3Out&, TMemoryInput& i) { i.OpenStream(); }, 0, 0, 0,
     "Input is already open", "", 0},
    {"ParametersRefused", nullptr, -1, 0, 0, "LAME init failed",
     "lame_init\nid3tag_init\nid3tag_add_v2\nid3tag_v2_only\nlame_init_params\nlame_close\n", 1},
    {"MinusTwoIsNoRefusal", nullptr, -2, 0, 0, "",
     "lame_init\nid3tag_init\nid3tag_add_v2\nid3tag_v2_only\nlame_init_params\nencode\nid3tag_"
     "init\nlame_encode_flush\nlame_close\n",
     1},
    {"EncoderError", nullptr, 0, -3, 0, "The MP3 encoder failed while encoding (error -3)",
     "lame_init\nid3tag_init\nid3tag_add_v2\nid3tag_v2_only\nlame_init_params\nencode\nid3tag_"
     "init\nlame_encode_flush\nlame_close\n",
     1},
    {"FlushErrorWritesNothing", nullptr, 0, 0, -1, "",
     "lame_init\nid3tag_init\nid3tag_add_v2\nid3tag_v2_only\nlame_init_params\nencode\nid3tag_"
     "init\nlame_encode_flush\nlame_close\n",
     1},
    {"DiskFull", [](TMP3Out& o, TMemoryInput&) { o.SetFileName("/dev/full"); }, 0, 0, 0,
     "Cannot write to file \"/dev/full\". No space left on device",
     "lame_init\nid3tag_init\nid3tag_add_v2\nid3tag_v2_only\nlame_init_params\nencode\nid3tag_"
     "init\nlame_encode_flush\nlame_close\n",
     1},
};

INSTANTIATE_TEST_SUITE_P(Cases, Mp3Failures, testing::ValuesIn(kFailureCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The failure table counts the closes; this test looks at the input's own state after the refused
// run.
TEST_F(Mp3Calls, InputInUseStaysOpenForItsOtherReader) {
    TComponent owner(nullptr);
    auto* input = new TMemoryInput(&owner, Samples16({1, 2}));
    auto* out = new TMP3Out(&owner);
    out->ConnectInput(input);
    out->SetFileName(ScratchPath("out.mp3"));
    // The test plays the other reader here, so the stream is the test's to close at the end.
    input->OpenStream();
    RunToEnd(*out);
    EXPECT_TRUE(input->Busy);
    input->CloseStream();
}

// ---- the binding

TEST_F(Mp3Calls, AMissingLibraryIsRefusedWithTheFixedMessage) {
    ::setenv("ZS_LAME_LIBRARY", "/nonexistent/libmp3lame-missing.so.0", 1);
    TComponent owner(nullptr);
    try {
        // A local object lets the constructor's exception reach the handler below. FAIL is reached
        // only if construction succeeds.
        TMP3Out out(&owner);
        FAIL() << "constructed without a library";
    } catch (const EAuException& e) {
        EXPECT_STREQ(e.what(), "lame_enc.dll library could not be loaded.");
    }
    // The failed constructor must have taken the writer off the owner's list again; otherwise the
    // owner would later destroy an object that no longer exists.
    EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST_F(Mp3Calls, ADesignedWindowGetsTheWriterWithoutALibrary) {
    ::setenv("ZS_LAME_LIBRARY", "/nonexistent/libmp3lame-missing.so.0", 1);
    TComponent owner(nullptr);
    // This must come before the writer is created, since its constructor then accepts that the
    // library is missing. The same error appears only when a run is started.
    owner.SetDesigning(true);
    auto* input = new TMemoryInput(&owner, Samples16({1, 2}));
    auto* out = new TMP3Out(&owner);
    out->ConnectInput(input);
    out->SetFileName(ScratchPath("out.mp3"));
    EXPECT_EQ(RunToEnd(*out), (std::vector<std::string>{
                                  "exception:lame_enc.dll library could not be loaded.", "done"}));
    // The library is checked before the input is touched, so there is nothing to close after this
    // failure.
    EXPECT_EQ(input->opens, 0);
}

TEST_F(Mp3Calls, ALibraryLackingAnEntryPointIsRefusedByName) {
    ::setenv("ZS_LAME_LIBRARY", ZS_TEST_STUB_LAME_PARTIAL, 1);
    TComponent owner(nullptr);
    try {
        TMP3Out out(&owner);
        FAIL() << "constructed on an incomplete library";
    } catch (const EAuException& e) {
        // lame_close is missing too, but later in the list.
        EXPECT_EQ(std::string(e.what()), std::string("The MP3 encoder library ") +
                                             ZS_TEST_STUB_LAME_PARTIAL +
                                             " lacks the entry point lame_set_VBR_q, so it "
                                             "cannot be used.");
    }
    // The library had been loaded before the missing name was noticed, so refusing it has to
    // include unloading it.
    EXPECT_FALSE(StubLoaded(ZS_TEST_STUB_LAME_PARTIAL));
}

TEST_F(Mp3Calls, TheLibraryStaysLoadedWhileAnyWriterLives) {
    TComponent owner(nullptr);
    // Unique pointers let the test end each writer at a chosen moment. A writer destroyed this way
    // also leaves the owner's list, so the owner does not destroy it again.
    auto first = std::make_unique<TMP3Out>(&owner);
    auto second = std::make_unique<TMP3Out>(&owner);
    // The writer that came first goes first, which shows that the binding belongs to all living
    // writers and not to the one that loaded it.
    first.reset();
    EXPECT_TRUE(StubLoaded(ZS_TEST_STUB_LAME));
    second.reset();
    EXPECT_FALSE(StubLoaded(ZS_TEST_STUB_LAME));
    // The writers' own record of the binding must be cleared along with the library, or the next
    // writer would call into unloaded code.
    EXPECT_FALSE(LameBound());
    // The next writer loads it again.
    const TMP3Out third(&owner);
    // The third writer is declared after the owner and so is destroyed before it, which releases
    // the library in time for TearDown.
    EXPECT_TRUE(StubLoaded(ZS_TEST_STUB_LAME));
}

} // namespace
