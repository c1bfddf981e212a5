// Pausing zeltosonaro-rec: SIGUSR1 and SIGUSR2 for scripts, the space bar and `p` on a
// terminal. A counting pattern (sample n holds n) shows every cut in the file.

#include "cli_test_support.h"

#include <fstream>
#include <poll.h>
#include <pty.h>

namespace {

using namespace clitest;

const std::string ramp = "ZS_VIRTUAL_CAPTURE=ramp";
constexpr int rate = 22050;

// Places in a 16-bit mono file's data where the pattern does not go on by one.
std::vector<std::size_t> Cuts(const Bytes& file) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 44 + 2; at + 1 < file.size(); at += 2) {
        const int previous = file[at - 2] | file[at - 1] << 8;
        const int value = file[at] | file[at + 1] << 8;
        if (((value - previous) & 0xFFFF) != 1) {
            cuts.push_back((at - 44) / 2);
        }
    }
    return cuts;
}

void WaitForSize(const std::string& file, std::uintmax_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::error_code error;
    while (fs::file_size(file, error) < bytes || error) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "nothing was recorded";
        std::this_thread::sleep_for(20ms);
    }
}

// Waits until the file has not grown for a second (a paused recording); its size then.
std::uintmax_t WaitUntilStill(const std::string& file) {
    std::uintmax_t size = fs::file_size(file);
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(1s);
        const std::uintmax_t now = fs::file_size(file);
        if (now == size) {
            return size;
        }
        size = now;
    }
    ADD_FAILURE() << "the file goes on growing";
    return size;
}

// "recorded" or "paused" time from the closing line.
double SummarySeconds(const std::string& err, const std::string& what) {
    const std::string label = (what == "recorded" ? ": " : ", ") + what + " ";
    const std::size_t at = err.find(label);
    return at == std::string::npos ? -1 : std::stod(err.substr(at + label.size()));
}

// Each signal may come twice; -d counts only the recorded time, and the summary tells both.
TEST(RecPause, SignalsPauseAndResumeOneFile) {
    const std::string dir = TestDir();
    const std::string file = dir + "/take.wav";
    TProcess rec({ZS_REC_PROGRAM, "-c", "1", "-r", std::to_string(rate), "-d", "2", file}, {ramp},
                 dir);
    WaitForSize(file, 44 + 20000);
    rec.Signal(SIGUSR1);
    rec.Signal(SIGUSR1);
    std::this_thread::sleep_for(800ms);
    rec.Signal(SIGUSR2);
    rec.Signal(SIGUSR2);
    const TExit result = rec.Wait();
    ASSERT_EQ(result.Code, 0) << result.Err;
    const Bytes bytes = ReadFile(file);
    ASSERT_EQ(bytes.size(), 44u + 2 * rate * 2);
    EXPECT_EQ(Cuts(bytes).size(), 1u);
    EXPECT_DOUBLE_EQ(SummarySeconds(result.Err, "recorded"), 2.0) << result.Err;
    EXPECT_GE(SummarySeconds(result.Err, "paused"), 0.7) << result.Err;
    EXPECT_NE(result.Err.find("frames lost: 0"), std::string::npos) << result.Err;
}

// Killed while paused, the file plays up to the cut: the header counts all that was recorded.
TEST(RecPause, KilledWhilePausedLeavesAWholeFile) {
    const std::string dir = TestDir();
    const std::string file = dir + "/take.wav";
    TProcess rec({ZS_REC_PROGRAM, "-c", "1", "-r", std::to_string(rate), file}, {ramp}, dir);
    WaitForSize(file, 44 + 30000);
    rec.Signal(SIGUSR1);
    const std::uintmax_t size = WaitUntilStill(file);
    rec.Signal(SIGKILL);
    EXPECT_EQ(rec.Wait().Signal, SIGKILL);
    const Bytes bytes = ReadFile(file);
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(Le32(bytes, 40), size - 44);
    EXPECT_EQ(Le32(bytes, 4), size - 8);
    EXPECT_TRUE(Cuts(bytes).empty());
    auto stream = ProbeStream(file);
    EXPECT_NEAR(std::stod(stream["duration"]), (size - 44) / 2.0 / rate, 1e-3);
}

