#include "WebUpdateFixture.h"

#include "Application.h"
#include "Synchronize.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using TBehaviour = TTestHttpServer::TBehaviour;
using Events = std::vector<std::string>;

const Events pageRead{"BeforeGetInfo", "Download...", "AfterGetInfo"};

Events Then(Events head, const Events& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

class EventOrder;

struct OutcomeRow {
    const char* name;
    std::function<void(EventOrder&)> arrange;
    Events events;
    bool result;
};

void PrintTo(const OutcomeRow& row, std::ostream* os) {
    *os << row.name;
}

// Rows of the outcome table; each arranges the server and the answers of the handlers.
class EventOrder : public WebUpdateFixture, public ::testing::WithParamInterface<OutcomeRow> {
  public:
    using WebUpdateFixture::answerCanUpdate;
    using WebUpdateFixture::answerOverwrite;
    using WebUpdateFixture::answerShowInfo;
    using WebUpdateFixture::dialogAccepts;
    using WebUpdateFixture::server;
    using WebUpdateFixture::update;
    using WebUpdateFixture::useDialog;

    void PlantExistingFile() { std::ofstream(FileInTemp("zs-update.bin")) << "old"; }
};

const OutcomeRow outcomeRows[] = {
    {"PageCannotBeFetched",
     [](EventOrder& f) {
         f.server.Serve("/info.html", {"", "200 OK", {}, TBehaviour::CloseAtOnce});
     },
     {"BeforeGetInfo", "DownloadError", "AfterGetInfo", "DownloadError"},
     false},
    {"PageLacksProduct",
     [](EventOrder& f) {
         f.server.Serve("/info.html", WebUpdateFixture::InfoPage("", "1.0.0.51"));
     },
     Then(pageRead, {"DownloadError"}), false},
    {"PageLacksVersion",
     [](EventOrder& f) {
         f.server.Serve("/info.html", WebUpdateFixture::InfoPage("Zelto Sonaro", ""));
     },
     Then(pageRead, {"DownloadError"}), false},
    {"OfferNotNewer", [](EventOrder& f) { f.update.ProductInfo().Version = "1.0.0.51"; },
     Then(pageRead, {"NoUpdateFound"}), false},
    {"OwnerDeclines", [](EventOrder& f) { f.answerCanUpdate = false; },
     Then(pageRead, {"UpdateAvailable"}), false},
    {"DialogCancelled",
     [](EventOrder& f) {
         f.answerShowInfo = true;
         f.useDialog = true;
         f.dialogAccepts = false;
     },
     Then(pageRead, {"UpdateAvailable", "BeforeShowInfo", "AfterShowInfo"}), false},
    {"NoDialogAvailable", [](EventOrder& f) { f.answerShowInfo = true; },
     Then(pageRead, {"UpdateAvailable", "BeforeShowInfo", "AfterShowInfo"}), false},
    {"DownloadedAfterDialog",
     [](EventOrder& f) {
         f.answerShowInfo = true;
         f.useDialog = true;
     },
     Then(pageRead, {"UpdateAvailable", "BeforeShowInfo", "AfterShowInfo", "GetClientFileName",
                     "BeforeDownload", "Download...", "AfterDownload"}),
     true},
    {"DownloadedWithoutDialog", [](EventOrder&) {},
     Then(pageRead, {"UpdateAvailable", "BeforeShowInfo", "GetClientFileName", "BeforeDownload",
                     "Download...", "AfterDownload"}),
     true},
    {"DownloadedOverExistingFile",
     [](EventOrder& f) {
         f.PlantExistingFile();
         f.answerOverwrite = true;
     },
     Then(pageRead, {"UpdateAvailable", "BeforeShowInfo", "GetClientFileName", "ClientFileExists",
                     "BeforeDownload", "Download...", "AfterDownload"}),
     true},
    {"DownloadedButCannotExecute",
     [](EventOrder& f) {
         f.update.SetOptions({TUpdateOption::uoRunUpdate});
         f.update.SetUpdatePublicKey("");
     },
     Then(pageRead, {"UpdateAvailable", "BeforeShowInfo", "GetClientFileName", "BeforeDownload",
                     "Download...", "AfterDownload", "CannotExecute"}),
     true},
    {"DownloadFails",
     [](EventOrder& f) {
         f.server.Serve(WebUpdateFixture::filePath,
                        {std::string(5000, 'u'), "200 OK", {}, TBehaviour::Truncate, 0, 2500});
     },
     Then(pageRead, {"UpdateAvailable", "BeforeShowInfo", "GetClientFileName", "BeforeDownload",
                     "Download...", "DownloadError", "AfterDownload"}),
     false},
    {"ExistingFileMayNotBeOverwritten", [](EventOrder& f) { f.PlantExistingFile(); },
     Then(pageRead, {"UpdateAvailable", "BeforeShowInfo", "GetClientFileName", "ClientFileExists",
                     "DownloadError"}),
     false},
};

TEST_P(EventOrder, FollowsTheOutcomeTable) {
    ServeUpdate(std::string(4000, 'u'));
    GetParam().arrange(*this);
    EXPECT_EQ(update.RunUpdateCheck(), GetParam().result);
    EXPECT_EQ(Collapsed(), GetParam().events);
    EXPECT_FALSE(update.Checking());
}

INSTANTIATE_TEST_SUITE_P(WebUpdate, EventOrder, ::testing::ValuesIn(outcomeRows),
                         [](const auto& test) { return std::string(test.param.name); });

class WebUpdateTest : public WebUpdateFixture {};

TEST_F(WebUpdateTest, DialogGetsCaptionsCheckBoxAndAddressAndReportsItsCheckBox) {
    answerShowInfo = true;
    useDialog = true;
    update.OnBeforeShowInfo = [](TWebUpdate*, bool& showInfo, bool& check) {
        showInfo = true;
        check = false;
    };
    update.InfoCaption().CancelButton = "&Annulla";
    ServeUpdate("x");
    EXPECT_TRUE(update.RunUpdateCheck());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->shown, 1);
    EXPECT_FALSE(dialog->checkedWhenShown);
    EXPECT_EQ(dialog->captions, "&OK|&Annulla|C&heck for updates in the future");
    EXPECT_EQ(dialog->navigated, infoAddress);
    EXPECT_EQ(afterShowInfoCheck, false);

    // The dialog lives on and is used again.
    dialog->untickOnClose = true;
    answerOverwrite = true;
    update.OnBeforeShowInfo = {};
    TFakeInfoDialog* first = dialog;
    EXPECT_TRUE(update.RunUpdateCheck());
    EXPECT_EQ(dialog, first);
    EXPECT_EQ(update.InfoDialog(), first);
    EXPECT_TRUE(first->checkedWhenShown);
    EXPECT_EQ(afterShowInfoCheck, false);
}

