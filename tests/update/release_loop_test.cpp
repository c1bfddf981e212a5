// The release loop end to end: scripts/release signs a package and writes the update page, a
// loopback server serves that folder as the update host, and the update window of an older and
// of the same version reads it.
#include "CheckUpdate_interno.h"
#include "MessageBox.h"
#include "PopupNotice.h"
#include "Shell.h"
#include "Synchronize.h"
#include "TestHttpServer.h"
#include "WebUpdate.h"
#include "ui_CheckUpdate_interno.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Compared with the popup text as a whole, so the CR LF between the two lines is part of the
// expectation.
const char* const newVersion =
    "Disponibile una nuova versione\r\nClicca qui per visitare il sito web";
const char* const noNews =
    "Controllo aggiornamenti, al momento non ci sono novità.\r\nMaggiori info sul sito";
// Must match the folder under which the release's page names its files, because the server answers
// for exactly these paths.
const char* const serverFolder = "/downloads/zelto/updates/";
const char* const host = "updates.test";

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

void WriteFile(const fs::path& path, const std::string& content) {
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before a following shell command reads it.
    std::ofstream(path, std::ios::binary) << content;
}

// Runs a shell command line; true when it exits with 0.
bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string Quoted(const fs::path& path) {
    // Single quotes keep spaces and dollar signs literal in the shell; the path itself must not
    // contain a single quote.
    return "'" + path.string() + "'";
}

// The same version with its last non-zero part lowered by one: always older.
std::string OlderVersion(const std::string& version) {
    std::vector<int> parts;
    std::istringstream in(version);
    for (std::string part; std::getline(in, part, '.');) {
        // Each part has to begin with a number, as stoi throws otherwise.
        parts.push_back(std::stoi(part));
    }
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        if (*part > 0) {
            --*part;
            break;
        }
    }
    std::string older;
    for (int part : parts) {
        older += (older.empty() ? "" : ".") + std::to_string(part);
    }
    return older;
}

// Serves the main thread, where the check's events arrive, until `done` or a generous deadline.
bool WaitFor(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(30000);
    // The condition is tested before the deadline, so work that finished in the last round still
    // counts as a success.
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // Each round serves Qt's events for at most about 20 ms and then the calls queued through
        // CheckSynchronize; the loop must serve both or a check waiting on either would not end.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        CheckSynchronize(5);
    }
    return true;
}

// A release made once for all cases: a throw-away minisign key, a small stand-in package of the
// project's version, and what scripts/release writes beside it.
class Release {
  public:
    Release() {
        folder_ = fs::path(std::getenv("ZS_TEST_TMP")) / "release-loop";
        // Leftovers of an earlier run would otherwise be served as part of this release.
        fs::remove_all(folder_);
        const fs::path tree = folder_ / "tree";
        const fs::path dist = folder_ / "dist";
        fs::create_directories(tree / "DEBIAN");
        fs::create_directories(dist);
        // -W makes a key without a password, so neither this command nor the later signing stops
        // to ask for one.
        ok_ = Run("minisign -G -W -p " + Quoted(folder_ / "release.pub") + " -s " +
                  Quoted(folder_ / "release.key") + " >/dev/null");
        if (!ok_) {
            return;
        }
        std::ifstream pub(folder_ / "release.pub");
        std::getline(pub, publicKey_); // the comment line
        // Overwrites the comment just read; the second line of the file is the key itself.
        std::getline(pub, publicKey_);
        // The maintainer's name and address are what the update window is later expected to show
        // as author and email, so a change here has to be repeated in the first test.
        WriteFile(tree / "DEBIAN" / "control",
                  "Package: zeltosonaro\nVersion: " ZS_PROJECT_VERSION_TEXT "\n"
                  "Architecture: all\nMaintainer: Zelto <info@zelto.test>\n"
                  "Homepage: http://updates.test/zeltosonaro.php\n"
                  "Description: stand-in package\n for the release loop test\n");
        debName_ = "zeltosonaro_" ZS_PROJECT_VERSION_TEXT "_all.deb";
        // The package must exist in the dist folder before the release script runs, and a failed
        // build skips the script. --root-owner-group records root as the owner without needing
        // root rights.
        ok_ = Run("dpkg-deb --root-owner-group -b " + Quoted(tree) + " " + Quoted(dist / debName_) +
                  " >/dev/null") &&
              Run("ZS_DIST=" + Quoted(dist) + " ZS_UPDATE_HOST=" + host + " " +
                  Quoted(fs::path(ZS_SOURCE_DIR) / "scripts" / "release") + " " +
                  Quoted(folder_ / "release.key"));
    }

    bool Ok() const { return ok_; }
    const std::string& PublicKey() const { return publicKey_; }
    const std::string& DebName() const { return debName_; }
    fs::path Dist() const { return folder_ / "dist"; }

  private:
    fs::path folder_;
    std::string publicKey_;
    std::string debName_;
    bool ok_ = false;
};

