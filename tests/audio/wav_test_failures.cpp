// Failures inside a run, the 4 GB limit, and files cut off by a killed process.

#include "wav_test_support.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace wavtest;
using namespace std::chrono_literals;

// Under a file-size limit (ulimit -f) the process is not killed by SIGXFSZ: the write fails and
// the run ends through its error path with a finished file. In a child process, which leaves
// SIGXFSZ as it found it.
TEST(WavFailure, AFileSizeLimitEndsTheRunNotTheProcess) {
    const std::string path = TestDir() + "/limited.wav";
    const Bytes input = Tone16(44100, 2);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const TFileSizeLimit limit(30001);
        TComponent owner(nullptr);
        auto* in = new TMemoryInput(&owner, input, 16, 2);
        auto* out = new TWaveOut(&owner);
        out->SetFileName(path);
        out->ConnectInput(in);
        std::string message;
        try {
            out->PrepareOutput();
            out->CanOutput = true;
            while (out->OutputBlock(false)) {
            }
        } catch (const std::exception& e) {
            message = e.what();
        }
        out->CanOutput = false;
        out->FinishOutput();
        _exit(message.find("File too large") != std::string::npos ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail with EFBIG";
    const Bytes f = ReadFile(path);
    EXPECT_LE(f.size(), 30001u);
    EXPECT_EQ(Le32(f, 4), f.size() - 8);
    EXPECT_EQ(Le32(f, 40), f.size() - 44);
    const Bytes decoded = Decode(TDecoder::Ffmpeg, path);
    EXPECT_EQ(decoded, Bytes(input.begin(), input.begin() + decoded.size()));
    EXPECT_EQ(decoded.size(), f.size() - 44);
}

// A full disk in the middle of a run, or at the last gathered writes that go out when the run
// finishes: the run reports the failure before it ends, and the file is cut back to whole
// frames or blocks with a header that states exactly them.
TEST(WavFailure, WriteFailureEndsTheRunWithAPlayableFile) {
    struct Case {
        const char* name;
        TWavType type;
        int frames;
        rlim_t limit;
        std::int64_t unit;
        std::int64_t header;
    };
    const std::string dir = TestDir();
    for (const Case c : {
             Case{"pcm", wtPCM, 44100, 30001, 4, 44},
             Case{"ima adpcm", wtDVIADPCM, 44100, 30001, 512, 60},
             // 100000 bytes: less than a second, so still gathered when the run finishes.
             Case{"pcm last write", wtPCM, 25000, 50001, 4, 44},
         }) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/full.wav";
        const Bytes input = Tone16(c.frames, 2);
        TRunReport report;
        {
            const TFileSizeLimit limit(c.limit);
            report = WriteWave(path, input, {.type = c.type});
        }
        EXPECT_EQ(report.exceptions, 1);
        EXPECT_NE(report.message.find("File too large"), std::string::npos) << report.message;
        EXPECT_TRUE(report.exceptionBeforeDone);
        const Bytes f = ReadFile(path);
        EXPECT_LE(f.size(), c.limit);
        const std::int64_t data = static_cast<std::int64_t>(f.size()) - c.header;
        EXPECT_EQ(data % c.unit, 0);
        EXPECT_GT(data, 25000);
        EXPECT_EQ(Le32(f, 4), f.size() - 8);
        EXPECT_EQ(Le32(f, c.header - 4), data);
        const Bytes decoded = Decode(TDecoder::Ffmpeg, path);
        if (c.type == wtPCM) {
            EXPECT_EQ(decoded, Bytes(input.begin(), input.begin() + data));
        } else {
            EXPECT_EQ(Le32(f, 48), data / 512 * 505);
            EXPECT_EQ(decoded.size(), data / 512 * 505 * 4);
        }
    }
}

// A failing input is a failure of the run, not its end: reported, with the file fixed.
TEST(WavFailure, InputFailureIsReported) {
    const std::string path = TestDir() + "/in.wav";
    TComponent owner(nullptr);
    auto* input = new TMemoryInput(&owner, Tone16(44100, 2));
    input->maxBlock = 4000;
    input->failOnRead = 3;
    auto* out = new TWaveOut(&owner);
    out->SetFileName(path);
    out->ConnectInput(input);
    const TRunReport report = RunToEnd(*out);
    EXPECT_EQ(report.message, "Test input failed to read");
    EXPECT_EQ(input->closes, 1);
    const Bytes f = ReadFile(path);
    EXPECT_EQ(f.size(), 44u + 8000);
    EXPECT_EQ(Le32(f, 40), 8000u);
}

