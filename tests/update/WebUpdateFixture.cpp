/*
 * Prepares a test of the update checker: its requests go to a loopback server posing as the proxy,
 * and its handlers write down what happened and hand back answers the test chose. SetUp installs
 * the hooks and handlers, the test then adjusts the answer fields and serves its files, and
 * WaitForCheck runs a threaded check to its end. The handlers read those fields when they are
 * called, so an answer set after SetUp still counts. TearDown takes back the program-wide hooks.
 */
#include "WebUpdateFixture.h"

#include "Application.h"

#include "Shell.h"
#include "Synchronize.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

void WebUpdateFixture::SetUp() {
    // Counted per test: the application's own terminated flag stays set once set.
    Application().SetTerminateHook([this] { ++terminations; });
    setenv("http_proxy", server.ProxyAddress().c_str(), 1);
    // An exclusion list inherited from the environment could send updates.test past the proxy, and
    // so past the server.
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A folder named after suite and test keeps tests from seeing each other's files; ZS_TEST_TMP
    // must be set beforehand.
    tmp = std::string(std::getenv("ZS_TEST_TMP")) + "/webupdate-" + info->test_suite_name() + "-" +
          info->name();
    for (char& c : tmp) {
        c = c == '\\' ? '_' : c;
    }
    // Leftovers of an earlier run would look like files this test produced, so the folder is
    // emptied before it is made.
    std::filesystem::remove_all(tmp);
    std::filesystem::create_directories(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);

    // The empty outcome means success: the checker believes the file was opened, while the test
    // finds the arguments in `launched`.
    SetShellLauncher([this](const std::vector<std::string>& argv) -> TOutcome<> {
        launched.push_back(argv);
        return {};
    });
    update.SetOptions({});
    update.SetUpdatePublicKey(signer.PublicKey());
    update.ProductInfo().SetURL(infoAddress);
    update.ProductInfo().Version = "1.0.0.50";
    // Returning null when `useDialog` is off lets a test run the checker without a dialog.
    update.SetInfoDialogFactory([this]() -> std::unique_ptr<TUpdateInfoDialog> {
        if (!useDialog) {
            return nullptr;
        }
        auto made = std::make_unique<TFakeInfoDialog>();
        made->accept = dialogAccepts;
        // Ownership passes to the checker with the return, so `dialog` merely observes and is
        // valid as long as the checker keeps the object.
        dialog = made.get();
        return made;
    });
    server.Serve("/info.html", InfoPage("Zelto Sonaro", "1.0.0.51"));

    update.OnBeforeGetInfo = [this](TWebUpdate*) { events.push_back("BeforeGetInfo"); };
    update.OnAfterGetInfo = [this](TWebUpdate*) { events.push_back("AfterGetInfo"); };
    update.OnNoUpdateFound = [this](TWebUpdate*) { events.push_back("NoUpdateFound"); };
    update.OnDownloadError = [this](TWebUpdate*) { events.push_back("DownloadError"); };
    update.OnCannotExecute = [this](TWebUpdate*) { events.push_back("CannotExecute"); };
    update.OnDownload = [this](TWebUpdate*, int total, int downloaded) {
        events.push_back("Download");
        progress.emplace_back(total, downloaded);
    };
    update.OnUpdateAvailable = [this](TWebUpdate*, const std::string& actual,
                                      const std::string& offered, bool& canUpdate) {
        events.push_back("UpdateAvailable");
        EXPECT_EQ(actual, update.ProductInfo().Version);
        EXPECT_EQ(offered, update.PageVersion());
        EXPECT_TRUE(canUpdate);
        // The checker proposes true, which is verified first; the test's own answer then replaces
        // it.
        canUpdate = answerCanUpdate;
    };
    update.OnBeforeShowInfo = [this](TWebUpdate*, bool& showInfo, bool& check) {
        events.push_back("BeforeShowInfo");
        EXPECT_TRUE(showInfo && check);
        showInfo = answerShowInfo;
    };
    update.OnAfterShowInfo = [this](TWebUpdate*, bool check) {
        events.push_back("AfterShowInfo");
        afterShowInfoCheck = check;
    };
    update.OnGetClientFileName = [this](TWebUpdate*, std::string& fileName) {
        events.push_back("GetClientFileName");
        // An unset optional leaves the name the checker proposed, which differs from setting an
        // empty one.
        if (clientFileName) {
            fileName = *clientFileName;
        }
    };
    update.OnClientFileExists = [this](TWebUpdate*, std::string&, bool& overwrite) {
        events.push_back("ClientFileExists");
        // Left unset, the checker's own default for overwriting stands.
        if (answerOverwrite) {
            overwrite = *answerOverwrite;
        }
    };
    update.OnBeforeDownload = [this](TWebUpdate*, const std::string& fileName) {
        events.push_back("BeforeDownload");
        EXPECT_EQ(fileName, update.LocalFileName());
    };
    update.OnAfterDownload = [this](TWebUpdate*, const std::string& fileName) {
        events.push_back("AfterDownload");
        EXPECT_EQ(fileName, update.LocalFileName());
    };
}

