// Appending to existing files, and every refusal, which must leave the file as it was.

#include "wav_test_support.h"

namespace {

using namespace wavtest;

const std::string cannotAppend = "Cannot append data to this .wav file.";
const std::string differentFormat = "Cannot append data in different audio format.";
const std::string eightBit = "Cannot encode 8 bit sound into ADPCM.";

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) {
        b.insert(b.end(), p.begin(), p.end());
    }
    return b;
}

TEST(WavAppend, PcmSizesCoverEverySampleByte) {
    struct Case {
        int bits;
        int channels;
    };
    const std::string dir = TestDir();
    for (const Case c : {Case{16, 2}, Case{8, 1}}) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits");
        const auto part = [&](int frames, long first) {
            return c.bits == 16 ? Tone16(frames, c.channels, 44100, first)
                                : Count8(frames, c.channels);
        };
        const Bytes one = part(3001, 0);
        const Bytes two = part(2500, 3001);
        const std::string path = dir + "/a.wav";
        WriteWave(path, one, {.bits = c.bits, .channels = c.channels});
        TComponent owner(nullptr);
        auto* input = new TMemoryInput(&owner, two, c.bits, c.channels);
        auto* out = new TWaveOut(&owner);
        out->SetFileMode(foAppend);
        out->SetWavType(wtDVIADPCM); // the file decides
        out->SetFileName(path);
        out->ConnectInput(input);
        EXPECT_EQ(RunToEnd(*out).exceptions, 0);
        EXPECT_EQ(out->WavType(), wtPCM);
        EXPECT_EQ(out->BlockSize(), c.bits / 8 * c.channels);
        const Bytes f = ReadFile(path);
        const Bytes all = Concat({one, two});
        // Odd-length data (8-bit mono here) end in a pad byte that only RIFF counts.
        const std::size_t pad = all.size() % 2;
        ASSERT_EQ(f.size(), 44 + all.size() + pad);
        EXPECT_EQ(Bytes(f.begin() + 44, f.begin() + 44 + all.size()), all);
        EXPECT_EQ(Le32(f, 40), all.size());
        EXPECT_EQ(Le32(f, 4), f.size() - 8);
        EXPECT_EQ(Decode(TDecoder::Ffmpeg, path, c.bits), all);
        EXPECT_EQ(Decode(TDecoder::Sox, path, c.bits), all);
    }
}

// A file from elsewhere: bytes before RIFF, ids in upper case, chunks between, an odd-length
// chunk with its pad byte, and odd-length 8-bit data ending in a pad byte.
TEST(WavAppend, ForeignLayoutsGetTheirOwnFieldsFixed) {
    const Bytes samples = Count8(7, 1);
    Bytes file = Concat(
        {Bytes(10, 'j'), Riff({Chunk("LIST", Bytes(5, 'l')),
                               Chunk("FMT ", FmtBody(1, 1, 22050, 1, 8)), Chunk("DATA", samples)},
                              "RIFF", "WAVE")});
    const std::int64_t dataStart = 10 + 12 + 14 + 24 + 8;
    ASSERT_EQ(file.size(), dataStart + 8u); // 7 samples and the pad byte
    const std::string path = TestDir() + "/f.wav";
    WriteFile(path, file);
    const Bytes more = Count8(5, 1);
    EXPECT_EQ(WriteWave(path, more, {.bits = 8, .channels = 1, .rate = 22050, .mode = foAppend})
                  .exceptions,
              0);
    const Bytes f = ReadFile(path);
    // Only the two length fields change.
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 14), Bytes(file.begin(), file.begin() + 14));
    EXPECT_EQ(Bytes(f.begin() + 18, f.begin() + dataStart - 4),
              Bytes(file.begin() + 18, file.begin() + dataStart - 4));
    EXPECT_EQ(Bytes(f.begin() + dataStart, f.end()),
              Concat({samples, more})); // the pad byte is gone
    EXPECT_EQ(Le32(f, dataStart - 4), 12u);
    EXPECT_EQ(Le32(f, 14), f.size() - 18); // the RIFF length field that follows "RIFF"
}

// A header that states less than the file holds (a recording cut off before its sizes were
// fixed) is followed by samples, not by a chunk: the new samples go at the physical end.
TEST(WavAppend, UnderstatedDataRunToTheEnd) {
    const Bytes samples = Tone16(1000, 2);
    Bytes file = Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 4, 16)), Chunk("data", samples)});
    file[40] = 0x10; // states 16 bytes, holds 4000
    file[41] = 0;
    const std::string path = TestDir() + "/u.wav";
    WriteFile(path, file);
    const Bytes more = Tone16(500, 2, 44100, 1000);
    EXPECT_EQ(WriteWave(path, more, {.mode = foAppend}).exceptions, 0);
    const Bytes f = ReadFile(path);
    EXPECT_EQ(Le32(f, 40), 6000u);
    EXPECT_EQ(Bytes(f.begin() + 44, f.end()), Concat({samples, more}));
}