TEST_F(WebUpdateTest, PageIsReadInBlocksWithOneMessageRunEach) {
    int messageRuns = 0;
    Application().SetProcessMessagesHook([&] { ++messageRuns; });
    update.ProductInfo().Version = "9";
    EXPECT_FALSE(update.RunUpdateCheck());
    Application().SetProcessMessagesHook({});
    const int size = static_cast<int>(InfoPage("Zelto Sonaro", "1.0.0.51").size());
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(messageRuns, static_cast<int>(progress.size()));
    int previous = 0;
    for (const auto& [total, downloaded] : progress) {
        EXPECT_EQ(total, size);
        EXPECT_GT(downloaded, previous);
        previous = downloaded;
    }
    EXPECT_EQ(previous, size);
    EXPECT_EQ(update.PageProductName(), "Zelto Sonaro");
}

TEST_F(WebUpdateTest, PageWithoutLengthReportsThePreviousTotal) {
    update.ProductInfo().Version = "9";
    update.RunUpdateCheck();
    const int firstTotal = update.Total();
    progress.clear();
    server.Serve("/info.html",
                 {InfoPage("Zelto Sonaro", "1.0.0.51"), "200 OK", {}, TBehaviour::NoContentLength});
    EXPECT_FALSE(update.RunUpdateCheck());
    ASSERT_FALSE(progress.empty());
    for (const auto& [total, downloaded] : progress) {
        EXPECT_EQ(total, firstTotal);
    }
    EXPECT_EQ(update.PageVersion(), "1.0.0.51");
}

TEST_F(WebUpdateTest, FirstPageWithoutLengthReportsTotalZero) {
    server.Serve("/info.html",
                 {InfoPage("Zelto Sonaro", "1.0.0.51"), "200 OK", {}, TBehaviour::NoContentLength});
    answerCanUpdate = false;
    EXPECT_FALSE(update.RunUpdateCheck());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().first, 0);
    EXPECT_EQ(Collapsed(), Then(pageRead, {"UpdateAvailable"}));
}

// Each misbehaviour of the server: how the check ends, with which events, in what time.
struct MisbehaviourRow {
    const char* name;
    const char* path; // the page or the file
    TTestHttpServer::TResponse response;
    Events events;
    bool result;
    bool waitsForStall;
};

