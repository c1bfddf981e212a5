/*
 * Runs the update window through whole checks and compares what the user would see: labels,
 * buttons, notices, messages and the file handed to the opener. Constructing the window already
 * starts a check, so the environment and the served page must be ready before Create. A check that
 * finds a newer version stops at the offer; Button2 starts a second one that downloads, verifies
 * and opens. WaitForCheck must run after either start, because the results arrive through the main
 * thread.
 */
#include "CheckUpdate_interno.h"
#include "MessageBox.h"
#include "PopupNotice.h"
#include "Shell.h"
#include "Synchronize.h"
#include "TestHttpServer.h"
#include "TestSigner.h"
#include "WebUpdate.h"
#include "ui_CheckUpdate_interno.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The path the window is expected to ask for; a page served elsewhere would not be found by the
// check.
const char* const infoPath = "/downloads/zelto/updates/zeltosonaro.html";
// Compared with the notice's text character for character, line break included.
const char* const noNews =
    "Controllo aggiornamenti, al momento non ci sono novità.\r\nMaggiori info sul sito";
const char* const newVersion =
    "Disponibile una nuova versione\r\nClicca qui per visitare il sito web";

// The client-side name carries a folder part on purpose: the tests expect the window to keep just
// "zs-update.deb" of it.
std::string Page(const std::string& version, const std::string& download) {
    return "<html><head>\n"
           "<META NAME=\"wuProduct\" CONTENT=\"Zelto Sonaro\">\n"
           "<META NAME=\"wuVersion\" CONTENT=\"" +
           version +
           "\">\n"
           "<META NAME=\"wuAuthor\" CONTENT=\"Zelto\">\n"
           "<META NAME=\"wuEmail\" CONTENT=\"info@zelto.test\">\n"
           "<META NAME=\"wuDownload\" CONTENT=\"" +
           download +
           "\">\n"
           "<META NAME=\"wuClientSideName\" CONTENT=\"sub/zs-update.deb\">\n"
           "</head><body>Novità</body></html>\n";
}

// The update window checking against a loopback server that stands in for the update host
// (reached as the proxy); shell calls and message boxes are recorded instead of carried out.
class UpdateWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("http_proxy", server.ProxyAddress().c_str(), 1);
        setenv("ZS_UPDATE_HOST", "updates.test", 1);
        SetShellLauncher([this](const std::vector<std::string>& argv) -> TOutcome<> {
            launched.push_back(argv);
            return openerFailure.empty() ? TOutcome<>() : Failed(openerFailure);
        });
        SetShowMessageHook([this](const QString& text) { messages << text; });
        // A file left by an earlier test would upset the later checks that nothing stayed behind.
        fs::remove_all(Tform_checkupdate_interno::DownloadFolder());
    }
    void TearDown() override {
        // The window goes first: it may still have a check running that reaches the hooks, and
        // those write to members which are destroyed before `form` would be.
        form.reset();
        unsetenv("http_proxy");
        unsetenv("ZS_UPDATE_HOST");
        SetShellLauncher(nullptr);
        SetShowMessageHook(nullptr);
    }
    // Creates the window, which starts its check, and waits for the check to end.
    void Create(const std::string& installed = "1.0.0.50") {
        // The installed version is supplied through a callback, which holds its own copy of the
        // string so that it does not depend on the argument's lifetime.
        form = std::make_unique<Tform_checkupdate_interno>(
            [installed] { return QString::fromStdString(installed); });
        WaitForCheck();
    }
    // Serves the check's events, which come to the main thread, until the check has ended.
    void WaitForCheck() {
        while (form->WebUpdate->Checking()) {
            // Two sources are served in turn: Qt's event queue, for up to 20 ms, and the calls
            // handed over through CheckSynchronize. The loop ends when the checker itself says
            // that it is done.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            CheckSynchronize(5);
        }
    }
    void ServeUpdate(const std::string& content, const std::string& signedContent,
                     const std::string& version = "1.0.1.0") {
        server.Serve("/files/zs-update.deb", content);
        server.Serve("/files/zs-update.deb.minisig",
                     signer.Sign(signedContent, TTestSigner::TKind::Prehashed,
                                 "timestamp:1700000000\tfile:zs-update.deb\tversion:" + version));
    }
    size_t Notices() { return TPopupNotice::OpenNotices().size(); }
    Ui::Tform_checkupdate_interno& ui() { return form->ui(); }

    TTestHttpServer server;
    TTestSigner signer;
    std::unique_ptr<Tform_checkupdate_interno> form;
    std::vector<std::vector<std::string>> launched;
    std::string openerFailure;
    QStringList messages;
};