// The sound goes on exactly where the file's stopped: the padding of its last block is no part
// of the file's sound, so that block is encoded again together with the new sound.
// A last block whose header carries a step index past the table's end (a damaged file) is
// taken up at the highest index, as a decoder reads it, not used to index past the table.
TEST(WavAppend, AdpcmLastBlockWithAnOutOfRangeStepIndex) {
    const std::string path = TestDir() + "/damaged.wav";
    TComponent owner(nullptr);
    auto* out = new TWaveOut(&owner);
    out->SetWavType(wtDVIADPCM);
    out->SetBlockSize(256);
    out->SetFileName(path);
    out->ConnectInput(new TMemoryInput(&owner, Tone16(2000, 2)));
    ASSERT_EQ(RunToEnd(*out).exceptions, 0);
    Bytes damaged = ReadFile(path);
    const std::size_t partial = 60 + 8 * 256;
    damaged[partial + 2] = 99;
    damaged[partial + 6] = 255;
    WriteFile(path, damaged);
    out->SetFileMode(foAppend);
    out->ConnectInput(new TMemoryInput(&owner, Tone16(1500, 2, 44100, 2000)));
    EXPECT_EQ(RunToEnd(*out).exceptions, 0);
    const Bytes f = ReadFile(path);
    EXPECT_EQ(Le32(f, 48), 3500u);
    EXPECT_EQ(f[partial + 2], 88);
    EXPECT_EQ(f[partial + 6], 88);
}

TEST(WavAppend, AdpcmGoesOnAfterTheLastSampleNotAfterThePadding) {
    const std::string path = TestDir() + "/a.wav";
    TComponent owner(nullptr);
    const Bytes one = Tone16(2000, 2);
    const Bytes two = Tone16(1500, 2, 44100, 2000);
    auto* first = new TMemoryInput(&owner, one);
    auto* second = new TMemoryInput(&owner, two);
    auto* out = new TWaveOut(&owner);
    out->SetWavType(wtDVIADPCM);
    out->SetBlockSize(256); // 249 frames per block: 8 blocks and 8 frames, then 3500 in all
    out->SetFileName(path);
    out->ConnectInput(first);
    EXPECT_EQ(RunToEnd(*out).exceptions, 0);
    const Bytes before = ReadFile(path);
    ASSERT_EQ(before.size(), 60u + 9 * 256);
    EXPECT_EQ(Le32(before, 48), 2000u);
    out->SetBlockSize(1024);
    out->SetWavType(wtPCM);
    out->SetFileMode(foAppend);
    out->ConnectInput(second);
    EXPECT_EQ(RunToEnd(*out).exceptions, 0);
    EXPECT_EQ(out->WavType(), wtDVIADPCM);
    EXPECT_EQ(out->BlockSize(), 256);
    const Bytes f = ReadFile(path);
    ASSERT_EQ(f.size(), 60u + 15 * 256);
    EXPECT_EQ(Le32(f, 56), 15u * 256);
    EXPECT_EQ(Le32(f, 48), 3500u);
    EXPECT_EQ(Le32(f, 4), f.size() - 8);
    // The partial block starts as it did: its first frame and step indices are the file's.
    const std::size_t partial = 60 + 8 * 256;
    EXPECT_EQ(Bytes(f.begin() + partial, f.begin() + partial + 8),
              Bytes(before.begin() + partial, before.begin() + partial + 8));
    for (TDecoder d : {TDecoder::Ffmpeg, TDecoder::Sox}) {
        const Bytes decoded = Decode(d, path);
        ASSERT_GE(decoded.size(), 3500u * 4) << Name(d);
        EXPECT_GT(SnrDb(Concat({one, two}), Bytes(decoded.begin(), decoded.begin() + 3500 * 4)), 25)
            << Name(d);
        // Around the join: no padding between the two sounds.
        EXPECT_GT(SnrDb(Bytes(two.begin(), two.begin() + 200 * 4),
                        Bytes(decoded.begin() + 2000 * 4, decoded.begin() + 2200 * 4)),
                  25)
            << Name(d);
    }
}

