// zeltosonaro-rec whose file is deleted while it records: a failure, never a recording.
#include "cli_test_support.h"

namespace {

using namespace clitest;

TEST(RecDeletedFile, FailsNamingTheFile) {
    const std::string dir = TestDir();
    const std::string file = dir + "/take.wav";
    TProcess rec({ZS_REC_PROGRAM, "-d", "20", file}, {"ZS_VIRTUAL_CAPTURE=tone:speed=10"}, dir);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::error_code error;
    // While the file doesn't exist yet, file_size returns the largest value and sets error, so the
    // size test alone would end the wait. 20000 bytes is about 0.11 s of 44.1 kHz 16-bit stereo,
    // far short of the 20 s asked for.
    while (fs::file_size(file, error) < 20000 || error) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "nothing was recorded";
        std::this_thread::sleep_for(20ms);
    }
    // On POSIX, unlinking leaves the recorder's open descriptor writable, so its writes alone
    // would not reveal the loss.
    fs::remove(file);
    const TExit result = rec.Wait();
    EXPECT_EQ(result.Code, 1) << result.Err;
    EXPECT_NE(result.Err.find("The file \"" + file +
                              "\" was deleted while recording; what was recorded is lost."),
              std::string::npos)
        << result.Err;
    EXPECT_EQ(result.Err.find("recorded 20.00 s"), std::string::npos) << result.Err;
}

} // namespace
