// zeltosonaro-rec ended without finishing its file: killed outright in the middle of an append,
// and stopped at once by a second interrupt. What the header states must be on disk, decodable,
// and at most about a second short of what was written.

#include "cli_test_support.h"

namespace {

using namespace clitest;

constexpr std::uint32_t kHeaderBytes = 44;
constexpr std::uint32_t kSecondBytes = 44100 * 4; // 16-bit stereo
const std::string pacedRamp = "ZS_VIRTUAL_CAPTURE=ramp";

// The data size the header of `file` states, 0 while there is no header yet.
std::uint32_t StatedBytes(const std::string& file) {
    const Bytes bytes = ReadFile(file);
    return bytes.size() >= kHeaderBytes ? Le32(bytes, 40) : 0;
}

// Waits until the header of `file` states more than `bytes` of data.
bool AwaitStated(const std::string& file, std::uint32_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (StatedBytes(file) <= bytes) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The file a decoder reads: RIFF and data sizes that agree, no more stated than is on disk, and
// at most about a second (and a device buffer) written but not yet counted.
void ExpectCountedAndDecodable(const std::string& file, std::uint32_t statedBefore) {
    const Bytes bytes = ReadFile(file);
    ASSERT_GE(bytes.size(), kHeaderBytes);
    const std::uint32_t stated = Le32(bytes, 40);
    EXPECT_GE(stated, statedBefore) << "the header lost what it counted";
    EXPECT_LE(stated, bytes.size() - kHeaderBytes);
    EXPECT_LE(bytes.size() - kHeaderBytes - stated, kSecondBytes + 16384);
    EXPECT_EQ(Le32(bytes, 4), stated + kHeaderBytes - 8);
    std::string samples;
    ASSERT_EQ(RunTool({"sox", file, "-t", "raw", "-"}, &samples), 0);
    EXPECT_EQ(samples.size(), stated);
}

// Checks that the data from `from` to `to` count up by one a frame, with nothing missing.
void ExpectRamp(const Bytes& bytes, std::size_t from, std::size_t to) {
    ASSERT_LE(from + 4, to);
    const std::size_t first = bytes[from] | bytes[from + 1] << 8;
    for (std::size_t at = from, n = first; at + 4 <= to; at += 4, ++n) {
        const int left = bytes[at] | bytes[at + 1] << 8;
        const int right = bytes[at + 2] | bytes[at + 3] << 8;
        ASSERT_TRUE(left == static_cast<int>(n % 65536) && right == left)
            << "frame " << (at - from) / 4 << " reads " << left << "/" << right;
    }
}

TEST(RecKilled, DuringAnAppendTheEarlierRecordingStaysWholeAndCounted) {
    const std::string dir = TestDir();
    const std::string file = dir + "/take.wav";
    const TExit earlier =
        Rec({"-c", "2", "-b", "16", "-d", "1", file}, {"ZS_VIRTUAL_CAPTURE=ramp:speed=0"}, dir);
    ASSERT_EQ(earlier.Code, 0) << earlier.Err;
    const Bytes before = ReadFile(file);
    ASSERT_EQ(before.size(), kHeaderBytes + kSecondBytes);

    TProcess rec({ZS_REC_PROGRAM, "-a", file}, {pacedRamp}, dir);
    ASSERT_TRUE(AwaitStated(file, kSecondBytes)) << "the appended sound was never counted";
    const std::uint32_t statedBefore = StatedBytes(file);
    rec.Signal(SIGKILL);
    EXPECT_EQ(rec.Wait().Signal, SIGKILL);

    ExpectCountedAndDecodable(file, statedBefore);
    const Bytes after = ReadFile(file);
    ASSERT_GE(after.size(), before.size());
    EXPECT_TRUE(
        std::equal(before.begin() + kHeaderBytes, before.end(), after.begin() + kHeaderBytes))
        << "the earlier recording changed";
    ExpectRamp(after, before.size(), kHeaderBytes + Le32(after, 40));
}

TEST(RecInterruptedTwice, StopsAtOnceWithWhatWasWrittenCounted) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer holds a signal for the thread it landed on until that thread next calls
    // into the runtime; one asleep on a condition may keep it for good.
    GTEST_SKIP() << "signals are held back under ThreadSanitizer";
#endif
    const std::string dir = TestDir();
    const std::string file = dir + "/take.wav";
    // Both signals wait while the program is stopped and arrive together when it goes on, as
    // two quick presses of Ctrl+C would; being different, the second cannot merge into the
    // first. On a busy machine the first may still be served and the file finished before the
    // second is read (a second press that came too late); then the take is tried again.
    for (int take = 1; take <= 3; ++take) {
        SCOPED_TRACE("take " + std::to_string(take));
        TProcess rec({ZS_REC_PROGRAM, "-c", "2", "-b", "16", file}, {pacedRamp}, dir);
        ASSERT_TRUE(AwaitStated(file, 0)) << "nothing was counted";
        const std::uint32_t statedBefore = StatedBytes(file);
        rec.Signal(SIGSTOP);
        rec.Signal(SIGINT);
        rec.Signal(SIGTERM);
        rec.Signal(SIGCONT);
        const TExit result = rec.Wait();
        ExpectCountedAndDecodable(file, statedBefore);
        const Bytes bytes = ReadFile(file);
        ExpectRamp(bytes, kHeaderBytes, kHeaderBytes + Le32(bytes, 40));
        if (result.Code == 0) {
            continue;
        }
        EXPECT_TRUE(result.Signal == SIGINT || result.Signal == SIGTERM)
            << "exit " << result.Code << ", signal " << result.Signal << ": " << result.Err;
        EXPECT_NE(result.Err.find("stopped at once: " + file + " keeps what was written so far"),
                  std::string::npos)
            << result.Err;
        return;
    }
    ADD_FAILURE() << "the second interrupt never stopped the program at once";
}

} // namespace
