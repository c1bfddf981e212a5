// Headers of new files, the property setters and the scan of existing headers.

#include "wav_test_support.h"

#include <gmock/gmock.h>

namespace {

using namespace wavtest;

Bytes Hex(const char* text) {
    Bytes b;
    for (const char* p = text; *p != '\0';) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        b.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return b;
}

// The header on disk right after PrepareOutput, for an input that announces `announced` bytes.
Bytes HeaderAfterPrepare(TWavType type, std::int32_t announced, int channels, std::size_t bytes) {
    const std::string path = TestDir() + "/h.wav";
    TComponent owner(nullptr);
    auto* input = new TAnnouncingInput(&owner, {}, announced, 16, channels);
    auto* out = new TWaveOut(&owner);
    out->SetWavType(type);
    out->SetFileName(path);
    out->ConnectInput(input);
    out->PrepareOutput();
    Bytes head = ReadFile(path);
    out->FinishOutput();
    head.resize(bytes);
    return head;
}

const char* const pcmExample =
    "52 49 46 46 64 7F E4 01 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 02 "
    "00 44 AC 00 00 10 B1 02 00 04 00 10 00 64 61 74 61 40 7F E4 01";
const char* const adpcmExample =
    "52 49 46 46 34 CE 7A 00 57 41 56 45 66 6D 74 20 14 00 00 00 11 00 02 00 44 AC 00 00 00 AE 00 "
    "00 00 02 04 00 02 00 F9 01 66 61 63 74 04 00 00 00 D0 1F 79 00 64 61 74 61 00 CE 7A 00";

// The example with its size fields (RIFF length, sample count, data length) saying "no data".
Bytes WithoutData(Bytes header) {
    const std::size_t fields[] = {4, header.size() - 4, 48};
    for (const std::size_t at : fields) {
        if (at + 4 <= header.size()) {
            const std::uint32_t empty = at == 4 ? static_cast<std::uint32_t>(header.size() - 8) : 0;
            for (int i = 0; i < 4; ++i) {
                header[at + i] = static_cast<std::uint8_t>(empty >> (8 * i));
            }
        }
    }
    return header;
}

// The headers are built as in the worked examples; on disk, until data follow, they count none
// (a run killed before its first block must not claim the announced 180 s).
TEST(WavHeader, PcmHeaderIsTheWorkedExample) {
    const auto built = BuildPcmHeader(2, 44100, 16, 31752000);
    EXPECT_EQ(Bytes(built.begin(), built.end()), Hex(pcmExample));
    EXPECT_EQ(HeaderAfterPrepare(wtPCM, 31752000, 2, 44), WithoutData(Hex(pcmExample)));
}

TEST(WavHeader, AdpcmHeaderIsTheWorkedExample) {
    const auto built = BuildAdpcmHeader(2, 44100, 16, 512, 31752000);
    EXPECT_EQ(Bytes(built.begin(), built.end()), Hex(adpcmExample));
    EXPECT_EQ(HeaderAfterPrepare(wtDVIADPCM, 31752000, 2, 60), WithoutData(Hex(adpcmExample)));
    const Bytes mono = HeaderAfterPrepare(wtDVIADPCM, 31752000, 1, 60);
    EXPECT_EQ(Le16(mono, 38), 1017);
    EXPECT_EQ(Le32(mono, 28), 22016u);
}

// From the first write on, the header never counts more than the file holds, in every crash
// safety mode: right after the header, and right after the first block.
TEST(WavHeader, NeverCountsMoreThanIsOnDisk) {
    const std::string path = TestDir() + "/first.wav";
    for (const TWavType type : {wtPCM, wtDVIADPCM}) {
        for (const TCrashSafety safety :
             {TCrashSafety::Off, TCrashSafety::Headers, TCrashSafety::Synced}) {
            SCOPED_TRACE(std::to_string(type) + " safety " + std::to_string(int(safety)));
            TComponent owner(nullptr);
            // 600 s announced, as the recorder window's longest recording.
            auto* input = new TAnnouncingInput(&owner, Tone16(44100, 2), 600 * 176400);
            auto* out = new TWaveOut(&owner);
            out->SetWavType(type);
            out->SetCrashSafety(safety);
            out->SetFileName(path);
            out->ConnectInput(input);
            out->PrepareOutput();
            out->CanOutput = true;
            for (int step = 0; step < 2; ++step) {
                const Bytes f = ReadFile(path);
                const std::size_t headerBytes = type == wtPCM ? 44 : 60;
                ASSERT_GE(f.size(), headerBytes);
                EXPECT_LE(Le32(f, 4), f.size() - 8) << "step " << step;
                EXPECT_LE(Le32(f, headerBytes - 4), f.size() - headerBytes) << "step " << step;
                if (type == wtDVIADPCM) {
                    EXPECT_LE(Le32(f, 48), (f.size() - 60) / 512 * 505) << "step " << step;
                }
                out->OutputBlock(false);
            }
            out->CanOutput = false;
            out->FinishOutput();
        }
    }
}

// An input that cannot tell its length: the header counts no data at first, and the end of the
// run puts in the true sizes.
TEST(WavHeader, UnknownSizeIsFixedAtTheEnd) {
    EXPECT_EQ(Le32(HeaderAfterPrepare(wtPCM, -1, 2, 44), 4), 36u);
    EXPECT_EQ(Le32(HeaderAfterPrepare(wtPCM, -1, 2, 44), 40), 0u);
    const Bytes adpcm = HeaderAfterPrepare(wtDVIADPCM, -1, 2, 60);
    EXPECT_EQ(Le32(adpcm, 4), 52u);
    EXPECT_EQ(Le32(adpcm, 48), 0u);
    EXPECT_EQ(Le32(adpcm, 56), 0u);

    const std::string dir = TestDir();
    const Bytes pcm = Tone16(3000, 2);
    WriteWave(dir + "/p.wav", pcm, {.unknownSize = true});
    const Bytes p = ReadFile(dir + "/p.wav");
    EXPECT_EQ(Le32(p, 4), p.size() - 8);
    EXPECT_EQ(Le32(p, 40), pcm.size());
    WriteWave(dir + "/a.wav", pcm, {.type = wtDVIADPCM, .blockSize = 256, .unknownSize = true});
    const Bytes a = ReadFile(dir + "/a.wav");
    const std::uint32_t blocks = (3000 + 248) / 249; // 249 frames per 256-byte stereo block
    EXPECT_EQ(a.size(), 60 + blocks * 256);
    EXPECT_EQ(Le32(a, 4), a.size() - 8);
    EXPECT_EQ(Le32(a, 56), blocks * 256);
    EXPECT_EQ(Le32(a, 48), 3000u); // the sound, not the padding of the last block
}

// The sizes at the end match the file whatever the input announced; when the data come out at
// the announced length, the announced header stays, with its exact sample count.
TEST(WavHeader, SizesMatchTheFileWhateverWasAnnounced) {
    struct Case {
        TWavType type;
        int frames;
        std::int32_t announcedFrames;
        std::uint32_t fact; // IMA ADPCM, 249 frames per 256-byte stereo block
    };
    const Case cases[] = {
        {wtPCM, 3000, 3000, 0},
        {wtPCM, 3000, 44100, 0},        // stopped early
        {wtPCM, 3000, 1000, 0},         // ran past the plan
        {wtDVIADPCM, 3120, 3120, 3120}, // 12.53 blocks announced as 13, 13 written
        // 12.05 blocks announced as 12, 13 written: the count is the sound's, not the blocks'.
        {wtDVIADPCM, 3000, 3000, 3000},
        {wtDVIADPCM, 3000, 44100, 3000},
        {wtDVIADPCM, 3000, 1000, 3000},
    };
    const std::string dir = TestDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " announced " + std::to_string(c.announcedFrames));
        const std::string path = dir + "/s.wav";
        TComponent owner(nullptr);
        auto* input = new TAnnouncingInput(&owner, Tone16(c.frames, 2), c.announcedFrames * 4);
        auto* out = new TWaveOut(&owner);
        out->SetWavType(c.type);
        out->SetBlockSize(256);
        out->SetFileName(path);
        out->ConnectInput(input);
        EXPECT_EQ(RunToEnd(*out).exceptions, 0);
        const Bytes f = ReadFile(path);
        EXPECT_EQ(Le32(f, 4), f.size() - 8);
        if (c.type == wtPCM) {
            EXPECT_EQ(f.size(), 44u + c.frames * 4);
            EXPECT_EQ(Le32(f, 40), f.size() - 44);
        } else {
            EXPECT_EQ(f.size(), 60u + 13 * 256);
            EXPECT_EQ(Le32(f, 56), 13u * 256);
            EXPECT_EQ(Le32(f, 48), c.fact);
        }
    }
}