// A program on a terminal, fed keys, read as it goes.
class TTerminal {
  public:
    explicit TTerminal(const std::vector<std::string>& args) {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            setenv("ZS_VIRTUAL_CAPTURE", "ramp", 1);
            std::vector<char*> argv{const_cast<char*>(ZS_REC_PROGRAM)};
            for (const std::string& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~TTerminal() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
    }
    void Type(char key) { [[maybe_unused]] const auto n = write(master_, &key, 1); }
    // Reads until `text` has come after `from`, or the program has ended; where it came.
    std::size_t Await(const std::string& text, std::size_t from = 0) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (shown_.find(text, from) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline && Read()) {
        }
        return shown_.find(text, from);
    }
    // Reads to the end; the exit status.
    int Finish() {
        while (Read()) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& Shown() const { return shown_; }

  private:
    bool Read() {
        pollfd fd{master_, POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0) {
            return true;
        }
        char buffer[4096];
        const ssize_t got = read(master_, buffer, sizeof buffer);
        if (got <= 0) {
            return false; // EIO once the program has ended
        }
        shown_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    int master_ = -1;
    pid_t pid_ = -1;
    std::string shown_;
};

TEST(RecPause, SpaceAndPTogglePauseOnATerminal) {
    const std::string dir = TestDir();
    const std::string file = dir + "/take.wav";
    TTerminal terminal({"-c", "1", "-r", std::to_string(rate), "-d", "1.5", file});
    const std::size_t recording = terminal.Await("\rrec 00:00.3");
    ASSERT_NE(recording, std::string::npos) << terminal.Shown();
    terminal.Type(' ');
    const std::size_t paused = terminal.Await("\rpaused ", recording);
    ASSERT_NE(paused, std::string::npos) << terminal.Shown();
    std::this_thread::sleep_for(600ms);
    terminal.Type('p');
    ASSERT_NE(terminal.Await("\rrec ", paused), std::string::npos) << terminal.Shown();
    EXPECT_EQ(terminal.Finish(), 0) << terminal.Shown();
    // An echo would land where the cursor stands: after a status line.
    EXPECT_EQ(terminal.Shown().find("\033[K "), std::string::npos) << "keys are not echoed";
    EXPECT_EQ(terminal.Shown().find("\033[Kp"), std::string::npos) << "keys are not echoed";
    EXPECT_GE(SummarySeconds(terminal.Shown(), "paused"), 0.5) << terminal.Shown();
    const Bytes bytes = ReadFile(file);
    EXPECT_EQ(bytes.size(), 44u + 3 * rate);
    EXPECT_EQ(Cuts(bytes).size(), 1u);
}

// A stop time of day before the start's means the next day, and the wait says so.
TEST(RecPause, WaitTellsOfAStopOnTheNextDay) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer holds a signal for the thread it landed on until that thread next calls
    // into the runtime; the waiting main thread, asleep on a condition, may keep it for good.
    GTEST_SKIP() << "signals are held back under ThreadSanitizer";
#endif
    const std::string dir = TestDir();
    // Whenever the test runs, the program waits for 12:00 and is interrupted meanwhile.
    TTerminal terminal({"--start-at", "12:00", "--stop-at", "11:30", dir + "/t.wav"});
    EXPECT_NE(terminal.Await("(stop at 11:30:00 the next day)"), std::string::npos)
        << terminal.Shown();
    terminal.Type('\x03'); // Ctrl+C
    EXPECT_EQ(terminal.Finish(), 0) << terminal.Shown();
}

// Whether the program `pid` ignores SIGXFSZ, the first thing it does in main.
bool InMain(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigIgn:", 0) == 0) {
            return ((std::stoull(line.substr(7), nullptr, 16) >> (SIGXFSZ - 1)) & 1) != 0;
        }
    }
    return false;
}

// Scripts may signal as soon as they have started the program: a signal that comes while it is
// still loading libraries and opening the device waits for the recording, and is not fatal. The
// delays count from main, as the loading of the program itself is beyond its reach.
TEST(RecPause, SignalsRightAfterTheStartWaitForTheRecording) {
    const struct {
        int signal;
        int then; // sent 300 ms later; 0: none
    } cases[] = {{SIGUSR1, SIGUSR2}, {SIGUSR2, 0}, {SIGTERM, 0}, {SIGINT, 0}};
    const std::string dir = TestDir();
    const std::string file = dir + "/early.wav";
    for (const auto& c : cases) {
        for (const int delayMs : {0, 5, 15, 30, 60, 100}) {
            SCOPED_TRACE(std::string(strsignal(c.signal)) + " after " + std::to_string(delayMs) +
                         " ms");
            fs::remove(file);
            TProcess rec({ZS_REC_PROGRAM, "-q", "-d", "1", "-r", "22050", "-c", "1", file}, {ramp},
                         dir);
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!InMain(rec.Pid()) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(100us);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            rec.Signal(c.signal);
            if (c.then != 0) {
                std::this_thread::sleep_for(300ms);
                rec.Signal(c.then);
            }
            const TExit exit = rec.Wait();
            EXPECT_EQ(exit.Signal, 0) << "killed by " << strsignal(exit.Signal);
            EXPECT_EQ(exit.Code, 0) << exit.Err;
        }
    }
}

} // namespace