// Two writers share one input. The second cannot open it while the first runs; cleaning up
// after that failure must not close the input under the first.
TEST(WavFailure, OnlyTheRunThatOpenedTheInputClosesIt) {
    const std::string dir = TestDir();
    TComponent owner(nullptr);
    const Bytes samples = Tone16(3000, 2);
    auto* input = new TMemoryInput(&owner, samples);
    auto* first = new TWaveOut(&owner);
    first->SetFileName(dir + "/first.wav");
    first->ConnectInput(input);
    auto* second = new TWaveOut(&owner);
    second->SetFileName(dir + "/second.wav");
    second->ConnectInput(input);

    first->PrepareOutput();
    const TRunReport report = RunToEnd(*second);
    EXPECT_EQ(report.message, "Input is already open");
    EXPECT_TRUE(input->Busy);
    EXPECT_EQ(input->closes, 0);

    first->CanOutput = true;
    while (first->OutputBlock(false)) {
    }
    first->FinishOutput();
    EXPECT_EQ(input->closes, 1);
    const Bytes f = ReadFile(dir + "/first.wav");
    EXPECT_EQ(Bytes(f.begin() + 44, f.end()), samples);
}

// Appending to a file near 4 GB (sparse, so it costs no disk): the run writes the whole frames
// or blocks that keep the RIFF sizes and the sample count within 32 bits, then ends with an error.
TEST(WavFailure, FilesStopAtTheFourGigabyteLimit) {
    struct Case {
        const char* name;
        Bytes header;
        std::uint64_t dataBytes;
        int channels;
        std::uint64_t appended;
    };
    const std::uint64_t pcmData = 0xFFFFFFFFull - 10003 - 44;   // room for 10000 bytes of frames
    const std::uint64_t adpcmBlocks = 0xFFFFFFFFull / 1017 - 2; // two more blocks fit the count
    const Case cases[] = {
        {"pcm", Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 4, 16))}), pcmData, 2, 10000},
        {"ima adpcm mono",
         Riff({Chunk("fmt ", FmtBody(17, 1, 44100, 512, 4, 1017)), Chunk("fact", Le32Body(0))}),
         adpcmBlocks * 512, 1, 2 * 512},
    };
    const std::string dir = TestDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/big.wav";
        Bytes head = c.header;
        AppendText(head, "data");
        Append32(head, static_cast<std::uint32_t>(c.dataBytes));
        WriteFile(path, head);
        std::filesystem::resize_file(path, head.size() + c.dataBytes);

        const TRunReport report =
            WriteWave(path, Tone16(20000, c.channels), {.channels = c.channels, .mode = foAppend});
        EXPECT_NE(report.message.find("4 GB size limit"), std::string::npos) << report.message;
        const std::uint64_t length = std::filesystem::file_size(path);
        EXPECT_EQ(length, head.size() + c.dataBytes + c.appended);
        Bytes fields(head.size());
        std::ifstream(path, std::ios::binary)
            .read(reinterpret_cast<char*>(fields.data()), fields.size());
        EXPECT_EQ(Le32(fields, 4), length - 8);
        EXPECT_EQ(Le32(fields, head.size() - 4), length - head.size());
        if (c.channels == 1) {
            EXPECT_EQ(Le32(fields, head.size() - 12), (adpcmBlocks + 2) * 1017);
        }
        std::filesystem::remove(path);
    }
}

// ---- Crash safety

// An endless tone, delivered at `speed` times real time.
class TPacedTone : public TMemoryInput {
  public:
    TPacedTone(TComponent* owner, int channels, int speed)
        : TMemoryInput(owner, {}, 16, channels), speed_(speed) {}
    void OpenStream() override {
        TMemoryInput::OpenStream();
        Size = -1;
    }
    void ReadData(std::uint8_t*& Buffer, std::int32_t& Bytes) override {
        const int frames = std::min(Bytes / (2 * GetChannels()), 2205); // 50 ms of audio
        std::this_thread::sleep_for(std::chrono::microseconds(frames * 1000000L / 44100 / speed_));
        block_ = Tone16(frames, GetChannels(), 44100, frame_);
        frame_ += frames;
        Buffer = block_.data();
        Bytes = static_cast<std::int32_t>(block_.size());
    }

  private:
    int speed_;
    wavtest::Bytes block_;
    long frame_ = 0;
};

// Records in a child process until the file holds `seconds` of audio, then kills it.
struct TCrashCase {
    TWavType type;
    int channels;
    TCrashSafety safety;
    int speed; // times real time
    double seconds;
};

void RecordAndKill(const std::string& path, const TCrashCase& c) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TComponent owner(nullptr);
        auto* input = new TPacedTone(&owner, c.channels, c.speed);
        auto* out = new TWaveOut(&owner);
        out->SetWavType(c.type);
        out->SetCrashSafety(c.safety);
        out->SetFileName(path);
        out->ConnectInput(input);
        out->Run();
        for (;;) {
            pause();
        }
    }
    const auto bytesWanted =
        static_cast<std::uintmax_t>(c.seconds * 44100 * c.channels * (c.type == wtPCM ? 2 : 0.5));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    const auto size = [&] {
        std::error_code ec;
        const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
        return ec ? 0 : bytes;
    };
    while (size() < bytesWanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_GE(size(), bytesWanted) << "the child did not record";
}