TEST(WavHeader, SettersTakeOnlyWhatCanBeWritten) {
    TComponent owner(nullptr);
    auto* out = new TWaveOut(&owner);
    EXPECT_EQ(out->WavType(), wtPCM);
    EXPECT_EQ(out->BlockSize(), 512);
    for (TWavType t : {wtMSADPCM, wtACM, wtUnsupported}) {
        out->SetWavType(t);
        EXPECT_EQ(out->WavType(), wtPCM);
    }
    out->SetWavType(wtDVIADPCM);
    EXPECT_EQ(out->WavType(), wtDVIADPCM);
    for (std::uint16_t b : {0, 510, 2, 1023}) {
        out->SetBlockSize(b);
        EXPECT_EQ(out->BlockSize(), 512);
    }
    out->SetBlockSize(1024);
    EXPECT_EQ(out->BlockSize(), 1024);
    out->Busy = true;
    out->SetWavType(wtPCM);
    out->SetBlockSize(256);
    EXPECT_EQ(out->WavType(), wtDVIADPCM);
    EXPECT_EQ(out->BlockSize(), 1024);
    out->Busy = false;
    out->SetFileMode(foAppend);
    EXPECT_EQ(out->FileMode(), foAppend);
}

// ---- The scan of existing headers

struct ScanCase {
    const char* name;
    Bytes file;
    TWavType expected;
    std::int64_t dataStart = 0;
};