// A failed check at start-up stays quiet: the installed version is filled in, and the fields that
// come from the page keep their initial texts.
TEST_F(UpdateWindow, UnreachablePageShowsNoNotice) {
    setenv("http_proxy", "http://127.0.0.1:9", 1); // discard port: nothing listens
    Create();
    EXPECT_EQ(Notices(), 0u);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(ui().lbl_YourVersion->text(), "1.0.0.50");
    EXPECT_EQ(ui().lbl_WebVersion->text(), "");
    EXPECT_EQ(ui().lbl_comment->text(), "-");
}

TEST_F(UpdateWindow, BuildWithoutAHostAsksNoOne) {
    unsetenv("ZS_UPDATE_HOST");
    // Without the variable the address comes from the build. One with a real host would be asked,
    // so the test applies only where the address falls under .invalid.
    if (Tform_checkupdate_interno::InfoPageURL().find(".invalid/") == std::string::npos) {
        GTEST_SKIP() << "built with an update host";
    }
    Create();
    // The server is still set as the proxy, so a request sent by mistake would be recorded here.
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(Notices(), 0u);
}

TEST_F(UpdateWindow, SameVersionSaysThereIsNothingNew) {
    server.Serve(infoPath, Page("1.0.0.50", "http://updates.test/files/zs-update.deb"));
    Create();
    ASSERT_EQ(server.RequestCount(infoPath), 1);
    // A proxy is asked with the full address, not with the path alone.
    EXPECT_EQ(server.Requests()[0].RequestLine,
              "GET " + Tform_checkupdate_interno::InfoPageURL() + " HTTP/1.0");
    EXPECT_EQ(Notices(), 1u);
    EXPECT_EQ(form->traypopup->Text(), noNews);
    EXPECT_EQ(ui().lbl_ProductName->text(), "Zelto Sonaro");
    EXPECT_EQ(ui().lbl_Author->text(), "Zelto");
    EXPECT_EQ(ui().lbl_WebVersion->text(), "1.0.0.50");
    // The window itself is hidden, so isVisible() would be false for its buttons; isVisibleTo asks
    // whether they would show along with it.
    EXPECT_TRUE(ui().btn_Update->isVisibleTo(form.get()));
}

TEST_F(UpdateWindow, NewerVersionOffersTheUpdateWithoutDownloading) {
    server.Serve(infoPath, Page("1.0.1.0", "http://updates.test/files/zs-update.deb"));
    // The update is really available, so a count of zero below means it was not asked for, not
    // that it was missing.
    ServeUpdate("new program", "new program");
    Create();
    EXPECT_EQ(form->traypopup->Text(), newVersion);
    EXPECT_EQ(Notices(), 1u);
    EXPECT_EQ(form->traypopup->URL(), Tform_checkupdate_interno::ProductPageURL());
    // The two buttons change places: the one for checking gives way to the one for installing.
    EXPECT_FALSE(ui().btn_Update->isVisibleTo(form.get()));
    EXPECT_TRUE(ui().Button2->isVisibleTo(form.get()));
    EXPECT_EQ(ui().Button2->x(), 112);
    EXPECT_EQ(server.RequestCount("/files/zs-update.deb"), 0);
    EXPECT_TRUE(launched.empty());
}

TEST_F(UpdateWindow, UpdateNowDownloadsVerifiesAndOpensTheFile) {
    server.Serve(infoPath, Page("1.0.1.0", "http://updates.test/files/zs-update.deb"));
    ServeUpdate("new program", "new program");
    Create();
    // The window makes its own checker, so the key can be set only after Create; the first check
    // downloads nothing and does not need it.
    form->WebUpdate->SetUpdatePublicKey(signer.PublicKey());
    // Shown here so that finding it hidden at the end means something.
    form->show();
    QTest::mouseClick(ui().Button2, Qt::LeftButton);
    WaitForCheck();

    ASSERT_EQ(launched.size(), 1u);
    // The path is the last argument of the launch command.
    const fs::path opened = launched[0].back();
    EXPECT_EQ(opened.filename(), "zs-update.deb") << "the name's last part";
    EXPECT_EQ(fs::status(opened.parent_path()).permissions(), fs::perms::owner_all)
        << "checked and opened in a folder of its own";
    std::ifstream file(opened);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "new program");
    EXPECT_EQ(messages, QStringList{"Avvio fase di installazione/aggiornamento..."});
    EXPECT_EQ(ui().lbl_File->text(), "Download file zs-update.deb");
    // "new program" is 11 bytes long, so the final count reads 11 of 11.
    EXPECT_EQ(ui().Label9->text(), "11/11");
    EXPECT_FALSE(form->isVisible()) << "the window hides itself";
    // One notice comes from the first check and one from the check the button started.
    EXPECT_EQ(Notices(), 2u) << "the second notice is shown beside the first";
}

