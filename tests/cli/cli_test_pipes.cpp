// zeltosonaro-rec writing to standard output ("-"), a FIFO and a socket: every format read from
// the pipe by real readers, a reader that closes its end early, one that falls behind, and
// standard output on a terminal.

#include "cli_test_support.h"

#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace {

using namespace clitest;

const std::string fastTone = "ZS_VIRTUAL_CAPTURE=tone:freq=1000,speed=0";
// Paced as a sound card delivers: a pipeline stopped early has recorded only that long.
const std::string pacedTone = "ZS_VIRTUAL_CAPTURE=tone:freq=1000";

// Runs a bash command line in which $REC is the recorder and $D the test's folder; stdout gets
// the exit statuses of the last pipeline.
TExit Pipeline(const std::string& line, const std::vector<std::string>& env,
               const std::string& dir) {
    return TProcess(
               {"bash", "-c", line + "; echo \"${PIPESTATUS[*]}\""},
               [&] {
                   std::vector<std::string> all = env;
                   all.push_back(std::string("REC=") + ZS_REC_PROGRAM);
                   all.push_back("D=" + dir);
                   return all;
               }(),
               dir)
        .Wait();
}

std::vector<std::int16_t> Samples(const Bytes& bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return samples;
}

// "recorded 1.23 s" in the summary; -1 without one.
double RecordedSeconds(const std::string& err) {
    const std::size_t at = err.find("recorded ");
    return at == std::string::npos ? -1 : std::stod(err.substr(at + 9));
}

struct ReaderCase {
    const char* name;
    const char* format;
    // Reads the stream from stdin and leaves mono 16-bit little-endian samples in $D/out.raw.
    const char* reader;
    int rate;               // of the decoded samples
    double toleranceFrames; // IMA ADPCM ends on a whole block; MP3 adds the encoder's delay
};

void PrintTo(const ReaderCase& c, std::ostream* os) {
    *os << c.name;
}

class RecToAPipe : public testing::TestWithParam<ReaderCase> {};