const Events downloadStart =
    Then(pageRead, {"UpdateAvailable", "BeforeShowInfo", "GetClientFileName", "BeforeDownload"});

const MisbehaviourRow misbehaviourRows[] = {
    {"page without length, read",
     "/info.html",
     {WebUpdateFixture::InfoPage("P", "1.0.0.51"), "200 OK", {}, TBehaviour::NoContentLength},
     Then(downloadStart, {"Download...", "AfterDownload"}),
     true,
     false},
    {"file without length, refused",
     WebUpdateFixture::filePath,
     {std::string(3000, 'u'), "200 OK", {}, TBehaviour::NoContentLength},
     Then(downloadStart, {"DownloadError", "AfterDownload"}),
     false,
     false},
    {"page announcing more than it sends, read",
     "/info.html",
     {WebUpdateFixture::InfoPage("P", "1.0.0.51"), "200 OK", {}, TBehaviour::WrongLength, 90000},
     Then(downloadStart, {"Download...", "AfterDownload"}),
     true,
     false},
    {"file announcing more than it sends",
     WebUpdateFixture::filePath,
     {std::string(3000, 'u'), "200 OK", {}, TBehaviour::WrongLength, 3001},
     Then(downloadStart, {"Download...", "DownloadError", "AfterDownload"}),
     false,
     false},
    {"file announcing an invalid length",
     WebUpdateFixture::filePath,
     {std::string(3000, 'u'), "200 OK", {"Content-Length: 12abc"}, TBehaviour::NoContentLength},
     Then(downloadStart, {"AfterDownload"}),
     false,
     false},
    {"truncated page, read as far as it came",
     "/info.html",
     {WebUpdateFixture::InfoPage("P", "1.0.0.51"), "200 OK", {}, TBehaviour::Truncate, 0, 400},
     Then(downloadStart, {"Download...", "AfterDownload"}),
     true,
     false},
    {"truncated file",
     WebUpdateFixture::filePath,
     {std::string(3000, 'u'), "200 OK", {}, TBehaviour::Truncate, 0, 1500},
     Then(downloadStart, {"Download...", "DownloadError", "AfterDownload"}),
     false,
     false},
    {"page stalls in the body",
     "/info.html",
     {WebUpdateFixture::InfoPage("P", "1.0.0.51"), "200 OK", {}, TBehaviour::Stall, 0, 400},
     {"BeforeGetInfo", "Download...", "DownloadError", "AfterGetInfo", "DownloadError"},
     false,
     true},
    {"page never answers",
     "/info.html",
     {"", "200 OK", {}, TBehaviour::StallBeforeReply},
     {"BeforeGetInfo", "DownloadError", "AfterGetInfo", "DownloadError"},
     false,
     true},
    {"file stalls in the body",
     WebUpdateFixture::filePath,
     {std::string(3000, 'u'), "200 OK", {}, TBehaviour::Stall, 0, 1500},
     Then(downloadStart, {"Download...", "DownloadError", "AfterDownload"}),
     false,
     true},
    // One header line every 200 ms: each restarts the 400 ms stall time-out; the page's 1.5 s
    // deadline, or the file's least rate, ends the exchange long before the 40 lines are through.
    {"page trickles its headers",
     "/info.html",
     {WebUpdateFixture::InfoPage("P", "1.0.0.51"),
      "200 OK",
      {},
      TBehaviour::Trickle,
      0,
      0,
      40,
      200},
     {"BeforeGetInfo", "DownloadError", "AfterGetInfo", "DownloadError"},
     false,
     true},
    {"file trickles its headers",
     WebUpdateFixture::filePath,
     {std::string(3000, 'u'), "200 OK", {}, TBehaviour::Trickle, 0, 0, 40, 200},
     Then(downloadStart, {"DownloadError", "AfterDownload"}),
     false,
     true},
    {"page larger than 1 MiB",
     "/info.html",
     {WebUpdateFixture::InfoPage("P", "1.0.0.51") + std::string(1024 * 1024, ' ')},
     {"BeforeGetInfo", "Download...", "DownloadError", "AfterGetInfo", "DownloadError"},
     false,
     false},
};