Bytes PcmFmt() {
    return Chunk("fmt ", FmtBody(1, 2, 44100, 4, 16));
}
Bytes AdpcmFmt() {
    return Chunk("fmt ", FmtBody(17, 2, 44100, 512, 4, 505));
}
Bytes Data(std::size_t n = 8) {
    return Chunk("data", Bytes(n, 0x11));
}
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) {
        b.insert(b.end(), p.begin(), p.end());
    }
    return b;
}

std::vector<ScanCase> ScanCases() {
    Bytes shortFmt = PcmFmt();
    shortFmt.resize(8 + 14);
    shortFmt[4] = 14;
    Bytes shortAdpcmFmt = Chunk("fmt ", FmtBody(17, 2, 44100, 512, 4));
    const Bytes whole = Riff({PcmFmt(), Data()});
    Bytes pastEnd = Chunk("LIST", Bytes(4, 0));
    pastEnd[4] = 0xF0; // claims far more than the file holds
    return {
        {"plain pcm", Riff({PcmFmt(), Data()}), wtPCM, 44},
        {"ima adpcm with fact", Riff({AdpcmFmt(), Chunk("fact", Le32Body(9)), Data()}), wtDVIADPCM,
         60},
        {"ids in other case",
         Riff({Chunk("FMT ", FmtBody(1, 2, 44100, 4, 16)), Chunk("DATA", Bytes(8, 1))}, "riff",
              "wave"),
         wtPCM, 44},
        {"junk before RIFF", Concat({Bytes(100, 'x'), Riff({PcmFmt(), Data()})}), wtPCM, 144},
        {"chunks between",
         Riff({Chunk("LIST", Bytes(30, 2)), PcmFmt(), Chunk("junk", Bytes(4, 3)), Data()}), wtPCM,
         44 + 38 + 12},
        {"odd chunk with its pad byte", Riff({PcmFmt(), Chunk("note", Bytes(5, 'n')), Data()}),
         wtPCM, 44 + 14},
        {"float tag", Riff({Chunk("fmt ", FmtBody(3, 2, 44100, 8, 32)), Data()}), wtUnsupported},
        {"adpcm without fact", Riff({AdpcmFmt(), Data()}), wtUnsupported},
        {"fmt body too short", Riff({shortFmt, Data()}), wtUnsupported},
        {"adpcm fmt body without extra", Riff({shortAdpcmFmt, Chunk("fact", Le32Body(9)), Data()}),
         wtUnsupported},
        {"chunk past the end", Riff({PcmFmt(), pastEnd, Data()}), wtUnsupported},
        {"data beyond 8192 bytes", Riff({PcmFmt(), Chunk("LIST", Bytes(8200, 0)), Data()}),
         wtUnsupported},
        {"no data chunk", Riff({PcmFmt()}), wtUnsupported},
        {"not a wave file", Bytes(300, 'a'), wtUnsupported},
        {"empty", Bytes{}, wtUnsupported},
        {"cut inside the header", Bytes(whole.begin(), whole.begin() + 30), wtUnsupported},
    };
}

