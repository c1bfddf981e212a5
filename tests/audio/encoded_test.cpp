// What the writers on encoder libraries do alike, one table over the formats: tags, refused
// runs, recordings killed mid-run, and the level meter while recording.

#include "AuFlac.h"
#include "AuOpus.h"
#include "AuSoundCard.h"
#include "capture_test_support.h"
#include "encoded_test_support.h"

#include <fstream>
#include <sys/stat.h>

namespace {

using namespace enctest;

// A writer of one format, and how its files are judged.
struct TFormat {
    const char* name; // as the writer's messages name it
    const char* extension;
    std::function<TAuFileOut*(TComponent*, const TRecordingTags&)> make;
    const char* tagSection; // where ffprobe shows the tags
    int decodedRate;        // 0: the input's
    std::vector<std::pair<const char*, std::function<Decoded(const std::string&, int)>>> decoders;
    double killedLossSeconds; // what a killed recording may lack at its end
    std::function<void(const std::string& path, const std::vector<Decoded>& decoded)> killedChecks;
};

const TFormat kFlac{
    "FLAC",
    "flac",
    [](TComponent* owner, const TRecordingTags& tags) -> TAuFileOut* {
        auto* out = new TFlacOut(owner);
        out->SetTags(tags);
        return out;
    },
    "format_tags",
    0,
    {{"ffmpeg", DecodeWithFfmpeg},
     {"flac", [](const std::string& path,
                 int channels) { return ToSamples(DecodeWithFlac(path), channels); }}},
    // Up to its last whole frame (4096 samples at level 5), and what two steps hold.
    2 * 16384 / 2 / 44100.0,
    // The stream information claims no length, and both decoders agree.
    [](const std::string& path, const std::vector<Decoded>& decoded) {
        EXPECT_EQ(ToolOutput({"metaflac", "--show-total-samples", path}), "0\n");
        EXPECT_EQ(RunTool({"flac", "-t", "-s", path}), 0);
        EXPECT_EQ(decoded[0].samples, decoded[1].samples);
    },
};

const TFormat kOpus{
    "Opus",
    "opus",
    [](TComponent* owner, const TRecordingTags& tags) -> TAuFileOut* {
        auto* out = new TOpusOut(owner);
        out->SetTags(tags);
        return out;
    },
    "stream_tags",
    48000,
    {{"ffmpeg", DecodeWithFfmpeg}, {"opusdec", DecodeWithOpusdec}},
    // Pages go out at least once per second of audio.
    1.0,
    [](const std::string&, const std::vector<Decoded>&) {},
};

const TFormat* const kFormats[] = {&kFlac, &kOpus};

TEST(EncodedFile, TagsReadBackInUtf8AndTheTitleDefaultsToTheFileName) {
    const struct {
        TRecordingTags tags;
        std::map<std::string, std::string> expected; // ffprobe's TAG:name=value, absent: ""
    } cases[] = {
        {{"Perché sì", "Artista", "Album ü", "Commento — lungo", "2026-01-02T03:04:05+01:00"},
         {{"TAG:TITLE", "Perché sì"},
          {"TAG:ARTIST", "Artista"},
          {"TAG:ALBUM", "Album ü"},
          {"TAG:COMMENT", "Commento — lungo"},
          {"TAG:DATE", "2026-01-02T03:04:05+01:00"}}},
        {{}, {{"TAG:TITLE", "Registrazione 1"}, {"TAG:ARTIST", ""}, {"TAG:ALBUM", ""}}},
    };
    for (const TFormat* format : kFormats) {
        SCOPED_TRACE(format->name);
        for (const auto& c : cases) {
            TComponent owner(nullptr);
            TAuFileOut* out = format->make(&owner, c.tags);
            const std::string folder = ScratchPath("files");
            std::filesystem::create_directories(folder);
            const std::string path = folder + "/Registrazione 1." + format->extension;
            ASSERT_EQ(
                WriteThrough(*out, Tone(16, 1, 22050, 0.2, {440}), 16, 1, 22050, kWhole, path),
                std::vector<std::string>{"done"});
            auto tags = Probe(path, format->tagSection);
            for (const auto& [key, value] : c.expected) {
                EXPECT_EQ(tags[key], value) << key;
            }
            EXPECT_EQ(tags["TAG:ENCODER"], EncoderName());
            // Date and time of the start: "2026-12-15T18:51:04+01:00".
            EXPECT_EQ(tags["TAG:DATE"].size(), 25U) << tags["TAG:DATE"];
        }
    }
}

TEST(EncodedFile, RefusedRunsNameTheReason) {
    const struct {
        int bits, channels;
        std::string file; // in the scratch folder, unless empty or absolute
        std::string message;
    } cases[] = {
        {24, 2, "x",
         " writer takes 8 or 16 bits per sample and 1 or 2 channels; the input gives "
         "24 bits and 2 channels."},
        {16, 3, "x",
         " writer takes 8 or 16 bits per sample and 1 or 2 channels; the input gives "
         "16 bits and 3 channels."},
        {16, 2, "", "File name is not assigned."},
        {16, 2, "/nonexistent-folder/x", "Cannot create file"},
    };
    const TFormat kMp3{
        "MP3",
        "mp3",
        [](TComponent* owner, const TRecordingTags&) -> TAuFileOut* { return new TMP3Out(owner); },
        "format_tags",
        0,
        {},
        0,
        {},
    };
    for (const TFormat* format : {&kFlac, &kOpus, &kMp3}) {
        SCOPED_TRACE(format->name);
        for (const auto& c : cases) {
            TComponent owner(nullptr);
            auto* input =
                new TMemoryInput(&owner, Tone(16, 2, 44100, 0.1, {440, 440}), c.bits, c.channels);
            TAuFileOut* out = format->make(&owner, {});
            out->ConnectInput(input);
            const std::string file = c.file.empty() ? "" : c.file + "." + format->extension;
            out->SetFileName(file.empty() || file[0] == '/' ? file : ScratchPath(file));
            const auto events = RunToEnd(*out);
            ASSERT_EQ(events.size(), 2U);
            const std::string message =
                c.message[0] == ' ' ? "The " + std::string(format->name) + c.message : c.message;
            EXPECT_EQ(events[0].rfind("exception:" + message, 0), 0U) << events[0];
            EXPECT_FALSE(input->Busy);
        }
    }
}

// A tag the file cannot carry ends the run before its file is opened: a file of that name keeps
// its bytes and its inode.
TEST(EncodedFile, ATagItCannotCarryLeavesTheFileUntouched) {
    const struct {
        const char* name;
        std::function<TAuFileOut*(TComponent*)> make;
        std::string message;
    } cases[] = {
        {"flac",
         [](TComponent* owner) {
             return kFlac.make(
                 owner,
                 {.Title = "Perch\xe9", .Artist = "", .Album = "", .Comment = "", .Date = ""});
         },
         "The FLAC tag title is not UTF-8 text"},
        {"opus",
         [](TComponent* owner) {
             return kOpus.make(
                 owner, {.Title = "", .Artist = "", .Album = "\xff", .Comment = "", .Date = ""});
         },
         "The Opus tag album is not UTF-8 text"},
        {"mp3",
         [](TComponent* owner) {
             auto* out = new TMP3Out(owner);
             out->SetId3TagTitle(std::string(Id3v2TextBytes + 1, 't'));
             return out;
         },
         "The MP3 tag title is too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = ScratchPath(std::string("kept.") + c.name);
        std::ofstream(file) << "what was there before";
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        TComponent owner(nullptr);
        auto* input = new TMemoryInput(&owner, Tone(16, 2, 44100, 0.1, {440, 440}), 16, 2);
        TAuFileOut* out = c.make(&owner);
        out->ConnectInput(input);
        out->SetFileName(file);
        const auto events = RunToEnd(*out);
        ASSERT_EQ(events.size(), 2U);
        EXPECT_EQ(events[0].rfind("exception:" + c.message, 0), 0U) << events[0];
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(ReadText(file), "what was there before");
    }
}

// A killed recording decodes with all but what the format may hold back at its end.
TEST(EncodedCrashSafety, KilledRecordingKeepsAllButItsEnd) {
    for (const TFormat* format : kFormats) {
        for (const int channels : {1, 2}) {
            SCOPED_TRACE(std::string(format->name) + "/" + std::to_string(channels));
            const std::string path =
                ScratchPath(std::to_string(channels) + "." + format->extension);
            const std::int64_t handed =
                RecordAndKill(path, channels, 3.0,
                              [format](TComponent* owner) { return format->make(owner, {}); });
            const int rate = format->decodedRate != 0 ? format->decodedRate : 44100;
            std::vector<Decoded> decoded;
            for (const auto& [decoder, decode] : format->decoders) {
                SCOPED_TRACE(decoder);
                decoded.push_back(decode(path, channels));
                EXPECT_GE(static_cast<double>(decoded.back().Frames()) / rate,
                          static_cast<double>(handed) / 44100 - format->killedLossSeconds);
                EXPECT_NEAR(ToneHertz(decoded.back(), 0, rate), 1000, 10);
            }
            format->killedChecks(path, decoded);
        }
    }
}

// A write that fails (a full disk, a file-size limit) ends the run with the failure reported and
// a file that decoders read, up to the error, without complaint.
TEST(EncodedFailure, WriteErrorLeavesAWholeFile) {
    constexpr rlim_t limit = 30001;
    const std::vector<std::uint8_t> input = Tone(16, 2, 44100, 4.0, {1000, 1500});
    const std::map<std::string, std::function<void(const std::string&, const Decoded&)>> checks{
        {"FLAC",
         [&input](const std::string& path, const Decoded& decoded) {
             EXPECT_EQ(RunTool({"flac", "-t", "-s", path}), 0);
             EXPECT_EQ(
                 std::memcmp(decoded.samples.data(), input.data(), decoded.samples.size() * 2), 0);
             EXPECT_EQ(ToolOutput({"metaflac", "--show-total-samples", path}),
                       std::to_string(decoded.Frames()) + "\n");
             // Set, so that the test above checked it against the sound.
             EXPECT_NE(ToolOutput({"metaflac", "--show-md5sum", path}),
                       std::string(32, '0') + "\n");
         }},
        {"Opus",
         [](const std::string& path, const Decoded&) {
             std::string report;
             EXPECT_EQ(RunTool({"opusinfo", path}, &report), 0) << report;
             EXPECT_EQ(report.find("ERROR"), std::string::npos) << report;
         }},
    };
    for (const TFormat* format : kFormats) {
        SCOPED_TRACE(format->name);
        const std::string path = ScratchPath(std::string("cut.") + format->extension);
        TComponent owner(nullptr);
        TAuFileOut* out = format->make(&owner, {});
        std::vector<std::string> events;
        {
            const TFileSizeLimit sizeLimit(limit);
            events = WriteThrough(*out, input, 16, 2, 44100, 4096, path);
        }
        ASSERT_EQ(events.size(), 2U);
        EXPECT_NE(events[0].find("File too large"), std::string::npos) << events[0];
        EXPECT_LE(std::filesystem::file_size(path), limit);
        const int rate = format->decodedRate != 0 ? format->decodedRate : 44100;
        for (const auto& [decoder, decode] : format->decoders) {
            SCOPED_TRACE(decoder);
            const Decoded decoded = decode(path, 2);
            EXPECT_GT(decoded.Frames(), rate / 4);
            EXPECT_NEAR(ToneHertz(decoded, 0, rate), 1000, 10);
            checks.at(format->name)(path, decoded);
        }
    }
}

// A recording stopped before any sound came, or after a few samples, still makes a file that
// the decoders take: only the headers and what the encoder ends a stream with.
TEST(EncodedFile, NoSoundOrAlmostNoneMakesAReadableFile) {
    const std::pair<const char*, std::function<TAuFileOut*(TComponent*)>> writers[] = {
        {"flac", [](TComponent* owner) { return new TFlacOut(owner); }},
        {"opus", [](TComponent* owner) { return new TOpusOut(owner); }},
        {"mp3", [](TComponent* owner) { return new TMP3Out(owner); }},
    };
    for (const auto& [extension, make] : writers) {
        for (const int rate : {22050, 44100}) {
            for (const int frames : {0, 1, 311, 1152, 4096}) {
                SCOPED_TRACE(std::string(extension) + " " + std::to_string(rate) + " Hz, " +
                             std::to_string(frames) + " frames");
                const std::string path = ScratchPath(std::string("short.") + extension);
                TComponent owner(nullptr);
                TAuFileOut* out = make(&owner);
                ASSERT_EQ(WriteThrough(*out, Tone(16, 2, rate, double(frames) / rate, {440, 660}),
                                       16, 2, rate, kWhole, path),
                          std::vector<std::string>{"done"});
                EXPECT_EQ(RunTool({"ffprobe", "-v", "error", path}), 0);
                EXPECT_EQ(Probe(path, "stream=channels")["channels"], "2");
            }
        }
    }
}

// The level meter reads the input while the writer records it, and the file holds the input's
// tone.
TEST(EncodedRecording, LevelFollowsTheSoundCardInput) {
    const struct {
        const TFormat* format;
        int channels, rate;
        double hertzTolerance;
    } cases[] = {{&kFlac, 2, 44100, 5}, {&kOpus, 1, 22050, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format->name);
        ScopedVirtualCapture devices("tone:freq=1000,amp=0.5,speed=10");
        TComponent owner(nullptr);
        auto* in = new TAudioIn(&owner);
        in->SetBaseChannel(0);
        SetFormat(*in, 16, c.channels, c.rate, 2);
        TAuFileOut* out = c.format->make(&owner, {});
        out->ConnectInput(in);
        const std::string path = ScratchPath(std::string("meter.") + c.format->extension);
        out->SetFileName(path);
        std::vector<std::string> events;
        out->OnDone = [&events](TComponent*) { events.push_back("done"); };
        out->Run();
        EXPECT_TRUE(PumpUntil([&] { return in->Level().PeakDb(0) > -7; }))
            << "no level while recording";
        EXPECT_TRUE(PumpUntil([&] { return !events.empty(); }));
        EXPECT_NEAR(in->Level().PeakDb(c.channels - 1), -6.0, 0.5);
        const Decoded d = DecodeWithFfmpeg(path, c.channels);
        // The input hands out whole device buffers: the last one may run past the two seconds.
        // Opus may move the end by one 20 ms frame at 48 kHz.
        const int rate = c.format->decodedRate != 0 ? c.format->decodedRate : c.rate;
        const double slack = c.format->decodedRate != 0 ? 960 : 0;
        const double lastBuffer = 16384.0 / (2 * c.channels) / c.rate;
        EXPECT_GE(static_cast<double>(d.Frames()), 2.0 * rate - slack);
        EXPECT_LE(static_cast<double>(d.Frames()), (2.0 + lastBuffer) * rate + slack);
        EXPECT_NEAR(ToneHertz(d, c.channels - 1, rate), 1000, c.hertzTolerance);
    }
}

} // namespace