TEST_P(RecToAPipe, TheReaderDecodesTwoSecondsOfTheTone) {
    const ReaderCase& c = GetParam();
    const std::string dir = TestDir();
    // aplay plays into a file through ALSA's file plugin, on a null device.
    std::ofstream(dir + "/aplay.conf") << "pcm.tofile { type file slave.pcm \"null\" file \"" << dir
                                       << "/aplay.raw\" format \"raw\" }\n";
    const TExit result = Pipeline(std::string("\"$REC\" -d 2 -f ") + c.format +
                                      " - 2>\"$D/rec.txt\" | { " + c.reader + "; }",
                                  {fastTone}, dir);
    EXPECT_EQ(result.Out, "0 0\n") << ReadText(dir + "/rec.txt") << result.Err;
    const std::string summary = ReadText(dir + "/rec.txt");
    EXPECT_NE(summary.find("standard output: recorded 2.00 s"), std::string::npos) << summary;
    EXPECT_NE(summary.find("frames lost: 0"), std::string::npos) << summary;

    const auto samples = Samples(ReadFile(dir + "/out.raw"));
    EXPECT_NEAR(static_cast<double>(samples.size()), 2.0 * c.rate, c.toleranceFrames);
    EXPECT_NEAR(ToneFrequency(samples, c.rate, c.rate / 4, 7 * c.rate / 4), 1000, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, RecToAPipe,
    testing::Values(
        ReaderCase{"WavBySox", "wav",
                   "sox -V1 -t wav - -t raw -e signed-integer -b 16 -L "
                   "\"$D/out.raw\" remix 1",
                   44100, 0},
        ReaderCase{"WavByFfmpeg", "wav",
                   "ffmpeg -nostdin -v error -f wav -i - -af 'pan=mono|c0=c0' -f s16le "
                   "\"$D/out.raw\"",
                   44100, 0},
        // aplay hands whole periods to the device, so the last one is filled up with silence.
        ReaderCase{
            "WavByAplay", "wav",
            "ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:\"$D/aplay.conf\" aplay -q -D tofile "
            "- && sox -t raw -r 44100 -c 2 -e signed-integer -b 16 -L \"$D/aplay.raw\" "
            "-t raw -e signed-integer -b 16 -L \"$D/out.raw\" remix 1 trim 0 2",
            44100, 0},
        ReaderCase{"AdpcmBySox", "adpcm",
                   "sox -V1 -t wav - -t raw -e signed-integer -b 16 -L "
                   "\"$D/out.raw\" remix 1",
                   44100, 505},
        ReaderCase{"AdpcmByFfmpeg", "adpcm",
                   "ffmpeg -nostdin -v error -f wav -i - -af 'pan=mono|c0=c0' -f s16le "
                   "\"$D/out.raw\"",
                   44100, 505},
        ReaderCase{"Mp3ByMpg123", "mp3", "mpg123 -q -m -e s16 -s - > \"$D/out.raw\"", 44100, 3000},
        ReaderCase{"FlacByFlac", "flac",
                   "flac -s -d -c --force-raw-format --endian=little --sign=signed - | sox -t raw "
                   "-r 44100 -c 2 -e signed-integer -b 16 -L - -t raw -e signed-integer -b 16 -L "
                   "\"$D/out.raw\" remix 1",
                   44100, 0},
        ReaderCase{"OpusByOpusdec", "opus",
                   "opusdec --quiet --rate 48000 - - | sox -t raw -r 48000 -c 2 -e signed-integer "
                   "-b 16 -L - -t raw -e signed-integer -b 16 -L \"$D/out.raw\" remix 1",
                   48000, 2}));

// A reader that has what it wants and goes: the recording ends at once, in order, as by Ctrl+C.
class RecReaderCloses : public testing::TestWithParam<const char*> {};

TEST_P(RecReaderCloses, EndsTheRecordingWithStatusZero) {
    const std::string dir = TestDir();
    const TExit result = Pipeline(std::string("\"$REC\" -d 30 -f ") + GetParam() +
                                      " - 2>\"$D/rec.txt\" | head -c 1000 > \"$D/head.bin\"",
                                  {pacedTone}, dir);
    EXPECT_EQ(result.Out, "0 0\n") << result.Err;
    EXPECT_EQ(fs::file_size(dir + "/head.bin"), 1000u);
    const std::string summary = ReadText(dir + "/rec.txt");
    EXPECT_EQ(CountLines(summary), 1) << summary;
    EXPECT_NE(summary.find("the reader closed the pipe"), std::string::npos) << summary;
    // Far short of the 30 s asked: the end came with the reader's.
    EXPECT_GE(RecordedSeconds(summary), 0) << summary;
    EXPECT_LT(RecordedSeconds(summary), 10) << summary;
}

INSTANTIATE_TEST_SUITE_P(Formats, RecReaderCloses,
                         testing::Values("wav", "adpcm", "mp3", "flac", "opus"));

// The recorder with its standard output on the write end of a pipe that this test reads.
class TPipedRec {
  public:
    TPipedRec(const std::vector<std::string>& args, const std::string& env, const std::string& dir)
        : err_(dir + "/rec.txt") {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        read_ = ends[0];
        std::vector<std::string> all{ZS_REC_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (const std::string& a : all) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        // This process's environment, with `env` in place of its variable.
        const std::string name = env.substr(0, env.find('='));
        std::vector<char*> envp;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string(*e).rfind(name + "=", 0) != 0) {
                envp.push_back(*e);
            }
        }
        envp.push_back(const_cast<char*>(env.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addclose(&actions, ends[0]);
        posix_spawn_file_actions_addclose(&actions, ends[1]);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
    }
    ~TPipedRec() {
        close(read_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    TPipedRec(const TPipedRec&) = delete;
    TPipedRec& operator=(const TPipedRec&) = delete;

    // Once a second, takes what the pipe holds, until the recorder closes it.
    Bytes ReadLate() {
        Bytes all;
        for (bool open = true; open;) {
            std::this_thread::sleep_for(1s);
            pollfd ready{read_, POLLIN, 0};
            std::uint8_t buffer[65536];
            while (poll(&ready, 1, 0) == 1) {
                const ssize_t got = read(read_, buffer, sizeof buffer);
                if (got <= 0) {
                    open = false;
                    break;
                }
                all.insert(all.end(), buffer, buffer + got);
            }
        }
        return all;
    }

    TExit Wait() {
        TExit result;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        result.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.Err = ReadText(err_);
        return result;
    }

  private:
    std::string err_;
    int read_ = -1;
    pid_t pid_ = -1;
};

// A pipe read a second late every second holds far less than a second of sound: the recording
// waits for the reader as for a slow disk, and every frame arrives.
TEST(RecSlowReader, LosesNothing) {
    const std::string dir = TestDir();
    TPipedRec rec({"-d", "4", "-f", "wav", "-"}, pacedTone, dir);
    const Bytes stream = rec.ReadLate();
    const TExit result = rec.Wait();
    EXPECT_EQ(result.Code, 0) << result.Err;
    EXPECT_NE(result.Err.find("frames lost: 0"), std::string::npos) << result.Err;
    ASSERT_EQ(stream.size(), 44u + 4 * 44100 * 4);
    const auto samples = Samples(Bytes(stream.begin() + 44, stream.end()));
    std::vector<std::int16_t> left;
    for (std::size_t i = 0; i < samples.size(); i += 2) {
        left.push_back(samples[i]);
    }
    // The tone runs on without a jump across the reader's pauses.
    for (int second = 0; second < 4; ++second) {
        EXPECT_NEAR(ToneFrequency(left, 44100, second * 44100, (second + 1) * 44100), 1000, 2)
            << "second " << second;
    }
}

// A FIFO given by name is written as a stream (not opened for reading as well, so the reader's
// going is seen), and stays a FIFO.
TEST(RecFifo, IsWrittenAsAStreamAndItsReaderMayLeave) {
    const std::string dir = TestDir();
    const std::string fifo = dir + "/take.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    TExit result =
        Pipeline("cat \"$D/take.wav\" > \"$D/read.wav\" & \"$REC\" -d 1 \"$D/take.wav\"; "
                 "s=$?; wait; (exit $s)",
                 {fastTone}, dir);
    EXPECT_EQ(result.Out, "0\n") << result.Err;
    EXPECT_EQ(Le32(ReadFile(dir + "/read.wav"), 40), 0xFFFFFFFFu);
    // The summary counts what went through the FIFO.
    EXPECT_NE(result.Err.find("176444 bytes"), std::string::npos) << result.Err;
    EXPECT_EQ(RunTool({"sox", "-V1", dir + "/read.wav", "-t", "raw", "-e", "signed-integer", "-b",
                       "16", "-L", dir + "/out.raw", "remix", "1"}),
              0);
    EXPECT_EQ(fs::file_size(dir + "/out.raw"), 44100u * 2);

    result = Pipeline("head -c 1000 \"$D/take.wav\" > /dev/null & \"$REC\" -d 30 \"$D/take.wav\"; "
                      "s=$?; wait; (exit $s)",
                      {pacedTone}, dir);
    EXPECT_EQ(result.Out, "0\n") << result.Err;
    EXPECT_NE(result.Err.find("the reader closed the pipe"), std::string::npos) << result.Err;
    EXPECT_LT(RecordedSeconds(result.Err), 10) << result.Err;
    struct stat info {};
    ASSERT_EQ(stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// A local socket given by name is connected to and written as a stream.
TEST(RecSocket, IsConnectedToAndWrittenAsAStream) {
    const std::string dir = TestDir();
    const std::string path = dir + "/take.wav";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    Bytes received;
    std::thread reader([&] {
        const int connection = accept(listener, nullptr, nullptr);
        std::uint8_t buffer[65536];
        for (ssize_t got; (got = read(connection, buffer, sizeof buffer)) > 0;) {
            received.insert(received.end(), buffer, buffer + got);
        }
        close(connection);
    });
    const TExit result = Rec({"-d", "1", "-c", "1", path}, {fastTone}, dir);
    reader.join();
    close(listener);
    EXPECT_EQ(result.Code, 0) << result.Err;
    ASSERT_EQ(received.size(), 44u + 44100 * 2);
    EXPECT_EQ(Le32(received, 4), 0xFFFFFFFFu);
    EXPECT_NE(result.Err.find("88244 bytes"), std::string::npos) << result.Err;
}

// A socket nobody listens on is a file that cannot be opened: said, with nothing recorded.
TEST(RecSocket, WithoutAListenerFailsWithTheReason) {
    const std::string dir = TestDir();
    const std::string path = dir + "/take.wav";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(listener); // the name stays, with no one behind it
    const TExit result = Rec({"-d", "1", path}, {fastTone}, dir);
    EXPECT_EQ(result.Code, 1) << result.Err;
    EXPECT_EQ(CountLines(result.Err), 1) << result.Err;
    EXPECT_NE(result.Err.find("Connection refused"), std::string::npos) << result.Err;
}

// Binary sound is not for a screen: refused before anything starts.
TEST(RecStandardOutput, OnATerminalIsRefused) {
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        setenv("ZS_VIRTUAL_CAPTURE", "tone:freq=1000,speed=0", 1);
        execl(ZS_REC_PROGRAM, ZS_REC_PROGRAM, "-d", "1", "-f", "wav", "-", nullptr);
        _exit(127);
    }
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << text;
    EXPECT_EQ(CountLines(text), 1) << text;
    EXPECT_NE(text.find("standard output is a terminal"), std::string::npos) << text;
}

} // namespace
