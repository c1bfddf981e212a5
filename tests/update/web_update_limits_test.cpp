#include "WebUpdateFixture.h"

#include "Shell.h"
#include "Synchronize.h"

#include <chrono>
#include <filesystem>
#include <functional>

namespace {

using TBehaviour = TTestHttpServer::TBehaviour;
using TResponse = TTestHttpServer::TResponse;

// A least rate of 64 bytes a second over every 2 s: any loopback transfer passes it however
// loaded the machine, a server sending a byte every 50 ms does not.
constexpr TWebUpdate::TLimits slowServerLimits{5000, 15000, 30000, 64, 2000};

class WebUpdateLimits : public WebUpdateFixture {
  protected:
    void SetUp() override {
        WebUpdateFixture::SetUp();
        update.SetLimits(slowServerLimits);
        answerOverwrite = true;
    }
    // Runs a check on the checker's thread and serves its events; false when it was still
    // running after `limit`, far longer than any bounded check takes.
    bool CheckEndsWithin(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        EXPECT_TRUE(update.StartUpdateCheck());
        while (update.Checking() && std::chrono::steady_clock::now() < deadline) {
            WaitForMainThreadSignal(MainThreadSignalCount(), 50);
        }
        return !update.Checking();
    }
    // The download folder, which is also where checked files get their private folders.
    bool NothingLeftBehind() const { return std::filesystem::is_empty(tmp); }
};

// Before: the deadline grew with the announced length at 1 KiB/s, so a server announcing
// 100 MiB could hold the download for 28 hours with a byte now and then.
TEST_F(WebUpdateLimits, EveryDownloadEndsInBoundedTime) {
    struct {
        const char* name;
        TResponse response;
        const char* errorPart;
    } const rows[] = {
        {"100 MiB announced, a byte every 50 ms",
         {std::string(1000, 'u'), "200 OK", {}, TBehaviour::TrickleBody, 100LL << 20, 0, 0, 50},
         "too slow"},
        {"300 MiB announced",
         {std::string(3000, 'u'), "200 OK", {}, TBehaviour::WrongLength, 300LL << 20},
         "more than the 256 MiB"},
        {"2 GB announced",
         {std::string(3000, 'u'), "200 OK", {}, TBehaviour::WrongLength, 2000000000},
         "more than the 256 MiB"},
        {"5 GiB announced",
         {std::string(3000, 'u'), "200 OK", {}, TBehaviour::WrongLength, 5LL << 30},
         "more than the 256 MiB"},
    };
    for (const auto& row : rows) {
        events.clear();
        ServeUpdate(row.response.Body);
        server.Serve(filePath, row.response);
        ASSERT_TRUE(CheckEndsWithin(std::chrono::seconds(60))) << row.name;
        EXPECT_EQ(Collapsed().back(), "AfterDownload") << row.name;
        EXPECT_NE(update.LastErrorMessage().find(row.errorPart), std::string::npos)
            << row.name << ": " << update.LastErrorMessage();
        EXPECT_TRUE(NothingLeftBehind()) << row.name;
    }
}

// What this check downloaded and did not open is removed, whatever cut it short.
TEST_F(WebUpdateLimits, DownloadCutShortOrRefusedLeavesNothingBehind) {
    const std::string content(204800, 'u');
    bool cancelInFile = false;
    bool inFile = false;
    update.OnBeforeDownload = [&](TWebUpdate*, const std::string&) { inFile = true; };
    update.OnDownload = [&](TWebUpdate* sender, int, int) {
        if (cancelInFile && inFile) {
            sender->CancelTransfer();
        }
    };
    update.SetOptions({TUpdateOption::uoRunUpdate});
    struct {
        const char* name;
        std::function<void()> arrange;
    } const rows[] = {
        {"21 bytes of 1000",
         [&] {
             server.Serve(filePath,
                          {std::string(1000, 'u'), "200 OK", {}, TBehaviour::Truncate, 0, 21});
         }},
        {"102400 bytes of 204800",
         [&] {
             server.Serve(filePath, {content, "200 OK", {}, TBehaviour::Truncate, 0, 102400});
         }},
        {"too slow after a few bytes",
         [&] {
             server.Serve(filePath, {content, "200 OK", {}, TBehaviour::TrickleBody, 0, 0, 0, 50});
         }},
        {"cancelled", [&] { cancelInFile = true; }},
        {"no signature published",
         [&] {
             server.Serve(std::string(filePath) + ".minisig",
                          TResponse{"Not found", "404 Not Found"});
         }},
        {"signature of other bytes", [&] { ServeUpdate(content, "other bytes"); }},
        {"opener fails",
         [&] {
             SetShellLauncher([](const std::vector<std::string>&) -> TOutcome<> {
                 return Failed("xdg-open ended with status 4");
             });
         }},
    };
    for (const auto& row : rows) {
        cancelInFile = inFile = false;
        ServeUpdate(content);
        row.arrange();
        ASSERT_TRUE(CheckEndsWithin(std::chrono::seconds(60))) << row.name;
        EXPECT_FALSE(update.LastErrorMessage().empty()) << row.name;
        EXPECT_TRUE(NothingLeftBehind()) << row.name << ": " << update.LastErrorMessage();
    }
}

// Before: a trickled header read as "sent nothing", a long header line as "Out of memory" and
// a missing signature as "malformed".
TEST_F(WebUpdateLimits, ErrorTextsNameTheRealCause) {
    const std::string page = InfoPage("Zelto Sonaro", "1.0.0.51");
    // A byte every 500 ms is too slow within 2 s, and far from 5 s of silence; the status line
    // alone takes 8 s.
    const TWebUpdate::TLimits trickleLimits{5000, 5000, 30000, 64, 2000};
    struct {
        const char* name;
        std::string path;
        TResponse response;
        const char* errorPart;
        TWebUpdate::TLimits limits = {};
    } const rows[] = {
        {"page trickles its header a byte at a time",
         "/info.html",
         {page, "200 OK", {}, TBehaviour::TrickleHead, 0, 0, 0, 500},
         "too slow",
         trickleLimits},
        {"file trickles its header a byte at a time",
         filePath,
         {"payload", "200 OK", {}, TBehaviour::TrickleHead, 0, 0, 0, 500},
         "too slow",
         trickleLimits},
        {"page with a 10 MB header line",
         "/info.html",
         {page, "200 OK", {"X-Filler: " + std::string(10 << 20, 'a')}},
         "header line longer than"},
        {"no signature published",
         std::string(filePath) + ".minisig",
         {"Not found", "404 Not Found"},
         "No signature is published"},
    };
    for (const auto& row : rows) {
        update.SetLimits(row.limits);
        server.Serve("/info.html", page);
        ServeUpdate("payload");
        server.Serve(row.path, row.response);
        ASSERT_TRUE(CheckEndsWithin(std::chrono::seconds(60))) << row.name;
        EXPECT_NE(update.LastErrorMessage().find(row.errorPart), std::string::npos)
            << row.name << ": " << update.LastErrorMessage();
    }
}

} // namespace
