// zeltosonaro-rec at the edges of a recording: sound lost on the way is never passed over, and a
// failure is told once, by us.
#include "PulseServer.h"
#include "cli_test_support.h"

#include <csignal>

namespace {

using namespace clitest;

// Waits until sound has reached the file, well past its header.
void WaitForSound(const std::string& file) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::error_code error;
    while (fs::file_size(file, error) < 20000 || error) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "nothing was recorded";
        std::this_thread::sleep_for(20ms);
    }
}

struct LossCase {
    const char* name;
    std::vector<std::string> options;
    bool summary;
};

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

class RecLoss : public testing::TestWithParam<LossCase> {};

// The whole program held still for half a second while a paced device runs at ten times real
// time: the device drops about 5 s of sound. The file is still finished, but the exit status
// and a warning say that sound is missing, with -q too.
TEST_P(RecLoss, IsWarnedAboutAndEndsWithItsOwnStatus) {
    const LossCase& c = GetParam();
    const std::string dir = TestDir();
    const std::string file = dir + "/take.wav";
    std::vector<std::string> args{ZS_REC_PROGRAM, "-d", "20"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(file);
    TProcess rec(args, {"ZS_VIRTUAL_CAPTURE=tone:speed=10"}, dir);
    WaitForSound(file);
    rec.Signal(SIGSTOP);
    std::this_thread::sleep_for(500ms);
    rec.Signal(SIGCONT);
    const TExit result = rec.Wait();
    EXPECT_EQ(result.Code, 3) << result.Err;
    EXPECT_NE(result.Err.find("of sound were lost"), std::string::npos) << result.Err;
    EXPECT_EQ(result.Err.find("recorded 20.00 s") != std::string::npos, c.summary) << result.Err;
    EXPECT_EQ(std::stod(ProbeStream(file)["duration"]), 20.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecLoss,
                         testing::Values(LossCase{"WithSummary", {}, true},
                                         LossCase{"Quiet", {"-q"}, false}));

// Under a file-size limit the sound server's client library cannot size its shared memory; it
// must not say so on its own: the one line is ours, naming the file.
TEST(RecFileSizeLimit, ThroughTheSoundServerPrintsOnlyOurLine) {
    if (!PulseServer::Installed()) {
        GTEST_SKIP() << PulseServer::SkipReason();
    }
    const PulseServer server;
    ASSERT_TRUE(server.Ready()) << "the test's PulseAudio server did not start";
    const std::string dir = TestDir();
    const std::string file = dir + "/limited.wav";
    const TExit result =
        TProcess({"bash", "-c", "ulimit -f 100 && exec \"$0\" -q -D default -d 5 \"$1\"",
                  ZS_REC_PROGRAM, file},
                 {}, dir)
            .Wait();
    ASSERT_EQ(result.Code, 1) << result.Err;
    EXPECT_EQ(CountLines(result.Err), 1) << result.Err;
    EXPECT_NE(result.Err.find(file), std::string::npos) << result.Err;
}

} // namespace