class ReleaseLoop : public ::testing::Test {
  protected:
    // Key, package and page are made once for the whole suite; each test still gets its own
    // server, window and recordings, so request counts start from zero.
    static void SetUpTestSuite() { release = std::make_unique<Release>(); }
    static void TearDownTestSuite() { release.reset(); }

    void SetUp() override {
        // A fatal assertion, because without a finished release there is nothing to serve.
        ASSERT_TRUE(release->Ok()) << "scripts/release failed; run it by hand to see why";
        for (const auto& entry : fs::directory_iterator(release->Dist())) {
            server.Serve(serverFolder + entry.path().filename().string(), ReadFile(entry.path()));
        }
        // Requests for the made-up host go to the loopback server as a proxy, so the name never
        // has to resolve. It must be in place before Create, whose window starts a check at once.
        setenv("http_proxy", server.ProxyAddress().c_str(), 1);
        setenv("ZS_UPDATE_HOST", host, 1);
        // Records the command and reports success, so that no real program opens the package.
        SetShellLauncher([this](const std::vector<std::string>& argv) -> TOutcome<> {
            launched.push_back(argv);
            return {};
        });
        SetShowMessageHook([this](const QString& text) { messages << text; });
        // Removes an earlier download, so the file opened later must come from this run.
        fs::remove_all(Tform_checkupdate_interno::DownloadFolder());
    }
    void TearDown() override {
        // The running check uses the window, so it has to end before the window is destroyed. The
        // hooks are cleared after that because they capture this fixture.
        if (form) {
            EXPECT_TRUE(CheckEnded());
        }
        form.reset();
        unsetenv("http_proxy");
        unsetenv("ZS_UPDATE_HOST");
        SetShellLauncher(nullptr);
        SetShowMessageHook(nullptr);
    }

    // The update window of a program whose installed version is `installed`; true once its
    // start-up check has ended.
    bool Create(const std::string& installed) {
        form = std::make_unique<Tform_checkupdate_interno>(
            [installed] { return QString::fromStdString(installed); });
        if (!CheckEnded()) {
            return false;
        }
        // Replaces the key built into the program with the throw-away one, in time for the
        // download, which the tests start only after Create returns.
        form->WebUpdate->SetUpdatePublicKey(release->PublicKey());
        return true;
    }
    bool CheckEnded() {
        return WaitFor([this] { return !form->WebUpdate->Checking(); });
    }

    static inline std::unique_ptr<Release> release;
    TTestHttpServer server;
    std::unique_ptr<Tform_checkupdate_interno> form;
    std::vector<std::vector<std::string>> launched;
    QStringList messages;
};

TEST_F(ReleaseLoop, AnOlderProgramDownloadsVerifiesAndOpensThePackage) {
    ASSERT_TRUE(Create(OlderVersion(ZS_PROJECT_VERSION_TEXT)));
    EXPECT_EQ(form->traypopup->Text(), newVersion);
    EXPECT_EQ(form->ui().lbl_WebVersion->text(), ZS_PROJECT_VERSION_TEXT);
    EXPECT_EQ(form->ui().lbl_File->text().toStdString(), release->DebName());
    EXPECT_EQ(form->ui().lbl_Author->text(), "Zelto") << "from the package's maintainer";
    EXPECT_EQ(form->ui().lbl_Email->text(), "info@zelto.test");

    form->show();
    // Starts the download; CheckEnded then waits until the package has been fetched, verified and
    // handed to the launcher.
    QTest::mouseClick(form->ui().Button2, Qt::LeftButton);
    ASSERT_TRUE(CheckEnded());
    ASSERT_EQ(launched.size(), 1u) << messages.join(" | ").toStdString();
    // The target is the last argument, after the opener's name.
    const fs::path opened = launched[0].back();
    EXPECT_EQ(opened.filename(), release->DebName());
    EXPECT_EQ(ReadFile(opened), ReadFile(release->Dist() / release->DebName()))
        << "exactly the package the release signed";
    // One request each shows that the start-up check alone did not fetch the package and that
    // nothing was fetched twice.
    EXPECT_EQ(server.RequestCount(serverFolder + release->DebName()), 1);
    EXPECT_EQ(server.RequestCount(serverFolder + release->DebName() + ".minisig"), 1);
}

TEST_F(ReleaseLoop, AProgramOfTheSameVersionHearsThereIsNothingNew) {
    ASSERT_TRUE(Create(ZS_PROJECT_VERSION_TEXT));
    EXPECT_EQ(form->traypopup->Text(), noNews);
    // The window is never shown in this test, so isVisible would be false regardless; isVisibleTo
    // tells whether the button would appear along with it.
    EXPECT_TRUE(form->ui().btn_Update->isVisibleTo(form.get()));
    // Hearing that nothing is new must not cost a download.
    EXPECT_EQ(server.RequestCount(serverFolder + release->DebName()), 0);
    EXPECT_TRUE(launched.empty());
}

} // namespace