TEST(WavAppend, MissingOrEmptyFileStartsANewOne) {
    const std::string dir = TestDir();
    WriteFile(dir + "/empty.wav", {});
    const Bytes pcm = Tone16(700, 2);
    for (const std::string name : {"/missing.wav", "/empty.wav"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(WriteWave(dir + name, pcm, {.mode = foAppend}).exceptions, 0);
        const Bytes f = ReadFile(dir + name);
        ASSERT_EQ(f.size(), 44 + pcm.size());
        EXPECT_EQ(Le32(f, 40), pcm.size());
    }
}

struct RefusalCase {
    const char* name;
    Bytes file;
    TWriteOptions input;
    std::string message;
};

std::vector<RefusalCase> RefusalCases() {
    const Bytes pcmFmt = Chunk("fmt ", FmtBody(1, 2, 44100, 4, 16));
    const Bytes adpcmFmt = Chunk("fmt ", FmtBody(17, 2, 44100, 256, 4, 249));
    const Bytes fact = Chunk("fact", Le32Body(249));
    const Bytes pcmData = Chunk("data", Tone16(100, 2));
    const Bytes block = Chunk("data", Bytes(256, 0x21));
    Bytes longList = Chunk("LIST", Bytes(4, 0));
    longList[5] = 0x70; // claims far more than the file holds
    const TWriteOptions stereo16{.mode = foAppend};
    auto with = [&](TWriteOptions o, auto change) {
        change(o);
        return o;
    };
    return {
        {"float format", Riff({Chunk("fmt ", FmtBody(3, 2, 44100, 8, 32)), pcmData}), stereo16,
         cannotAppend},
        {"not a wave file", Bytes(200, 'z'), stereo16, cannotAppend},
        // What differs is named.
        {"pcm at another rate", Riff({pcmFmt, pcmData}),
         with(stereo16, [](auto& o) { o.rate = 22050; }),
         differentFormat + " The file is 44100 Hz stereo, the recording would be 22050 Hz stereo."},
        {"pcm in 8 bits", Riff({pcmFmt, pcmData}), with(stereo16, [](auto& o) { o.bits = 8; }),
         differentFormat + " The file is 44100 Hz 16-bit stereo, the recording would be 44100 "
                           "Hz 8-bit stereo."},
        {"pcm in mono", Riff({pcmFmt, pcmData}), with(stereo16, [](auto& o) { o.channels = 1; }),
         differentFormat + " The file is 44100 Hz stereo, the recording would be 44100 Hz mono."},
        {"adpcm from 8 bits", Riff({adpcmFmt, fact, block}),
         with(stereo16, [](auto& o) { o.bits = 8; }), eightBit},
        {"adpcm in mono", Riff({adpcmFmt, fact, block}),
         with(stereo16, [](auto& o) { o.channels = 1; }),
         differentFormat + " The file is 44100 Hz stereo, the recording would be 44100 Hz mono."},
        {"adpcm without fact", Riff({adpcmFmt, block}), stereo16, cannotAppend},
        {"adpcm stereo block of 12",
         Riff({Chunk("fmt ", FmtBody(17, 2, 44100, 12, 4, 5)), fact, Chunk("data", Bytes(12, 0))}),
         stereo16, cannotAppend},
        {"adpcm with another block sample count",
         Riff({Chunk("fmt ", FmtBody(17, 2, 44100, 256, 4, 300)), fact, block}), stereo16,
         cannotAppend},
        {"adpcm ending inside a block", Concat({Riff({adpcmFmt, fact, block}), Bytes(100, 0x21)}),
         stereo16, cannotAppend},
        {"pcm ending inside a frame", Concat({Riff({pcmFmt, pcmData}), Bytes(3, 1)}), stereo16,
         cannotAppend},
        {"chunk after the data", Riff({pcmFmt, pcmData, Chunk("LIST", Bytes(20, 'i'))}), stereo16,
         cannotAppend},
        {"chunk past the end", Riff({pcmFmt, longList, pcmData}), stereo16, cannotAppend},
    };
}

TEST(WavAppend, RefusalsLeaveTheFileAsItWas) {
    const std::string dir = TestDir();
    for (const RefusalCase& c : RefusalCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/r.wav";
        WriteFile(path, c.file);
        const TRunReport report = WriteWave(path, Tone16(300, c.input.channels), c.input);
        EXPECT_EQ(report.exceptions, 1);
        EXPECT_EQ(report.message, c.message);
        EXPECT_TRUE(report.exceptionBeforeDone);
        EXPECT_EQ(ReadFile(path), c.file);
    }
}

// Refusals of a new file come before an existing file of that name is emptied.
TEST(WavAppend, NewFileRefusalsKeepAnExistingFile) {
    struct Case {
        const char* name;
        TWriteOptions options;
        std::string message;
    };
    const Case cases[] = {
        {"8 bits", {.type = wtDVIADPCM, .bits = 8}, eightBit},
        {"stereo block of 12",
         {.type = wtDVIADPCM, .blockSize = 12},
         "The ADPCM block size 12 does not fit stereo sound: use a multiple of 8."},
        // Its sample count per block would not fit the header's 16-bit field.
        {"mono block of 32772",
         {.type = wtDVIADPCM, .blockSize = 32772, .channels = 1},
         "The ADPCM block size 32772 is too large for mono sound: use at most 32768."},
        {"three channels",
         {.type = wtDVIADPCM, .channels = 3},
         "Cannot encode 3-channel sound into ADPCM: only mono and stereo can be encoded."},
        {"no file name", {}, "File name is not assigned."},
    };
    const std::string dir = TestDir();
    const Bytes precious =
        Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 4, 16)), Chunk("data", Tone16(50, 2))});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/keep.wav";
        WriteFile(path, precious);
        const TRunReport report = WriteWave(c.message == "File name is not assigned." ? "" : path,
                                            Tone16(300, 2), c.options);
        EXPECT_EQ(report.message, c.message);
        EXPECT_EQ(ReadFile(path), precious);
    }
}

} // namespace
