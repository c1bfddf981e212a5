// Ctrl+C handling of zeltosonaro-rec in-process: the first signal is counted and wakes the main
// thread; the second ends the process at once, by that signal.

#include "Interrupts.h"
#include "Synchronize.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Waits, serving the main thread's wake-ups, until `done` holds or a generous bound passes.
template <typename Pred> bool Await(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        WaitForMainThreadSignal(MainThreadSignalCount(), 10);
    }
    return done();
}

TEST(RecInterrupts, CountsSignalsUntilTheSecond) {
    TInterrupts interrupts([] {});
    EXPECT_EQ(interrupts.Count(), 0);
    raise(SIGTERM);
    EXPECT_TRUE(Await([&] { return interrupts.Count() == 1; }));
}

TEST(RecInterruptsDeathTest, SecondSignalEndsTheProcessByThatSignal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TInterrupts interrupts([] { std::fputs("stopping at once\n", stderr); });
            raise(SIGINT);
            if (Await([&] { return interrupts.Count() == 1; })) {
                raise(SIGINT);
                std::this_thread::sleep_for(30s);
            }
            std::exit(0);
        },
        testing::KilledBySignal(SIGINT), "stopping at once");
}

TEST(RecInterrupts, LeavesTheUsualDispositionsBehind) {
    {
        TInterrupts interrupts([] {});
    }
    struct sigaction action {};
    sigaction(SIGINT, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}

} // namespace