TEST_F(WebUpdateTest, MisbehavingServerEndsTheCheckCleanly) {
    // Short enough to wait for; rows that do not wait keep the generous limits.
    const TWebUpdate::TLimits shortLimits{2000, 400, 1500, 256, 1000};
    for (const auto& row : misbehaviourRows) {
        update.SetLimits(row.waitsForStall ? shortLimits : TWebUpdate::TLimits{});
        events.clear();
        std::filesystem::remove(FileInTemp("zs-update.bin"));
        server.Serve("/info.html", InfoPage("P", "1.0.0.51"));
        ServeUpdate(std::string(3000, 'u'));
        server.Serve(row.path, row.response);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(update.RunUpdateCheck(), row.result) << row.name;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(Collapsed(), row.events) << row.name;
        if (row.waitsForStall) {
            EXPECT_GE(elapsed, std::chrono::milliseconds(400)) << row.name;
        }
        EXPECT_EQ(update.LastErrorMessage().empty(), row.result) << row.name;
    }
}

TEST_F(WebUpdateTest, ReservedHostIsNeverAskedAndEndsAsUnreachable) {
    update.ProductInfo().SetURL("http://updates.zeltosonaro.invalid/info.html");
    EXPECT_FALSE(update.RunUpdateCheck());
    EXPECT_EQ(events, (Events{"BeforeGetInfo", "DownloadError", "AfterGetInfo", "DownloadError"}));
    EXPECT_TRUE(server.Requests().empty());
}

// The check on its own thread: the same events in the same order, each on the main thread, and
// the caller's thread free at once.
TEST_F(WebUpdateTest, CheckOnItsOwnThreadReportsOnTheMainThread) {
    ServeUpdate("payload");
    std::vector<bool> onMainThread;
    update.OnDownload = [&](TWebUpdate*, int, int) {
        events.push_back("Download");
        onMainThread.push_back(IsMainThread());
    };
    ASSERT_TRUE(update.StartUpdateCheck());
    EXPECT_TRUE(update.Checking());
    EXPECT_FALSE(update.StartUpdateCheck()) << "a second check is turned away";
    EXPECT_FALSE(update.RunUpdateCheck());
    WaitForCheck();
    EXPECT_EQ(Collapsed(), Then(downloadStart, {"Download...", "AfterDownload"}));
    EXPECT_EQ(onMainThread, std::vector<bool>(onMainThread.size(), true));
    EXPECT_EQ(ReadFile(FileInTemp("zs-update.bin")), "payload");

    // The checker's thread is used again for the next check.
    events.clear();
    server.Serve("/info.html", InfoPage("P", "1.0.0.50"));
    ASSERT_TRUE(update.StartUpdateCheck());
    WaitForCheck();
    EXPECT_EQ(Collapsed(), Then(pageRead, {"NoUpdateFound"}));
}

// The program may end while its start-up check waits for a silent server: the checker goes at
// once and no handler runs after that.
TEST_F(WebUpdateTest, DestroyingTheCheckerStopsItsRunningCheck) {
    server.Serve("/info.html", {"", "200 OK", {}, TBehaviour::StallBeforeReply});
    auto checker = std::make_unique<TWebUpdate>(nullptr);
    checker->SetLimits({60000, 60000, 60000});
    checker->ProductInfo().SetURL(infoAddress);
    int raised = 0;
    checker->OnBeforeGetInfo = [&](TWebUpdate*) { ++raised; };
    checker->OnDownloadError = [&](TWebUpdate*) { ++raised; };
    checker->OnAfterGetInfo = [&](TWebUpdate*) { ++raised; };
    ASSERT_TRUE(checker->StartUpdateCheck());
    while (server.RequestCount("/info.html") == 0) {
        CheckSynchronize(10);
    }
    checker.reset();
    EXPECT_EQ(raised, 1);
}

TEST_F(WebUpdateTest, RedirectionChainUsesTheLastPage) {
    server.Serve("/info.html",
                 InfoPage("First", "0.1",
                          "<META NAME=\"wuRedirection\" CONTENT=\"updates.test/two.html\">"));
    server.Serve("/two.html", InfoPage("Second", "1.0.0.51"));
    answerCanUpdate = false;
    EXPECT_FALSE(update.RunUpdateCheck());
    EXPECT_EQ(update.PageProductName(), "Second");
    EXPECT_EQ(update.PageVersion(), "1.0.0.51");
    EXPECT_EQ(update.PageRedirection(), "");
    EXPECT_EQ(server.RequestCount("/info.html"), 1);
    EXPECT_EQ(server.RequestCount("/two.html"), 1);
    EXPECT_EQ(Collapsed(), Then(pageRead, {"UpdateAvailable"}));
}

