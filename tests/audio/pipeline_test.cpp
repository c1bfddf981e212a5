/*
 * Drives TAuOutput through whole runs, from a memory input into a vector, and checks the order of
 * events, the bytes moved and how often each stage ran. A run prepares the output, moves blocks on
 * a worker until one returns false, then finishes the destination. OnDone reaches the test thread
 * only while it pumps events, through PumpUntil or CheckSynchronize. A test that needs the worker
 * at a known place turns on holdBlocks, closes the gate, starts the run and waits until the gate
 * reports a waiter. Bytes and counters add up over the runs of one output.
 */
#include "AuClasses.h"
#include "MemoryInput.h"
#include "PumpUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A gate the worker can be held at inside a block.
class Gate {
  public:
    // Forgets the last waiter as well, so that Waiting() turns true only for a thread that reaches
    // the gate after this call.
    void Close() {
        std::lock_guard lock(m_);
        open_ = false;
        waiting_ = false;
    }
    // Notifies under the lock: the gate may be destroyed as soon as the waiter has passed.
    void Open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    // Marks the arrival before it blocks. The mark stays after the thread has passed, until the
    // next Close().
    void Pass() {
        std::unique_lock lock(m_);
        waiting_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
    }
    bool Waiting() {
        std::lock_guard lock(m_);
        return waiting_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = true;
    bool waiting_ = false;
};

// An output that moves blocks into memory and records what happened, in order.
class TRecordingOutput : public TAuOutput {
  public:
    explicit TRecordingOutput(TComponent* owner) : TAuOutput(owner) {
        // The count goes up before the test's own hook runs, so a hook that reads dones finds the
        // run that just ended included.
        OnDone = [this](TComponent* sender) {
            EXPECT_EQ(sender, this);
            Log("done");
            ++dones;
            if (onDone) {
                onDone();
            }
        };
        OnThreadException = [this](TComponent*) { Log("exception:" + ExceptionMessage); };
    }
    // The worker calls the overrides below and uses the gate and the vector, so it has to end
    // here, while these members still exist.
    ~TRecordingOutput() override { Shutdown(); }

    // The stream is opened before the failure is thrown, so a failed prepare leaves an open input
    // for FinishOutput to close.
    void PrepareOutput() override {
        ++prepares;
        Input()->OpenStream();
        if (failPrepare) {
            throw EAuException("Cannot prepare");
        }
    }
    // Moves at most 16 bytes a call. An input of 160 bytes gives ten full blocks, then an empty
    // read whose false result ends the run.
    bool OutputBlock(bool Abort) override {
        if (Abort) {
            return false;
        }
        if (!CanOutput) {
            return true;
        }
        // The worker is held after the Abort check, so a stop that comes while it waits takes
        // effect only after this block is written.
        if (holdBlocks) {
            gate.Pass();
        }
        std::uint8_t block[16];
        const std::int32_t n = Input()->CopyBytes(block, sizeof block);
        written.insert(written.end(), block, block + n);
        return n > 0;
    }
    // Counts the call and closes the stream before it may throw: a failed finish still shows in
    // the count and leaves the input ready for another run.
    void FinishOutput() override {
        ++finishes;
        if (Input()->Busy) {
            Input()->CloseStream();
        }
        if (failFinish) {
            throw EAuException("Cannot finish");
        }
    }

    void Log(const std::string& entry) {
        std::lock_guard lock(logLock);
        log.push_back(entry);
    }
    // Gives a copy taken under the lock, so the caller can compare it while handlers go on adding
    // entries.
    std::vector<std::string> Events() {
        std::lock_guard lock(logLock);
        return log;
    }