TEST_F(UpdateWindow, ABadlySignedFileIsNeverOpened) {
    server.Serve(infoPath, Page("1.0.1.0", "http://updates.test/files/zs-update.deb"));
    // The signature is genuine but belongs to other bytes, so only verifying the content can find
    // the difference.
    ServeUpdate("tampered program", "new program");
    Create();
    form->WebUpdate->SetUpdatePublicKey(signer.PublicKey());
    // Calling the handler directly starts the same check as a click, without showing the window.
    form->Button2Click();
    WaitForCheck();
    EXPECT_TRUE(launched.empty());
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[0].contains("verifica")) << messages[0].toStdString();
    // The closing message comes after a failure as well, so the reason has to be the first of the
    // two.
    EXPECT_EQ(messages[1], "Avvio fase di installazione/aggiornamento...");
    EXPECT_FALSE(fs::exists(Tform_checkupdate_interno::DownloadFolder() + "zs-update.deb"));
}

// A download that merely stopped short is not called forged, a missing signature is called
// missing, and an opener that fails is reported; nothing that was not opened stays behind.
TEST_F(UpdateWindow, EachFailureAfterTheDownloadIsToldForWhatItIs) {
    using TBehaviour = TTestHttpServer::TBehaviour;
    server.Serve(infoPath, Page("1.0.1.0", "http://updates.test/files/zs-update.deb"));
    Create();
    form->WebUpdate->SetUpdatePublicKey(signer.PublicKey());

    ServeUpdate("new program", "new program");
    // Serving the path again replaces the file but leaves its signature: 4 of the 11 bytes are
    // sent, and the message must give both numbers.
    server.Serve("/files/zs-update.deb", {"new program", "200 OK", {}, TBehaviour::Truncate, 0, 4});
    form->Button2Click();
    WaitForCheck();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[0].startsWith("Download non completato: ")) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains("4 of 11")) << messages[0].toStdString();
    const std::string downloaded = Tform_checkupdate_interno::DownloadFolder() + "zs-update.deb";
    EXPECT_FALSE(fs::exists(downloaded));

    messages.clear();
    // Puts the whole file back, so that the missing signature is the only thing wrong in this
    // round.
    ServeUpdate("new program", "new program");
    server.Serve("/files/zs-update.deb.minisig",
                 TTestHttpServer::TResponse{"Not found", "404 Not Found"});
    form->Button2Click();
    WaitForCheck();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[0].startsWith("Download non completato: No signature is published"))
        << messages[0].toStdString();
    EXPECT_FALSE(fs::exists(downloaded));

    messages.clear();
    ServeUpdate("new program", "new program");
    openerFailure = "xdg-open ended with status 3";
    form->Button2Click();
    WaitForCheck();
    // `launched` is not cleared between the rounds, so a size of one also shows that the first two
    // opened nothing.
    ASSERT_EQ(launched.size(), 1u);
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0], "Impossibile avviare l'aggiornamento: xdg-open ended with status 3");
    EXPECT_EQ(messages[1], "Avvio fase di installazione/aggiornamento...");
    EXPECT_FALSE(fs::exists(launched[0].back())) << "the checked copy that was not opened";
}

// The program creates the recorder window first and this window after it; the recorder window
// comes up while the check still waits for its server, and the notice follows the answer.
TEST_F(UpdateWindow, StartUpNeverWaitsForTheServer) {
    QWidget recorder;
    server.Serve(infoPath, {Page("1.0.0.50", "http://updates.test/files/zs-update.deb"),
                            "200 OK",
                            {},
                            TTestHttpServer::TBehaviour::Held});
    // Create is not used, as it would wait for an answer that is held back until Release.
    form = std::make_unique<Tform_checkupdate_interno>([] { return QString("1.0.0.50"); });
    recorder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&recorder));
    EXPECT_TRUE(form->WebUpdate->Checking());
    EXPECT_EQ(Notices(), 0u);

    server.Release();
    WaitForCheck();
    EXPECT_EQ(Notices(), 1u);
    EXPECT_EQ(form->traypopup->Text(), noNews);
}

// The program may be closed while the start-up check waits for a silent server.
TEST_F(UpdateWindow, ClosingDuringTheCheckNeitherHangsNorReports) {
    server.Serve(infoPath, {"", "200 OK", {}, TTestHttpServer::TBehaviour::StallBeforeReply});
    form = std::make_unique<Tform_checkupdate_interno>([] { return QString("1.0.0.50"); });
    // Waits for the request to arrive, so that the window is closed in the middle of a check and
    // not before it has begun.
    while (server.RequestCount(infoPath) == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    form.reset();
    // Gives a report that was still queued the chance to appear before the test looks for one.
    QCoreApplication::processEvents();
    EXPECT_EQ(Notices(), 0u);
    EXPECT_TRUE(messages.isEmpty());
}

} // namespace
