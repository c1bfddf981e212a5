#include "SignatureCases.h"
#include "WebUpdateFixture.h"

#include "Application.h"
#include "Shell.h"

#include <filesystem>
#include <fstream>

namespace {

using TBehaviour = TTestHttpServer::TBehaviour;

class WebUpdateDownload : public WebUpdateFixture {};

TEST_F(WebUpdateDownload, OnlyAFileWithAValidSignatureIsStarted) {
    const std::string content(5000, 'u');
    struct TRow {
        std::string name;
        std::function<void()> arrange;
        bool started;
    };
    std::vector<TRow> rows;
    for (const TSignatureCase& c : SignatureCases(signer, content, offerComment)) {
        rows.push_back({c.name,
                        [this, c] {
                            ServeUpdate(c.fileContent);
                            server.Serve(std::string(filePath) + ".minisig", c.signature);
                            update.SetUpdatePublicKey(c.key);
                        },
                        c.passes});
    }
    const std::pair<const char*, TTestHttpServer::TResponse> signatureAnswers[] = {
        {"missing .minisig", {"", "200 OK", {}, TBehaviour::CloseAtOnce}},
        {"signature file is a 404 page", {"Not found", "404 Not Found"}},
    };
    for (const auto& [name, signatureAnswer] : signatureAnswers) {
        rows.push_back({name,
                        [this, content, answer = signatureAnswer] {
                            ServeUpdate(content);
                            server.Serve(std::string(filePath) + ".minisig", answer);
                        },
                        false});
    }
    // The right key's signature over the right bytes, replayed for another offer.
    for (const char* comment :
         {"timestamp:1\tfile:setup.desktop\tversion:1.0.0.51",
          "timestamp:1\tfile:zs-update.bin\tversion:1.0.0.49", "timestamp:1\tfile:zs-update.bin"}) {
        rows.push_back({std::string("signed as ") + comment,
                        [this, content, comment] { ServeUpdate(content, {}, comment); }, false});
    }
    update.SetOptions({TUpdateOption::uoRunUpdate, TUpdateOption::uoTerminate});
    for (const auto& row : rows) {
        terminations = 0;
        events.clear();
        std::filesystem::remove(FileInTemp("zs-update.bin"));
        launched.clear();
        update.SetUpdatePublicKey(signer.PublicKey());
        row.arrange();
        EXPECT_TRUE(update.RunUpdateCheck()) << row.name;
        const std::string file = FileInTemp("zs-update.bin");
        EXPECT_FALSE(std::filesystem::exists(file))
            << row.name << ": moved to be checked, or deleted when refused";
        if (row.started) {
            ASSERT_EQ(launched.size(), 1u) << row.name;
            ASSERT_EQ(launched[0].size(), 2u) << row.name << ": the opener takes one argument";
            EXPECT_EQ(launched[0][0], "xdg-open");
            const std::filesystem::path opened = launched[0][1];
            EXPECT_EQ(opened.filename(), "zs-update.bin") << row.name;
            EXPECT_EQ(ReadFile(opened), content) << row.name;
            EXPECT_TRUE(std::find(events.begin(), events.end(), "CannotExecute") == events.end());
        } else {
            EXPECT_TRUE(launched.empty()) << row.name;
            EXPECT_EQ(events.back(), "CannotExecute") << row.name;
            EXPECT_FALSE(update.LastErrorMessage().empty()) << row.name;
        }
        EXPECT_EQ(terminations, 1) << row.name << ": ends the application also after a refusal";
    }
}

TEST_F(WebUpdateDownload, FailingOpenerIsReportedAsCannotExecute) {
    ServeUpdate("payload");
    SetShellLauncher([](const std::vector<std::string>&) -> TOutcome<> {
        return Failed("xdg-open ended with status 4");
    });
    update.SetOptions({TUpdateOption::uoRunUpdate});
    EXPECT_TRUE(update.RunUpdateCheck());
    EXPECT_EQ(events.back(), "CannotExecute");
    EXPECT_NE(update.LastErrorMessage().find("status 4"), std::string::npos)
        << update.LastErrorMessage();
    EXPECT_EQ(terminations, 0);
}

TEST_F(WebUpdateDownload, WithoutOptionsNothingIsStartedAndTheOwnerCanVerify) {
    ServeUpdate("payload");
    std::optional<TOutcome<std::string>> verified;
    update.OnAfterDownload = [&](TWebUpdate* sender, const std::string& fileName) {
        verified = sender->VerifyDownload(fileName);
    };
    EXPECT_TRUE(update.RunUpdateCheck());
    EXPECT_TRUE(launched.empty());
    EXPECT_EQ(terminations, 0);
    ASSERT_TRUE(verified && verified->Ok());
    EXPECT_EQ(ReadFile(verified->Value()), "payload");
}

// The download folder may be writable by others: the file is checked where nobody else can
// write, and the checked file is the one opened, so a swap in the download folder reaches
// neither.
TEST_F(WebUpdateDownload, CheckedFileIsOpenedFromAPrivateFolder) {
    ServeUpdate("payload");
    update.SetOptions({TUpdateOption::uoRunUpdate});
    EXPECT_TRUE(update.RunUpdateCheck());
    ASSERT_EQ(launched.size(), 1u);
    const std::filesystem::path opened = launched[0].back();
    EXPECT_NE(opened.parent_path(), std::filesystem::path(tmp));
    EXPECT_EQ(std::filesystem::status(opened.parent_path()).permissions(),
              std::filesystem::perms::owner_all);
    EXPECT_EQ(ReadFile(opened), "payload");
    EXPECT_FALSE(std::filesystem::exists(FileInTemp("zs-update.bin")));
}

TEST_F(WebUpdateDownload, VersionOfTheSignatureMustBeNewerThanTheInstalledOne) {
    ServeUpdate("payload");
    std::optional<TOutcome<std::string>> verified;
    update.OnAfterDownload = [&](TWebUpdate* sender, const std::string& fileName) {
        sender->ProductInfo().Version = "1.0.0.51";
        verified = sender->VerifyDownload(fileName);
    };
    EXPECT_TRUE(update.RunUpdateCheck());
    ASSERT_TRUE(verified);
    EXPECT_FALSE(verified->Ok());
    EXPECT_NE(update.LastErrorMessage().find("not newer"), std::string::npos)
        << update.LastErrorMessage();
}

TEST_F(WebUpdateDownload, FileAnnouncingLessIsCaughtByItsSignature) {
    ServeUpdate("payload and more");
    server.Serve(filePath, {"payload and more", "200 OK", {}, TBehaviour::WrongLength, 7});
    update.SetOptions({TUpdateOption::uoRunUpdate});
    EXPECT_TRUE(update.RunUpdateCheck());
    EXPECT_EQ(events.back(), "CannotExecute");
    EXPECT_FALSE(std::filesystem::exists(FileInTemp("zs-update.bin")));
}

TEST_F(WebUpdateDownload, ClientFileNameKeepsOnlyItsLastPart) {
    const std::pair<const char*, const char*> rows[] = {
        {"../../outside/zs-evil.bin", "zs-evil.bin"},
        {"C:\\Programmi\\Zelto\\zs-win.exe", "zs-win.exe"},
        {"/etc/zs-abs.bin", "zs-abs.bin"},
    };
    ServeUpdate("payload");
    answerOverwrite = true;
    for (const auto& [pageName, stored] : rows) {
        server.Serve("/info.html",
                     "<META NAME=\"wuProduct\" CONTENT=\"P\">\n<META NAME=\"wuVersion\" "
                     "CONTENT=\"2\">\n<META NAME=\"wuDownload\" CONTENT=\"" +
                         std::string(fileAddress) +
                         "\">\n<META NAME=\"wuClientSideName\" CONTENT=\"" + pageName + "\">\n");
        EXPECT_TRUE(update.RunUpdateCheck()) << pageName;
        EXPECT_EQ(update.LocalFileName(), FileInTemp(stored)) << pageName;
        EXPECT_EQ(ReadFile(FileInTemp(stored)), "payload") << pageName;
    }
}

TEST_F(WebUpdateDownload, HostileClientFileNamesAreRefusedBeforeAnyRequest) {
    ServeUpdate("payload");
    for (const char* pageName : {"", "..", ".", "dir/", "a/..", "x\\.."}) {
        events.clear();
        server.Serve("/info.html",
                     "<META NAME=\"wuProduct\" CONTENT=\"P\">\n<META NAME=\"wuVersion\" "
                     "CONTENT=\"2\">\n<META NAME=\"wuDownload\" CONTENT=\"" +
                         std::string(fileAddress) +
                         "\">\n<META NAME=\"wuClientSideName\" CONTENT=\"" + pageName + "\">\n");
        EXPECT_FALSE(update.RunUpdateCheck()) << pageName;
        EXPECT_EQ(Collapsed(), (std::vector<std::string>{"BeforeGetInfo", "Download...",
                                                         "AfterGetInfo", "UpdateAvailable",
                                                         "BeforeShowInfo", "GetClientFileName",
                                                         "BeforeDownload", "AfterDownload"}))
            << pageName;
        EXPECT_EQ(server.RequestCount(filePath), 0) << pageName;
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

TEST_F(WebUpdateDownload, FileThatCannotBeCreatedFailsCleanly) {
    ServeUpdate(std::string(4000, 'u'));
    clientFileName = tmp + "/missing-folder/zs-update.bin";
    int descriptors = 0;
    update.OnBeforeDownload = [&](TWebUpdate*, const std::string&) {
        events.push_back("BeforeDownload");
        descriptors = OpenDescriptors();
    };
    EXPECT_FALSE(update.RunUpdateCheck());
    EXPECT_EQ(Collapsed(),
              (std::vector<std::string>{"BeforeGetInfo", "Download...", "AfterGetInfo",
                                        "UpdateAvailable", "BeforeShowInfo", "GetClientFileName",
                                        "BeforeDownload", "AfterDownload"}));
    EXPECT_NE(update.LastErrorMessage().find("Cannot create file"), std::string::npos)
        << update.LastErrorMessage();
    EXPECT_LE(DescriptorsSettledAt(descriptors), descriptors);
}

TEST_F(WebUpdateDownload, PlantedLinkIsReplacedNotFollowed) {
    ServeUpdate("payload");
    const std::string victim = tmp + "/victim.txt";
    std::ofstream(victim) << "precious";
    std::filesystem::create_symlink(victim, FileInTemp("zs-update.bin"));
    answerOverwrite = true;
    EXPECT_TRUE(update.RunUpdateCheck());
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(FileInTemp("zs-update.bin")));
    EXPECT_EQ(ReadFile(FileInTemp("zs-update.bin")), "payload");
}

TEST_F(WebUpdateDownload, CredentialsGoToEveryRequestButIntoNoMessage) {
    ServeUpdate("payload");
    update.SetUserName("zelto");
    update.SetPassword("hunter2");
    EXPECT_TRUE(update.RunUpdateCheck());
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u); // page, file, signature
    for (const auto& request : requests) {
        EXPECT_EQ(request.Header("Authorization"), "Basic emVsdG86aHVudGVyMg==")
            << request.RequestLine;
    }

    for (const char* address :
         {"http://zelto:hunter2@updates.test/info.html", "http://updates.test:hunter2/info.html"}) {
        update.ProductInfo().SetURL(address);
        EXPECT_FALSE(update.RunUpdateCheck());
        EXPECT_FALSE(update.LastErrorMessage().empty());
        EXPECT_EQ(update.LastErrorMessage().find("hunter2"), std::string::npos)
            << update.LastErrorMessage();
    }
    setenv("http_proxy", "http://127.0.0.1:1", 1);
    update.ProductInfo().SetURL(infoAddress);
    EXPECT_FALSE(update.RunUpdateCheck());
    EXPECT_EQ(update.LastErrorMessage().find("hunter2"), std::string::npos)
        << update.LastErrorMessage();
}

} // namespace
