#pragma once

#include "GuiApplication.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// An Xvfb of our own on a free display; it tells its number through a pipe once it is ready.
class XServer {
  public:
    bool Start() {
        int fds[2];
        if (::pipe(fds) != 0) {
            return false;
        }
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb",        "-displayfd", fd.c_str(), "-screen", "0",
                              "1024x768x24", "-nolisten",  "tcp",      nullptr};
        const int spawned =
            ::posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ);
        ::close(fds[1]);
        if (spawned != 0) {
            ::close(fds[0]);
            pid_ = -1;
            return false;
        }
        std::string display;
        pollfd ready{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&ready, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') {
            display += c;
        }
        ::close(fds[0]);
        if (display.empty()) {
            return false;
        }
        ::setenv("DISPLAY", (":" + display).c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        return true;
    }
    ~XServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

  private:
    pid_t pid_ = -1;
};

// The main of a test binary that needs a real X server: starts one, runs `beforeApplication`,
// creates the application object and runs the tests.
template <typename Setup> int RunTestsOnXServer(int argc, char** argv, Setup beforeApplication) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    XServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    beforeApplication();
    TGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