    std::mutex logLock;
    std::vector<std::string> log;
    // Has no lock: tests read it only once they have seen the run's OnDone. It is not emptied
    // between runs, so three runs of 160 bytes leave 480.
    std::vector<std::uint8_t> written;
    std::atomic<int> prepares{0};
    std::atomic<int> finishes{0};
    // A plain int is enough, since OnDone is delivered on the test thread as it pumps; the
    // counters above are atomic because tests also read them without waiting for OnDone.
    int dones = 0;
    std::atomic<bool> failPrepare{false};
    std::atomic<bool> failFinish{false};
    std::atomic<bool> holdBlocks{false};
    Gate gate;
    std::function<void()> onDone;
};

// Bytes 0, 1, 2 and so on, wrapping after 255. The tests ask for at most 160, so no value repeats
// and a lost or swapped byte shows.
std::vector<std::uint8_t> Counting(int n) {
    std::vector<std::uint8_t> bytes(n);
    for (int i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    return bytes;
}

// The owner is declared first because the constructors of the input and the output receive it.
// With 160 bytes in blocks of 16, each block adds exactly 10 percent.
struct Pipeline {
    TComponent owner{nullptr};
    TMemoryInput* input = new TMemoryInput(&owner, Counting(160));
    TRecordingOutput* output = new TRecordingOutput(&owner);
    Pipeline() {
        output->ConnectInput(input);
        output->OnProgress = [this](TComponent*) {
            output->Log("progress:" + std::to_string(output->Progress()));
        };
    }
};

TEST(Progress, RoundsHalvesToEvenAndDoesNotClamp) {
    struct Case {
        std::int32_t position, size;
        int expected;
    };
    // Halves go to the even neighbour: 1/8 is 12.5 and gives 12, 3/8 is 37.5 and gives 38. A size
    // of -1 gives -1 and a size of 0 gives 0, with no division. 9/8 shows that values above 100
    // pass through. In the last case position times 100 would not fit in 32 bits.
    const Case cases[] = {{0, -1, -1},
                          {5, 0, 0},
                          {1, 8, 12},
                          {3, 8, 38},
                          {5, 8, 62},
                          {4, 8, 50},
                          {1, 3, 33},
                          {9, 8, 112},
                          {8, 8, 100},
                          {0, 8, 0},
                          {1, 200, 0},
                          {3, 200, 2},
                          {2147483647, 2147483647, 100}};
    TComponent owner(nullptr);
    auto* input = new TMemoryInput(&owner, {});
    auto* output = new TRecordingOutput(&owner);
    EXPECT_EQ(output->Progress(), 0) << "no input";
    output->ConnectInput(input);
    for (const Case& c : cases) {
        input->Position = c.position;
        input->Size = c.size;
        EXPECT_EQ(output->Progress(), c.expected) << c.position << "/" << c.size;
    }
}

TEST(Run, MovesEveryByteAndReportsProgressThenDoneOnce) {
    Pipeline p;
    p.output->Run();
    ASSERT_TRUE(PumpUntil([&] { return p.output->dones == 1; }));
    EXPECT_EQ(p.output->written, Counting(160));
    // Ten blocks give ten reports; the empty read that ends the run adds none.
    const std::vector<std::string> expected = {
        "progress:10", "progress:20", "progress:30", "progress:40",  "progress:50", "progress:60",
        "progress:70", "progress:80", "progress:90", "progress:100", "done"};
    EXPECT_EQ(p.output->Events(), expected);
    EXPECT_EQ(p.output->finishes, 1);
    EXPECT_FALSE(p.output->Busy);
    EXPECT_EQ(p.input->closes, 1);
}

TEST(Run, RefusesMisuse) {
    Pipeline p;
    // Set before Run(), or the worker could be through its blocks, and the output free again, by
    // the time of the second Run().
    p.output->holdBlocks = true;
    p.output->gate.Close();
    p.output->Run();
    ASSERT_TRUE(PumpUntil([&] { return p.output->gate.Waiting(); }));
    try {
        p.output->Run();
        FAIL() << "second Run accepted";
    } catch (const EAuException& e) {
        EXPECT_STREQ(e.what(), "Component is Busy");
    }
    EXPECT_TRUE(p.output->Busy) << "the run under way is untouched";
    p.output->gate.Open();
    ASSERT_TRUE(PumpUntil([&] { return p.output->dones == 1; }));
    EXPECT_EQ(p.output->written.size(), 160u);

    // With the first run over, only the missing input is left as a reason to refuse. The refusal
    // must not leave the output marked busy.
    p.output->ConnectInput(nullptr);
    try {
        p.output->Run();
        FAIL() << "Run without input accepted";
    } catch (const EAuException& e) {
        EXPECT_STREQ(e.what(), "Input is not assigned");
    }
    EXPECT_FALSE(p.output->Busy);
}

TEST(Stop, OnAnIdleOutputChangesNothingVisible) {
    Pipeline p;
    p.output->Stop(true);
    // Pumps for a while so that an event wrongly queued by the stop would show up in the log. The
    // full run afterwards proves that the stop is not remembered.
    CheckSynchronize(50);
    EXPECT_TRUE(p.output->Events().empty());
    p.output->Run();
    ASSERT_TRUE(PumpUntil([&] { return p.output->dones == 1; }));
    EXPECT_EQ(p.output->written.size(), 160u);
}

TEST(Stop, MidRunFinishesTheBlockAndTheDestination) {
    Pipeline p;
    p.output->holdBlocks = true;
    p.output->gate.Close();
    p.output->Run();
    ASSERT_TRUE(PumpUntil([&] { return p.output->gate.Waiting(); }));
    // The stop is asked for while the first block is held. With the gate opened first, the worker
    // could move more blocks and the count of 16 bytes would depend on timing.
    p.output->Stop(true);
    p.output->gate.Open();
    ASSERT_TRUE(PumpUntil([&] { return p.output->dones == 1; }));
    EXPECT_EQ(p.output->written.size(), 16u) << "the block under way is completed";
    EXPECT_EQ(p.output->finishes, 1);
    // 16 of 160 bytes.
    EXPECT_EQ(p.output->Progress(), 10) << "progress keeps its value";
    CheckSynchronize(50);
    EXPECT_EQ(p.output->dones, 1);
}

// An input whose data arrive over time and that can end its stream, as a capture device does:
// a read waits for data, EndStream wakes it, and what had arrived is still handed out.
class TArrivingInput : public TMemoryInput {
  public:
    using TMemoryInput::TMemoryInput;
    // Takes the total that has arrived since the start, not an increment: 48 followed by 56 means
    // 8 more bytes. Without notify the sleeping reader is left to be woken by EndStream.
    void Arrive(std::int32_t bytes, bool notify = true) {
        std::lock_guard lock(m_);
        arrived_ = bytes;
        if (notify) {
            cv_.notify_all();
        }
    }
    bool Waiting() {
        std::lock_guard lock(m_);
        return waiting_;
    }
    bool CanEndStream() override { return Busy; }
    // Setting the flag under the lock keeps the wake-up from slipping in between the reader's
    // check and its sleep. The result is false when no stream is open.
    bool EndStream() override {
        std::lock_guard lock(m_);
        ended_ = Busy;
        cv_.notify_all();
        return ended_;
    }
    void ReadData(std::uint8_t*& Buffer, std::int32_t& Bytes) override {
        std::unique_lock lock(m_);
        waiting_ = true;
        // Either new data or the end of the stream lets the read go on.
        cv_.wait(lock, [&] { return arrived_ > Position || ended_; });
        waiting_ = false;
        // With 48 bytes read and 56 arrived, at most 8 are handed out. Once the stream has ended
        // and all of it is read, this comes to 0, which the output takes as the end.
        Bytes = std::min(Bytes, arrived_ - Position);
        lock.unlock();
        TMemoryInput::ReadData(Buffer, Bytes);
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::int32_t arrived_ = 0;
    bool ended_ = false;
    bool waiting_ = false;
};

// A stop while the worker waits for data ends the input's stream: the worker wakes, writes what
// had arrived (not only what it had read) and ends the run, with no progress after the stop.
TEST(Stop, AnInputThatCanEndItsStreamIsReadUpToTheStop) {
    TComponent owner(nullptr);
    auto* input = new TArrivingInput(&owner, Counting(160));
    auto* output = new TRecordingOutput(&owner);
    output->ConnectInput(input);
    output->OnProgress = [&](TComponent*) { output->Log("progress"); };
    input->Arrive(48);
    output->Run();
    // Both conditions are needed: all 48 bytes are consumed and the worker has come back for more,
    // so the stop meets it inside a waiting read.
    ASSERT_TRUE(PumpUntil([&] { return input->Position == 48 && input->Waiting(); }));
    input->Arrive(56, false); // arrived, but the reader has not been told
    // Only what is logged after this point is compared, as the progress reports before the stop
    // are not under test.
    const auto eventsBeforeStop = output->Events().size();
    output->Stop(true);
    ASSERT_TRUE(PumpUntil([&] { return output->dones == 1; }));
    EXPECT_EQ(output->written, std::vector<std::uint8_t>(Counting(56)));
    const auto events = output->Events();
    EXPECT_EQ(std::vector<std::string>(events.begin() + eventsBeforeStop, events.end()),
              std::vector<std::string>{"done"});
    EXPECT_EQ(output->finishes, 1);
    EXPECT_FALSE(input->Busy);
}

TEST(Run, FailingPrepareReportsInsideRunThenDone) {
    Pipeline p;
    p.output->failPrepare = true;
    p.output->Run();
    // Checked before any pumping: the exception is reported from within Run() itself, while done
    // comes only with the pumping further down.
    EXPECT_EQ(p.output->Events(), std::vector<std::string>{"exception:Cannot prepare"});
    EXPECT_EQ(p.output->ExceptionMessage, "Cannot prepare");
    EXPECT_FALSE(p.output->Busy);
    EXPECT_FALSE(p.output->CanOutput);
    EXPECT_EQ(p.output->finishes, 1) << "the destination is finished";
    ASSERT_TRUE(PumpUntil([&] { return p.output->dones == 1; }));

    // The next run clears the old message and works as usual, so the failed one has left nothing
    // open.
    p.output->failPrepare = false;
    p.output->Run();
    EXPECT_TRUE(p.output->ExceptionMessage.empty());
    ASSERT_TRUE(PumpUntil([&] { return p.output->dones == 2; }));
    EXPECT_EQ(p.output->written.size(), 160u);
}

TEST(Run, FailingBlockEndsTheRunWithExceptionBeforeDone) {
    Pipeline p;
    // Three reads succeed, which brings progress to 30 percent, and the fourth throws.
    p.input->failOnRead = 4;
    p.output->Run();
    ASSERT_TRUE(PumpUntil([&] { return p.output->dones == 1; }));
    const std::vector<std::string> expected = {"progress:10", "progress:20", "progress:30",
                                               "exception:Test input failed to read", "done"};
    EXPECT_EQ(p.output->Events(), expected);
    EXPECT_FALSE(p.output->Busy);
    EXPECT_EQ(p.output->finishes, 1);

    p.input->failOnRead = 0;
    p.output->Run();
    ASSERT_TRUE(PumpUntil([&] { return p.output->dones == 2; }));
}

TEST(Run, FailingFinishClosesTheRunOnceAndTheWorkerSurvives) {
    Pipeline p;
    p.output->failFinish = true;
    p.output->Run();
    ASSERT_TRUE(PumpUntil([&] { return p.output->dones == 1; }));
    EXPECT_EQ(p.output->finishes, 1) << "a failed finish is not repeated";
    // The entry before the last one, since done closes the log.
    EXPECT_EQ(p.output->Events().end()[-2], "exception:Cannot finish");
    EXPECT_FALSE(p.output->Busy);
    EXPECT_FALSE(p.output->CanOutput);

    p.output->failFinish = false;
    p.output->Run();
    ASSERT_TRUE(PumpUntil([&] { return p.output->dones == 2; }));
    EXPECT_EQ(p.output->finishes, 2);
}

TEST(Run, FromOnDoneStartsTheNextRun) {
    Pipeline p;
    p.output->onDone = [&] {
        // The count already includes the run that just ended: the hook starts a run at 1 and at 2
        // and stops at 3.
        if (p.output->dones < 3) {
            p.output->Run();
        }
    };
    p.output->Run();
    ASSERT_TRUE(PumpUntil([&] { return p.output->dones == 3; }));
    EXPECT_EQ(p.output->prepares, 3);
    EXPECT_EQ(p.output->finishes, 3);
    EXPECT_EQ(p.output->written.size(), 3 * 160u);
}

TEST(Run, WithoutSuspendWhenIdleLoopsWithoutEndingARunTwice) {
    Pipeline p;
    // The worker keeps looping after a run instead of being suspended. The pumping after the first
    // done gives it time to finish the same run again, which the counts would show.
    p.output->SetSuspendWhenIdle(false);
    p.output->Run();
    ASSERT_TRUE(PumpUntil([&] { return p.output->dones == 1; }));
    CheckSynchronize(100);
    EXPECT_EQ(p.output->finishes, 1);
    EXPECT_EQ(p.output->dones, 1);
    EXPECT_FALSE(p.output->Thread->Suspended());
    p.output->Run();
    ASSERT_TRUE(PumpUntil([&] { return p.output->dones == 2; }));
    EXPECT_EQ(p.output->written.size(), 2 * 160u);
}

TEST(ConnectInput, WhileRunningSwitchesToTheNewInputWithoutDone) {
    Pipeline p;
    // The value 0xEE is 238, above the 0 to 159 of the first input, so the two sources can be told
    // apart in the output.
    auto* second = new TMemoryInput(&p.owner, std::vector<std::uint8_t>(48, 0xEE));
    p.output->holdBlocks = true;
    p.output->gate.Close();
    p.output->Run();
    ASSERT_TRUE(PumpUntil([&] { return p.output->gate.Waiting(); }));
    // The gate opens before the switch because a worker held there could not complete the block
    // under way, and the old input has to be finished before the new one is prepared.
    p.output->gate.Open();
    p.output->holdBlocks = false;
    p.output->ConnectInput(second);
    ASSERT_TRUE(PumpUntil([&] { return p.output->dones == 1; }));
    EXPECT_EQ(p.output->Input(), second);
    EXPECT_EQ(p.output->finishes, 2);
    EXPECT_EQ(p.output->prepares, 2);
    EXPECT_EQ(p.input->closes, 1);
    // How much of the first input was written before the switch depends on timing, so only the
    // last 48 bytes are compared.
    EXPECT_EQ(std::vector<std::uint8_t>(p.output->written.end() - 48, p.output->written.end()),
              std::vector<std::uint8_t>(48, 0xEE));
}

TEST(ConnectInput, RemovalOfTheInputStopsTheRunWithoutDone) {
    Pipeline p;
    p.output->holdBlocks = true;
    p.output->gate.Close();
    p.output->Run();
    ASSERT_TRUE(PumpUntil([&] { return p.output->gate.Waiting(); }));
    p.output->gate.Open();
    p.output->holdBlocks = false;
    // The run has ended by the time the delete returns: the checks below follow with no pumping in
    // between.
    delete p.input;
    EXPECT_EQ(p.output->Input(), nullptr);
    EXPECT_FALSE(p.output->Busy);
    EXPECT_EQ(p.output->finishes, 1);
    CheckSynchronize(100);
    EXPECT_EQ(p.output->dones, 0);
}

TEST(Destroy, ARunningOutputFinishesWithoutDone) {
    TComponent owner(nullptr);
    auto* input = new TMemoryInput(&owner, Counting(160));
    auto output = std::make_unique<TRecordingOutput>(nullptr);
    output->ConnectInput(input);
    int dones = 0;
    output->onDone = [&] { ++dones; };
    output->holdBlocks = true;
    output->gate.Close();
    output->Run();
    ASSERT_TRUE(PumpUntil([&] { return output->gate.Waiting(); }));
    // The other thread needs a plain pointer, because the unique_ptr is already being changed by
    // reset() when the gate is opened.
    auto* raw = output.get();
    // Destruction waits for the worker, which blocks this thread, so another one has to open the
    // gate. The delay lets the destructor start first.
    std::thread opener([raw] {
        std::this_thread::sleep_for(20ms);
        raw->gate.Open();
    });
    output.reset();
    opener.join();
    CheckSynchronize(100);
    EXPECT_EQ(dones, 0);
    EXPECT_FALSE(input->Busy) << "the destination was finished and the input closed";
}

TEST(Destroy, APendingDoneIsNotDeliveredAfterTheOutputIsGone) {
    TComponent owner(nullptr);
    auto* input = new TMemoryInput(&owner, Counting(16));
    // Counted outside the output, as its own counter is gone when the check is made.
    int dones = 0;
    {
        TRecordingOutput output(nullptr);
        output.ConnectInput(input);
        output.onDone = [&] { ++dones; };
        output.Run();
        // Not pumping: the run's end stays queued for this thread while the output goes.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // The count is atomic and shows the end of the run without pumping; PumpUntil here would
        // deliver the very event that must stay pending.
        while (output.finishes == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(output.finishes, 1);
    }
    CheckSynchronize(100);
    EXPECT_EQ(dones, 0);
}

// Back-to-back runs in the three ways a run can be restarted at once. Every run must be
// finished exactly once, every announced end delivered once, and nothing may hang.
// A concrete output must end the worker before its own part is gone; one whose destructor
// forgets to is stopped when it is destroyed after a run, not only when a run is under way.
TEST(DestroyDeathTest, AnOutputThatForgetsShutdownEndsTheProgram) {
    // The threadsafe style starts the test program anew for the child process, which matters here
    // because the statement uses a worker thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    class TForgetful : public TAuOutput {
      public:
        using TAuOutput::TAuOutput;
        // The first block already ends the run, so the output is idle when it is destroyed. The
        // class has no destructor of its own that calls Shutdown.
        bool OutputBlock(bool) override { return false; }
        void FinishOutput() override {}
        void PrepareOutput() override {}
    };
    EXPECT_DEATH(
        {
            TMemoryInput input(nullptr, Counting(16));
            TForgetful output(nullptr);
            output.ConnectInput(&input);
            output.Run();
            PumpUntil([&] { return !output.Busy; });
        },
        "did not call Shutdown");
}

TEST(Stress, BackToBackRunsLoseNothing) {
    constexpr int runs = 10000;
    TComponent owner(nullptr);
    auto* input = new TMemoryInput(&owner, Counting(64));
    auto* output = new TRecordingOutput(&owner);
    output->ConnectInput(input);
    int started = 0;
    int expectedDones = 0;
    const auto start = std::chrono::steady_clock::now();
    while (started < runs) {
        switch (started % 3) {
        case 0: { // a chain of runs started from OnDone
            const int chainEnd = std::min(started + 5, runs);
            // One done for each run of the chain: starting from 0 with a chain end of 5, the first
            // run is started below and the hook starts the other four.
            const int expectedAfter = output->dones + (chainEnd - started);
            output->onDone = [&] {
                if (started < chainEnd) {
                    ++started;
                    ++expectedDones;
                    output->Run();
                }
            };
            ++started;
            ++expectedDones;
            output->Run();
            // Waiting for the output to be free matters as much as the count, since a Run() on a
            // busy output throws.
            ASSERT_TRUE(PumpUntil([&] { return output->dones == expectedAfter && !output->Busy; }))
                << "chain ending at run " << chainEnd;
            // The hook refers to chainEnd, which exists only inside this case, and it must not
            // start runs on behalf of later steps.
            output->onDone = nullptr;
            break;
        }
        case 1: // Stop(True), then Run the moment the output is free again
            ++started;
            ++expectedDones;
            output->Run();
            output->Stop(true);
            ASSERT_TRUE(PumpUntil([&] { return !output->Busy; }));
            ++started;
            ++expectedDones;
            output->Run();
            ASSERT_TRUE(PumpUntil([&] { return !output->Busy; }));
            break;
        default: // Stop(False) mid-run + WaitForStop, then Run at once
            // Only the started count goes up: a run ended by Stop(false) is expected to announce
            // no done.
            ++started;
            output->gate.Close();
            output->holdBlocks = true;
            output->Run();
            ASSERT_TRUE(PumpUntil([&] { return output->gate.Waiting(); }));
            output->Stop(false);
            // Must come before WaitForStop(), which would otherwise wait for a worker that is
            // still held at the gate.
            output->gate.Open();
            output->WaitForStop();
            output->holdBlocks = false;
            break;
        }
    }
    // Accepts more dones than expected, then pumps a little longer, so that a surplus one is
    // caught by the exact comparison below instead of ending in a timeout.
    ASSERT_TRUE(PumpUntil([&] { return output->dones >= expectedDones && !output->Busy; }, 60s));
    CheckSynchronize(100);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d runs in %.2f s\n", started, seconds);
    EXPECT_EQ(output->prepares, started);
    EXPECT_EQ(output->finishes, started);
    EXPECT_EQ(output->dones, expectedDones);
    // Each opened stream was closed again, including those of the stopped runs.
    EXPECT_EQ(input->opens, input->closes);
}

} // namespace