void WebUpdateFixture::TearDown() {
    // Both hooks hold `this` and live outside the fixture; left in place they would point to a
    // destroyed object once the test is over.
    SetShellLauncher({});
    Application().SetTerminateHook({});
}

std::string WebUpdateFixture::InfoPage(const std::string& product, const std::string& version,
                                       const std::string& more) {
    std::string page = "<HTML><HEAD>\r\n";
    // An empty product or version leaves its tag out altogether, so a test can serve a page that
    // lacks it.
    if (!product.empty()) {
        page += "<META NAME=\"wuProduct\" CONTENT=\"" + product + "\">\r\n";
    }
    if (!version.empty()) {
        page += "<META NAME=\"wuVersion\" CONTENT=\"" + version + "\">\r\n";
    }
    page += "<META NAME=\"wuDownload\" CONTENT=\"" + std::string(fileAddress) + "\">\r\n";
    page += "<META NAME=\"wuClientSideName\" CONTENT=\"zs-update.bin\">\r\n";
    page += "<META NAME=\"wuRunParameters\" CONTENT=\"/silent --lang it\">\r\n";
    page += more;
    // The filler makes the page longer than 3000 bytes whichever tags it carries.
    page += "</HEAD><BODY>" + std::string(3000, '.') + "</BODY></HTML>\r\n";
    return page;
}

void WebUpdateFixture::ServeUpdate(const std::string& content,
                                   std::optional<std::string> signedContent,
                                   const std::string& trustedComment) {
    server.Serve(filePath, content);
    // The signature is looked for at the file's own path plus ".minisig". Passing other
    // `signedContent` gives a well-formed signature that does not fit the served bytes.
    server.Serve(std::string(filePath) + ".minisig",
                 signer.Sign(signedContent.value_or(content), TTestSigner::TKind::Prehashed,
                             trustedComment));
}

std::vector<std::string> WebUpdateFixture::Collapsed() const {
    std::vector<std::string> result;
    for (const auto& event : events) {
        if (event == "Download") {
            // Looking at the last entry of the result is enough to join a run: BeforeDownload,
            // Download, Download, AfterDownload becomes BeforeDownload, Download...,
            // AfterDownload. Another event in between starts a new entry.
            if (result.empty() || result.back() != "Download...") {
                result.push_back("Download...");
            }
        } else {
            result.push_back(event);
        }
    }
    return result;
}

std::string WebUpdateFixture::ReadFile(const std::string& fileName) {
    std::ifstream file(fileName, std::ios::binary);
    std::stringstream text;
    // A file that cannot be opened yields an empty string, just as an empty file does.
    text << file.rdbuf();
    return text.str();
}

int WebUpdateFixture::OpenDescriptors() {
    int count = 0;
    // Listing the folder itself holds a descriptor open, which is counted too; compare the result
    // with another count from here, not with an absolute number.
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

int WebUpdateFixture::DescriptorsSettledAt(int most) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int count = OpenDescriptors();
    while (count > most && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        count = OpenDescriptors();
    }
    // After ten seconds the count is returned even if still above `most`, so the caller's own
    // comparison fails and shows the number.
    return count;
}

void WebUpdateFixture::WaitForCheck() {
    while (update.Checking()) {
        // The signal count is read afresh for each wait, and Checking() is asked again after it.
        WaitForMainThreadSignal(MainThreadSignalCount(), 50);
    }
}