// A recording killed at any moment opens in ffmpeg and sox with all but its last second: with
// the sizes refreshed at any pace, and with synced refreshes (the default) in real time.
TEST(WavCrashSafety, KilledRecordingKeepsAllButTheLastSecond) {
    const TCrashCase cases[] = {
        {wtPCM, 2, TCrashSafety::Headers, 20, 3.3},
        {wtDVIADPCM, 2, TCrashSafety::Headers, 20, 3.7},
        {wtPCM, 1, TCrashSafety::Synced, 1, 2.2},
    };
    const std::string dir = TestDir();
    for (const TCrashCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.channels));
        const std::string path = dir + "/killed.wav";
        std::filesystem::remove(path);
        RecordAndKill(path, c);
        if (HasFatalFailure()) {
            return;
        }
        const Bytes f = ReadFile(path);
        const std::int64_t header = c.type == wtPCM ? 44 : 60;
        const std::int64_t onDisk = static_cast<std::int64_t>(f.size()) - header;
        const std::int64_t stated = Le32(f, header - 4);
        const std::int64_t second = c.type == wtPCM ? 44100 * 2 * c.channels : 44100 / 505 * 512;
        EXPECT_LE(stated, onDisk);
        EXPECT_LE(onDisk - stated, second);
        EXPECT_EQ(Le32(f, 4), stated + header - 8);
        const std::int64_t frames =
            c.type == wtPCM ? stated / (2 * c.channels) : stated / 512 * 505;
        if (c.type == wtDVIADPCM) {
            EXPECT_EQ(Le32(f, 48), frames);
        }
        const Bytes tone = Tone16(static_cast<int>(frames), c.channels);
        for (TDecoder d : {TDecoder::Ffmpeg, TDecoder::Sox}) {
            const Bytes decoded = Decode(d, path);
            ASSERT_EQ(decoded.size(), tone.size()) << Name(d);
            if (c.type == wtPCM) {
                EXPECT_EQ(decoded, tone) << Name(d);
            } else {
                EXPECT_GT(SnrDb(tone, decoded), 30) << Name(d);
            }
        }
    }
}

} // namespace

// Hands out a burst of sound as fast as the writer takes it and, before each read (so after each
// write of the writer), reads the file's data-size field and length from disk.
class TLagWatchingInput : public TMemoryInput {
  public:
    TLagWatchingInput(TComponent* owner, Bytes data, std::string path, std::int64_t dataStart)
        : TMemoryInput(owner, std::move(data)), path_(std::move(path)), dataStart_(dataStart) {}
    void ReadData(std::uint8_t*& Buffer, std::int32_t& Bytes) override {
        Look();
        TMemoryInput::ReadData(Buffer, Bytes);
    }
    std::int64_t worstLag = 0;   // data bytes on disk that the size field did not count
    std::int64_t overstated = 0; // data bytes the size field counted beyond the disk's
    int looks = 0;

  private:
    void Look() {
        std::error_code error;
        const auto length = static_cast<std::int64_t>(std::filesystem::file_size(path_, error));
        if (error || length < dataStart_) {
            return;
        }
        Bytes header(static_cast<std::size_t>(dataStart_));
        std::ifstream(path_, std::ios::binary)
            .read(reinterpret_cast<char*>(header.data()), dataStart_);
        const std::int64_t onDisk = length - dataStart_;
        const std::int64_t stated = Le32(header, header.size() - 4);
        worstLag = std::max(worstLag, onDisk - stated);
        overstated = std::max(overstated, stated - onDisk);
        ++looks;
    }

    std::string path_;
    std::int64_t dataStart_;
};

// A burst of several seconds written far faster than real time (a sound server that delivers
// seconds at a time, or a backlog after a stall): after every write, the header counts all but at
// most one second of the data on disk, also when each sync takes a while.
TEST(WavCrashSafety, HeaderFollowsABurstWithinASecond) {
    const struct {
        const char* name;
        TWavType type;
        TCrashSafety safety;
        int flushMs; // how long each sync takes; 0: as the disk does
    } cases[] = {
        {"PcmHeaders", wtPCM, TCrashSafety::Headers, 0},
        {"PcmSynced", wtPCM, TCrashSafety::Synced, 0},
        {"PcmSyncedSlowDisk", wtPCM, TCrashSafety::Synced, 300},
        {"AdpcmSynced", wtDVIADPCM, TCrashSafety::Synced, 0},
    };
    const std::string dir = TestDir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/burst.wav";
        const std::int64_t dataStart = c.type == wtPCM ? 44 : 60;
        const std::int64_t second = c.type == wtPCM ? 44100 * 4 : 44100 / 505 * 512;
        SetFileFlushHook(c.flushMs == 0 ? std::function<void()>() : [ms = c.flushMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        });
        TComponent owner(nullptr);
        auto* input = new TLagWatchingInput(&owner, Tone16(6 * 44100, 2), path, dataStart);
        input->maxBlock = 16384;
        auto* out = new TWaveOut(&owner);
        out->SetWavType(c.type);
        out->SetCrashSafety(c.safety);
        out->SetFileName(path);
        out->ConnectInput(input);
        const TRunReport report = RunToEnd(*out);
        SetFileFlushHook(nullptr);
        EXPECT_EQ(report.exceptions, 0) << report.message;
        EXPECT_GT(input->looks, 20);
        EXPECT_LE(input->worstLag, second);
        EXPECT_EQ(input->overstated, 0);
    }
}
