#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A PulseAudio server of the test's own, on a private socket and runtime folder, so tests running
// beside it never see it: a null sink "nullsink" playing a 1000 Hz sine, whose monitor is the
// default source, plus the modules a test adds (each a -L argument). PULSE_SERVER points this
// process at it while it lives; it is stopped by its process id, and dies with the test.
class PulseServer {
  public:
    static bool Installed() { return access(program, X_OK) == 0; }

    explicit PulseServer(const std::vector<std::string>& modules = {}) {
        if (!Installed()) {
            return;
        }
        namespace fs = std::filesystem;
        const char* tmp = std::getenv("ZS_TEST_TMP");
        dir_ = fs::path(tmp ? tmp : "/tmp") / ("pulse-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "run");
        fs::permissions(dir_ / "run", fs::perms::owner_all);
        socket_ = (dir_ / "native").string();
        std::vector<std::string> args = {"pulseaudio",
                                         "-n",
                                         "--daemonize=no",
                                         "--exit-idle-time=-1",
                                         "--disallow-exit",
                                         "--log-target=file:" + (dir_ / "pulse.log").string(),
                                         "-L",
                                         "module-native-protocol-unix auth-anonymous=1 socket=" +
                                             socket_,
                                         "-L",
                                         "module-null-sink sink_name=nullsink rate=44100",
                                         "-L",
                                         "module-sine sink=nullsink frequency=1000"};
        for (const auto& module : modules) {
            args.insert(args.end(), {"-L", module});
        }
        std::vector<std::string> env = {
            "HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
            "PULSE_RUNTIME_PATH=" + (dir_ / "run/pulse").string(),
            "PULSE_STATE_PATH=" + (dir_ / "state").string(), "PATH=/usr/bin:/bin"};
        std::vector<char*> argv;
        std::vector<char*> envp;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        // Forked by hand so that the server ends with the test even when the test crashes; it
        // must not hold the test's output open either.
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execve(program, argv.data(), envp.data());
            _exit(127);
        }
        if (pid_ < 0) {
            pid_ = 0;
            return;
        }
        setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
        // Ready once it answers; the default source is the tone's monitor.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(socket_) && Pactl("set-default-source nullsink.monitor").second) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~PulseServer() {
        unsetenv("PULSE_SERVER");
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) {
            std::filesystem::remove_all(dir_);
        }
    }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool Ready() const { return ready_; }
    // Why the tests that need it are skipped.
    static const char* SkipReason() { return "pulseaudio is not installed"; }

    // Runs pactl against this server: its output, and whether it succeeded.
    std::pair<std::string, bool> Pactl(const std::string& arguments) const {
        const std::string command =
            "PULSE_SERVER=unix:" + socket_ + " pactl " + arguments + " 2>&1";
        std::string output;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) {
            return {"", false};
        }
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, pipe)) {
            output += chunk;
        }
        return {output, pclose(pipe) == 0};
    }
    // Loads a module while the server runs (a device plugged in); its index, or -1.
    int Load(const std::string& module) const {
        const auto [output, ok] = Pactl("load-module " + module);
        return ok ? std::atoi(output.c_str()) : -1;
    }
    // Unloads it (the device unplugged).
    bool Unload(int index) const { return Pactl("unload-module " + std::to_string(index)).second; }

  private:
    static constexpr const char* program = "/usr/bin/pulseaudio";
    std::filesystem::path dir_;
    std::string socket_;
    pid_t pid_ = 0;
    bool ready_ = false;
};