TEST_F(WebUpdateTest, FailingSecondPageKeepsTheFirstClientNameAndTheAddress) {
    server.Serve("/info.html",
                 "<META NAME=\"wuProduct\" CONTENT=\"First\">\n"
                 "<META NAME=\"wuVersion\" CONTENT=\"2.0\">\n"
                 "<META NAME=\"wuClientSideName\" CONTENT=\"first.bin\">\n"
                 "<META NAME=\"wuRedirection\" CONTENT=\"http://updates.test/two.html\">\n");
    server.Serve("/two.html", {"", "200 OK", {}, TBehaviour::CloseAtOnce});
    EXPECT_FALSE(update.RunUpdateCheck());
    EXPECT_EQ(update.PageClientSideName(), "first.bin");
    EXPECT_EQ(update.PageRedirection(), "http://updates.test/two.html");
    EXPECT_EQ(update.PageProductName(), "");
    EXPECT_EQ(update.PageVersion(), "");
    EXPECT_EQ(Collapsed(), (Events{"BeforeGetInfo", "Download...", "DownloadError", "AfterGetInfo",
                                   "DownloadError"}));
}

TEST_F(WebUpdateTest, RedirectionLoopStopsAfterTenPages) {
    server.Serve("/info.html", InfoPage("Loop", "2.0",
                                        "<META NAME=\"wuRedirection\" CONTENT=\"" +
                                            std::string(infoAddress) + "\">"));
    EXPECT_FALSE(update.RunUpdateCheck());
    EXPECT_EQ(server.RequestCount("/info.html"), 10);
    EXPECT_EQ(Collapsed(), (Events{"BeforeGetInfo", "Download...", "DownloadError", "AfterGetInfo",
                                   "DownloadError"}));
    EXPECT_NE(update.LastErrorMessage().find("redirect"), std::string::npos);
}

TEST_F(WebUpdateTest, CancelFromOnDownloadStopsThePageWithoutAnExchangeError) {
    update.OnDownload = [this](TWebUpdate* sender, int, int) {
        events.push_back("Download");
        sender->CancelTransfer();
    };
    EXPECT_FALSE(update.RunUpdateCheck());
    EXPECT_EQ(Collapsed(),
              (Events{"BeforeGetInfo", "Download...", "AfterGetInfo", "DownloadError"}));
    EXPECT_EQ(std::count(events.begin(), events.end(), "Download"), 1);
}

TEST_F(WebUpdateTest, CancelDuringTheFileRemovesItAndRaisesNoError) {
    ServeUpdate(std::string(8000, 'u'));
    int descriptors = 0;
    update.OnBeforeDownload = [&](TWebUpdate* sender, const std::string&) {
        events.push_back("BeforeDownload");
        descriptors = OpenDescriptors();
        sender->OnDownload = [this](TWebUpdate* s, int, int) {
            events.push_back("Download");
            s->CancelTransfer();
        };
    };
    EXPECT_FALSE(update.RunUpdateCheck());
    EXPECT_EQ(Collapsed(), Then(downloadStart, {"Download...", "AfterDownload"}));
    EXPECT_FALSE(update.TransferOK());
    EXPECT_FALSE(std::filesystem::exists(FileInTemp("zs-update.bin")));
    EXPECT_LE(DescriptorsSettledAt(descriptors), descriptors);
}

TEST_F(WebUpdateTest, CheckFromInsideAHandlerReturnsFalseAndRaisesNothing) {
    int nestedResults = 0;
    const auto nested = [&](TWebUpdate* sender) {
        const std::size_t before = events.size();
        nestedResults += sender->RunUpdateCheck() ? 1 : 0;
        EXPECT_EQ(events.size(), before);
    };
    update.OnBeforeGetInfo = [&](TWebUpdate* sender) {
        events.push_back("BeforeGetInfo");
        nested(sender);
    };
    update.OnDownload = [&](TWebUpdate* sender, int, int) {
        events.push_back("Download");
        nested(sender);
    };
    answerCanUpdate = false;
    EXPECT_FALSE(update.RunUpdateCheck());
    EXPECT_EQ(nestedResults, 0);
    EXPECT_EQ(Collapsed(), Then(pageRead, {"UpdateAvailable"}));
    EXPECT_FALSE(update.Checking());
}

TEST_F(WebUpdateTest, AddressWithoutPathFailsAsUnreachable) {
    update.ProductInfo().SetURL("updates.test");
    EXPECT_FALSE(update.RunUpdateCheck());
    EXPECT_EQ(Collapsed(),
              (Events{"BeforeGetInfo", "DownloadError", "AfterGetInfo", "DownloadError"}));
    EXPECT_TRUE(server.Requests().empty());
}

} // namespace
