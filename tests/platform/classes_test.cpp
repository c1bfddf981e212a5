/*
 * Exercises components, worker threads, calls synchronized onto the main thread, and file streams,
 * using real threads, files and pipes. Small subclasses record what happens: one logs its own
 * release and the removals it is told of, the other two run a worker whose fields the test reads
 * once that worker has suspended or ended. The stream tests build their files under one scratch
 * directory and check which exception is raised and, in places, what it reports.
 */
#include "Component.h"
#include "Exception.h"
#include "FileStream.h"
#include "Synchronize.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> events;

class TNamed : public TComponent {
  public:
    TNamed(TComponent* owner, const std::string& name) : TComponent(owner) { SetName(name); }
    // Logged before the base destructor runs, so "free b" comes ahead of the notices that b's
    // removal sends to a and c.
    ~TNamed() override { events.push_back("free " + Name()); }
    void Notification(TComponent* component, TOperation operation) override {
        if (operation == opRemove) {
            events.push_back(Name() + " sees removal of " + component->Name());
        }
        TComponent::Notification(component, operation);
    }
};

TEST(Component, FreesOwnedInReverseOrderAndTellsTheOthers) {
    events.clear();
    {
        TComponent owner(nullptr);
        new TNamed(&owner, "a");
        auto* b = new TNamed(&owner, "b");
        new TNamed(&owner, "c");
        delete b;
        EXPECT_EQ(owner.ComponentCount(), 2);
    }
    const std::vector<std::string> expected = {
        "free b", "a sees removal of b", "c sees removal of b", "a sees removal of c", "free c",
        "free a"};
    EXPECT_EQ(events, expected);
}

class TCounter : public TThread {
  public:
    // The worker must end here: once this destructor returns, passes is gone, and Execute still
    // uses it.
    ~TCounter() override { TerminateAndWait(); }
    std::atomic<int> passes{0};

  protected:
    void Execute() override {
        while (!Terminated()) {
            // Counted before suspending, so a changed suspend count means this pass is already
            // included.
            ++passes;
            Suspend();
        }
    }
};

TEST(Thread, StartsSuspendedAndKeepsAResumeThatArrivesEarly) {
    TCounter thread;
    EXPECT_TRUE(thread.Suspended());
    thread.Resume();
    thread.WaitForSuspendAfter(0);
    EXPECT_EQ(thread.passes, 1);
    for (int i = 2; i <= 1000; ++i) {
        // Sampled before Resume. Sampled afterwards, it could already include the new suspension,
        // and the loop below would spin forever.
        const std::uint64_t seen = thread.SuspendCount();
        thread.Resume();
        while (thread.SuspendCount() == seen) {
            std::this_thread::yield();
        }
        ASSERT_EQ(thread.passes, i);
    }
}

class TSyncCaller : public TThread {
  public:
    ~TSyncCaller() override { TerminateAndWait(); }
    std::string caught;
    int ranOn = 0;

  protected:
    void Execute() override {
        // Leaves 1 for the main thread and 2 for another one; 0 means the call never ran.
        Synchronize([this] { ranOn = IsMainThread() ? 1 : 2; });
        try {
            Synchronize([] { throw Exception("raised on the main thread"); });
        } catch (const Exception& e) {
            caught = e.what();
        }
    }
};

TEST(Synchronize, RunsOnTheMainThreadAndRaisesInTheCaller) {
    TSyncCaller thread;
    thread.Resume();
    // The main thread waits here while the worker needs it for both calls, so the wait itself has
    // to run them. Afterwards the worker no longer writes the fields checked below.
    thread.TerminateAndWait();
    EXPECT_EQ(thread.ranOn, 1);
    EXPECT_EQ(thread.caught, "raised on the main thread");
}

std::string Scratch(const std::string& name) {
    const char* dir = std::getenv("ZS_TEST_TMP");
    return std::string(dir ? dir : "/tmp") + "/" + name;
}

TEST(FileStream, ErrorsNameTheFileAndTheReason) {
    try {
        TFileStream stream("/nonexistent-folder/x.wav", fmCreate);
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_STREQ(e.what(),
                     "Cannot create file \"/nonexistent-folder/x.wav\". No such file or directory");
    }
    const std::string name = Scratch("exclusive.bin");
    {
        TFileStream created(name, fmCreate);
        created.WriteBuffer("abcd", 4);
    }
    TFileStream first(name, fmOpenReadWrite | fmShareExclusive);
    EXPECT_EQ(first.Size(), 4);
    EXPECT_THROW(TFileStream(name, fmOpenReadWrite | fmShareExclusive), EFOpenError);
}

// A file that keeps nothing (/dev/null) has nothing to sync; that is no write error.
TEST(FileStream, FlushOfAFileThatCannotBeSyncedIsNoError) {
    TFileStream sink("/dev/null", fmCreate);
    sink.WriteBuffer("abcd", 4);
    EXPECT_NO_THROW(sink.Flush());
}

// Whatever cannot be written in place is a stream: a pipe, a FIFO, a file opened for appending
// (every write lands at its end). A FIFO given by name is opened for writing only, so that its
// reader's going is a failed write naming the cause, not a process killed by SIGPIPE.
TEST(FileStream, WhatCannotSeekIsAStream) {
    const std::string file = Scratch("seekable.bin");
    EXPECT_TRUE(TFileStream(file, fmCreate).CanSeek());
    // A plain seek succeeds on an append descriptor, so this answer cannot come from a trial seek
    // alone.
    EXPECT_FALSE(TFileStream(::open(file.c_str(), O_WRONLY | O_APPEND), file).CanSeek());
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    TFileStream pipeEnd(ends[1], "standard output");
    EXPECT_FALSE(pipeEnd.CanSeek());

    const std::string fifo = Scratch("stream.fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Without O_NONBLOCK this open would wait for a writer. The reader must exist before the
    // stream opens the FIFO for writing, which otherwise has no partner.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    TFileStream stream(fifo, fmCreate);
    EXPECT_FALSE(stream.CanSeek());
    stream.WriteBuffer("abcd", 4);
    char got[4] = {};
    EXPECT_EQ(::read(reader, got, 4), 4);
    EXPECT_EQ(stream.Written(), 4);
    ::close(reader);
    try {
        stream.WriteBuffer("efgh", 4);
        FAIL() << "a FIFO without a reader took the write";
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Info().Cause, TFailureCause::ReaderGone) << e.what();
    }
    // Checked before the unlink, while the FIFO still has its name.
    EXPECT_FALSE(stream.Deleted());
    ::unlink(fifo.c_str());
}

} // namespace
