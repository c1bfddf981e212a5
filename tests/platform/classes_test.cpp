#include "Component.h"
#include "Exception.h"
#include "FileStream.h"
#include "Synchronize.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> events;

class TNamed : public TComponent {
  public:
    TNamed(TComponent* owner, const std::string& name) : TComponent(owner) { SetName(name); }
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
    ~TCounter() override { TerminateAndWait(); }
    std::atomic<int> passes{0};

  protected:
    void Execute() override {
        while (!Terminated()) {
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

} // namespace
