#include "CheckUpdate_interno.h"
#include "MessageBox.h"
#include "PopupNotice.h"
#include "Shell.h"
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

const char* const infoPath = "/downloads/zelto/updates/zeltosonaro.html";
const char* const noNews =
    "Controllo aggiornamenti, al momento non ci sono novità.\r\nMaggiori info sul sito";
const char* const newVersion =
    "Disponibile una nuova versione\r\nClicca qui per visitare il sito web";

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
        SetShellLauncher([this](const std::vector<std::string>& argv) {
            launched.push_back(argv);
            return true;
        });
        SetShowMessageHook([this](const QString& text) { messages << text; });
        fs::remove_all(Tform_checkupdate_interno::DownloadFolder());
    }
    void TearDown() override {
        form.reset();
        unsetenv("http_proxy");
        SetShellLauncher(nullptr);
        SetShowMessageHook(nullptr);
    }
    void Create(const std::string& installed = "1.0.0.50") {
        form = std::make_unique<Tform_checkupdate_interno>(
            [installed] { return QString::fromStdString(installed); });
    }
    void ServeUpdate(const std::string& content, const std::string& signedContent) {
        server.Serve("/files/zs-update.deb", content);
        server.Serve("/files/zs-update.deb.minisig", signer.Sign(signedContent));
    }
    size_t Notices() { return TPopupNotice::OpenNotices().size(); }
    Ui::Tform_checkupdate_interno& ui() { return form->ui(); }

    TTestHttpServer server;
    TTestSigner signer;
    std::unique_ptr<Tform_checkupdate_interno> form;
    std::vector<std::vector<std::string>> launched;
    QStringList messages;
};

TEST_F(UpdateWindow, UnreachablePageShowsNoNotice) {
    setenv("http_proxy", "http://127.0.0.1:9", 1); // discard port: nothing listens
    Create();
    EXPECT_EQ(Notices(), 0u);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(ui().lbl_YourVersion->text(), "1.0.0.50");
    EXPECT_EQ(ui().lbl_WebVersion->text(), "");
    EXPECT_EQ(ui().lbl_comment->text(), "-");
}

TEST_F(UpdateWindow, SameVersionSaysThereIsNothingNew) {
    server.Serve(infoPath, Page("1.0.0.50", "http://updates.test/files/zs-update.deb"));
    Create();
    ASSERT_EQ(server.RequestCount(infoPath), 1);
    EXPECT_EQ(server.Requests()[0].RequestLine,
              "GET " + Tform_checkupdate_interno::InfoPageURL() + " HTTP/1.0");
    EXPECT_EQ(Notices(), 1u);
    EXPECT_EQ(form->traypopup->Text(), noNews);
    EXPECT_EQ(ui().lbl_ProductName->text(), "Zelto Sonaro");
    EXPECT_EQ(ui().lbl_Author->text(), "Zelto");
    EXPECT_EQ(ui().lbl_WebVersion->text(), "1.0.0.50");
    EXPECT_TRUE(ui().btn_Update->isVisibleTo(form.get()));
}

TEST_F(UpdateWindow, NewerVersionOffersTheUpdateWithoutDownloading) {
    server.Serve(infoPath, Page("1.0.1.0", "http://updates.test/files/zs-update.deb"));
    ServeUpdate("new program", "new program");
    Create();
    EXPECT_EQ(form->traypopup->Text(), newVersion);
    EXPECT_EQ(Notices(), 1u);
    EXPECT_EQ(form->traypopup->URL(), Tform_checkupdate_interno::ProductPageURL());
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
    form->WebUpdate->SetUpdatePublicKey(signer.PublicKey());
    form->show();
    QTest::mouseClick(ui().Button2, Qt::LeftButton);

    const std::string expected = Tform_checkupdate_interno::DownloadFolder() + "zs-update.deb";
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].back(), expected) << "the name's last part, in the download folder";
    std::ifstream file(expected);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "new program");
    EXPECT_EQ(messages, QStringList{"Avvio fase di installazione/aggiornamento..."});
    EXPECT_EQ(ui().lbl_File->text(), "Download file zs-update.deb");
    EXPECT_EQ(ui().Label9->text(), "11/11");
    EXPECT_FALSE(form->isVisible()) << "the window hides itself";
    EXPECT_EQ(Notices(), 2u) << "the second notice is shown beside the first";
}

TEST_F(UpdateWindow, ABadlySignedFileIsNeverOpened) {
    server.Serve(infoPath, Page("1.0.1.0", "http://updates.test/files/zs-update.deb"));
    ServeUpdate("tampered program", "new program");
    Create();
    form->WebUpdate->SetUpdatePublicKey(signer.PublicKey());
    form->Button2Click();
    EXPECT_TRUE(launched.empty());
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[0].contains("verifica")) << messages[0].toStdString();
    EXPECT_EQ(messages[1], "Avvio fase di installazione/aggiornamento...");
    EXPECT_FALSE(fs::exists(Tform_checkupdate_interno::DownloadFolder() + "zs-update.deb"));
}

} // namespace
