#pragma once

#include "TestHttpServer.h"
#include "TestSigner.h"
#include "WebUpdate.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// An information dialog that answers as scripted.
class TFakeInfoDialog : public TUpdateInfoDialog {
  public:
    bool accept = true;
    bool untickOnClose = false;
    int shown = 0;
    bool checkedWhenShown = false;
    std::string navigated;
    std::string captions;

    void SetCheckForUpdate(bool checked) override { checked_ = checked; }
    bool CheckForUpdate() const override { return checked_; }
    void SetCaptions(const std::string& ok, const std::string& cancel,
                     const std::string& check) override {
        captions = ok + "|" + cancel + "|" + check;
    }
    void Navigate(const std::string& url) override { navigated = url; }
    bool ShowModal() override {
        ++shown;
        checkedWhenShown = checked_;
        if (untickOnClose) {
            checked_ = false;
        }
        return accept;
    }

  private:
    bool checked_ = false;
};

// A checker wired to a loopback server acting as the proxy, with every event recorded.
// The information page is /info.html on updates.test and offers 1.0.0.51 against 1.0.0.50;
// the update file is /files/zs-update.bin, signed with `signer`.
class WebUpdateFixture : public ::testing::Test {
  public:
    static constexpr const char* infoAddress = "http://updates.test/info.html";
    static constexpr const char* fileAddress = "http://updates.test/files/zs-update.bin";
    static constexpr const char* filePath = "/files/zs-update.bin";

    static std::string InfoPage(const std::string& product, const std::string& version,
                                const std::string& more = "");

  protected:
    void SetUp() override;
    void TearDown() override;

    // The trusted comment the release signs with, for the offer the fixture's page makes.
    static constexpr const char* offerComment =
        "timestamp:1700000000\tfile:zs-update.bin\tversion:1.0.0.51";

    // Serves the update file and its signature (of `signedContent`, default: the file itself).
    void ServeUpdate(const std::string& content, std::optional<std::string> signedContent = {},
                     const std::string& trustedComment = offerComment);
    // Serves the check's events on this (the main) thread until a check started with
    // StartUpdateCheck has ended.
    void WaitForCheck();
    // The recorded events, with each run of Download events shown once as "Download...".
    std::vector<std::string> Collapsed() const;
    std::string FileInTemp(const std::string& name) const { return tmp + "/" + name; }
    static std::string ReadFile(const std::string& fileName);
    static int OpenDescriptors();
    // The open descriptors once they are `most` or fewer, or after a generous deadline: the
    // test server's thread and the exchange may close their ends a moment after the check.
    static int DescriptorsSettledAt(int most);

    TTestHttpServer server;
    TTestSigner signer;
    TWebUpdate update{nullptr};
    std::string tmp;

    std::vector<std::string> events;
    std::vector<std::pair<int, int>> progress; // (Total, Downloaded) per OnDownload
    std::vector<std::vector<std::string>> launched;
    int terminations = 0; // calls to Application().Terminate during the test
    bool answerCanUpdate = true;
    bool answerShowInfo = false;
    std::optional<bool> answerOverwrite;
    std::optional<std::string> clientFileName;
    std::optional<bool> afterShowInfoCheck;
    TFakeInfoDialog* dialog = nullptr; // made on first use when useDialog is set
    bool useDialog = false;
    bool dialogAccepts = true;
};