TEST(WavHeader, ScanFindsUsableHeadersOnly) {
    for (const ScanCase& c : ScanCases()) {
        SCOPED_TRACE(c.name);
        const TWaveHeaderInfo info =
            ScanWaveHeader(c.file, static_cast<std::int64_t>(c.file.size()));
        EXPECT_EQ(info.WavType, c.expected);
        if (c.expected != wtUnsupported) {
            EXPECT_EQ(info.DataStartOffset, c.dataStart);
            EXPECT_EQ(info.DataSizeOffset, c.dataStart - 4);
            EXPECT_EQ(info.Channels, 2);
            EXPECT_EQ(info.SampleRate, 44100u);
        }
    }
}

// A new header, read back as an existing file would be, says what its builder says it does:
// the writer and the size fixing rely on the builder's offsets, the append path on the scan's.
TEST(WavHeader, NewHeaderReadsBackAsItsOwnDescription) {
    struct Case {
        TWavType type;
        int channels;
        std::int32_t announced;
    };
    for (const Case c : {Case{wtPCM, 2, 31752000}, Case{wtPCM, 1, -1},
                         Case{wtDVIADPCM, 2, 31752000}, Case{wtDVIADPCM, 1, -1}}) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.channels));
        const TNewWaveHeader built = NewWaveHeader(c.type, c.channels, 44100, 16, 512, c.announced);
        const TWaveHeaderInfo read =
            ScanWaveHeader(built.Bytes, static_cast<std::int64_t>(built.Bytes.size()));
        EXPECT_EQ(read.WavType, built.Info.WavType);
        EXPECT_EQ(read.RiffSizeOffset, built.Info.RiffSizeOffset);
        EXPECT_EQ(read.Channels, built.Info.Channels);
        EXPECT_EQ(read.SampleRate, built.Info.SampleRate);
        EXPECT_EQ(read.BlockAlign, built.Info.BlockAlign);
        EXPECT_EQ(read.BitsPerSample, built.Info.BitsPerSample);
        EXPECT_EQ(read.SamplesPerBlock, built.Info.SamplesPerBlock);
        EXPECT_EQ(read.FactValueOffset, built.Info.FactValueOffset);
        EXPECT_EQ(read.DataSizeOffset, built.Info.DataSizeOffset);
        EXPECT_EQ(read.DataStartOffset, built.Info.DataStartOffset);
        EXPECT_EQ(read.DataSize, 0u);
        EXPECT_EQ(built.AnnouncedData >= 0, c.announced >= 0);
    }
}

TEST(WavHeader, ChunkIdsIgnoreLetterCase) {
    const std::uint8_t upper[] = {'D', 'A', 'T', 'A'};
    const std::uint8_t mixed[] = {'d', 'A', 't', 'A'};
    const std::uint8_t other[] = {'d', 'a', 't', 'e'};
    EXPECT_TRUE(SameChunkId(upper, "data"));
    EXPECT_TRUE(SameChunkId(mixed, "data"));
    EXPECT_FALSE(SameChunkId(other, "data"));
}

} // namespace

namespace {

// The RIFF length is rewritten in place only where "WAVE" follows it; in a file whose length
// field is cut short, that place holds part of "WAVE" itself.
TEST(WavHeader, RiffLengthFieldOnlyWhereWaveFollowsIt) {
    const Bytes normal = Riff({PcmFmt(), Data()});
    Bytes junk(3, 'j');
    junk.insert(junk.end(), normal.begin(), normal.end());
    Bytes shortField = normal;
    shortField.erase(shortField.begin() + 5, shortField.begin() + 8); // "RIFF", 1 byte, "WAVE"
    EXPECT_EQ(ScanWaveHeader(normal, static_cast<std::int64_t>(normal.size())).RiffSizeOffset, 4);
    EXPECT_EQ(ScanWaveHeader(junk, static_cast<std::int64_t>(junk.size())).RiffSizeOffset, 7);
    const TWaveHeaderInfo cut =
        ScanWaveHeader(shortField, static_cast<std::int64_t>(shortField.size()));
    EXPECT_EQ(cut.WavType, wtPCM);
    EXPECT_EQ(cut.RiffSizeOffset, -1);
}

} // namespace
