#pragma once

#include "BlockTransfer.h"
#include "Component.h"
#include "InfoPage.h"
#include "Outcome.h"
#include "UpdateInfoDialog.h"
#include "WebUpdateProperties.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TWebUpdate;
class TThread;

using TUpdateNotifyEvent = std::function<void(TWebUpdate* Sender)>;
using TDownloadFileEvent = std::function<void(TWebUpdate* Sender, const std::string& FileName)>;
using TUpdateAvailableEvent =
    std::function<void(TWebUpdate* Sender, const std::string& ActualVersion,
                       const std::string& NewVersion, bool& CanUpdate)>;
using TGetClientFileNameEvent = std::function<void(TWebUpdate* Sender, std::string& FileName)>;
using TClientFileExistsEvent =
    std::function<void(TWebUpdate* Sender, std::string& FileName, bool& Overwrite)>;
using TShowInfoEvent =
    std::function<void(TWebUpdate* Sender, bool& ShowInfo, bool& CheckForUpdate)>;
using TAfterShowInfoEvent = std::function<void(TWebUpdate* Sender, bool CheckForUpdate)>;
using TDownloadEvent = std::function<void(TWebUpdate* Sender, int Total, int Downloaded)>;

// Finds out whether a web server offers a newer version of a product, and can download it,
// check its signature and start it. One call, RunUpdateCheck, fetches the information page
// over HTTP, reads its META values, compares versions and, when the owner agrees through the
// events, downloads the update file. Every step is reported through the events; nothing is
// raised to the caller.
//
// Threads: the owner lives on the main thread, and every event, the information dialog and the
// start of a downloaded file run there. RunUpdateCheck called on the main thread blocks it but
// lets the application process its pending messages after every block received.
// StartUpdateCheck runs the same check on a thread of its own and returns at once; its events
// reach the main thread as synchronised calls, so the main thread must serve those (its event
// loop does). While a check runs, a handler may call CancelTransfer, and a second check is
// turned away. Destroying the checker stops a running check without raising further events.
// Do not destroy the checker from one of its own handlers.
class TWebUpdate : public TComponent {
  public:
    explicit TWebUpdate(TComponent* owner);
    ~TWebUpdate() override;

    // Published properties.
    TUpdateTagInfo& TagInfo() { return tagInfo_; }
    TUpdateProductInfo& ProductInfo() { return productInfo_; }
    TUpdateInfoCaption& InfoCaption() { return infoCaption_; }
    const std::string& UserName() const { return userName_; }
    void SetUserName(const std::string& value) { userName_ = value; }
    const std::string& Password() const { return password_; }
    void SetPassword(const std::string& value) { password_ = value; }
    const TUpdateOptions& Options() const { return options_; }
    void SetOptions(const TUpdateOptions& value) { options_ = value; }
    // The component's own version, "1.2"; assigning it changes nothing.
    std::string Version() const;
    void SetVersion(const std::string&) {}

    // Published events; each may stay unset.
    TDownloadFileEvent OnBeforeDownload;
    TDownloadFileEvent OnAfterDownload;
    TUpdateAvailableEvent OnUpdateAvailable;
    TGetClientFileNameEvent OnGetClientFileName;
    TClientFileExistsEvent OnClientFileExists;
    TShowInfoEvent OnBeforeShowInfo;
    TAfterShowInfoEvent OnAfterShowInfo;
    TUpdateNotifyEvent OnBeforeGetInfo;
    TUpdateNotifyEvent OnCannotExecute;
    TUpdateNotifyEvent OnAfterGetInfo;
    TUpdateNotifyEvent OnNoUpdateFound;
    TDownloadEvent OnDownload;
    TUpdateNotifyEvent OnDownloadError;

    // One complete check; True only when an update file was downloaded completely.
    bool RunUpdateCheck();
    // Main thread: starts RunUpdateCheck on the checker's own thread. False, with nothing done,
    // while a check is under way.
    bool StartUpdateCheck();
    // The running exchange stops at its next step.
    void CancelTransfer() { cancelRequested_ = true; }

    // What the last check read and did.
    const TInfoPage& Page() const { return page_; }
    // The page's values one by one, as the owner reads them.
    const std::string& PageAuthor() const { return page_.Author; }
    const std::string& PageEmail() const { return page_.Email; }
    const std::string& PageClientSideName() const { return page_.ClientSideName; }
    const std::string& PageDownload() const { return page_.Download; }
    const std::string& PageProductName() const { return page_.ProductName; }
    const std::string& PageRedirection() const { return page_.Redirection; }
    const std::string& PageRunParameters() const { return page_.RunParameters; }
    const std::string& PageVersion() const { return page_.Version; }
    const std::string& LocalFileName() const { return localFileName_; }
    bool Checking() const { return checking_; }
    bool TransferOK() const { return transferOK_; }
    // The last download brought the whole file and its signature; when not, LastErrorMessage
    // says what failed.
    bool DownloadComplete() const { return transferOK_ && !signature_.empty(); }
    std::int32_t Total() const { return counts_.Total; }
    std::int32_t Downloaded() const { return counts_.Downloaded; }
    std::uint32_t LastChunkSize() const { return counts_.LastChunkSize; }
    // Why the last exchange, download or verification failed, for the owner to show. Never
    // holds the credentials.
    const std::string& LastErrorMessage() const { return lastError_; }

    // The steps of a check, callable on their own.
    void FetchUpdateInfo();
    // Takes the values of the page `text` under the names of TagInfo.
    void ParseInfoPage(std::string_view text) { page_ = ReadInfoPage(text, tagInfo_); }
    bool IsNewerVersion();
    void DownloadUpdate();

    // Update authenticity. The key is a minisign public key (base64 line); it starts as the
    // build's setting. VerifyDownload checks `fileName` against the signature fetched with the
    // last download, for the version the page offers (see VerifyDownloadedFile). Answers the path
    // of the checked file, the one to open, or why it did not pass (also in LastErrorMessage).
    // The file of this checker's last download is moved, not copied, and removed when refused.
    const std::string& UpdatePublicKey() const { return updatePublicKey_; }
    void SetUpdatePublicKey(const std::string& key) { updatePublicKey_ = key; }
    TOutcome<std::string> VerifyDownload(const std::string& fileName);
    // Opens a file that VerifyDownload passed through the shell, or gives the shell's reason why
    // it could not (LastErrorMessage then says so too); a file not opened is removed.
    TOutcome<> OpenVerified(const std::string& verified);

    // Makes the information dialog; without one the dialog step answers as if it had been
    // cancelled.
    void SetInfoDialogFactory(TUpdateInfoDialogFactory factory) { dialogFactory_ = factory; }
    TUpdateInfoDialog* InfoDialog() const { return infoDialog_.get(); }

    // Limits of every exchange: connect 5 s, no byte for 15 s, the whole exchange 30 s (an
    // update file has no such limit), at least 4 KiB a second over every 30 s, unless changed.
    struct TLimits {
        int ConnectTimeoutMs = 5000;
        int StallTimeoutMs = 15000;
        int DeadlineMs = 30000;
        int MinBytesPerSecond = 4096;
        int RateWindowMs = 30000;
    };
    void SetLimits(const TLimits& limits) { limits_ = limits; }

  protected:
    virtual void DoDownload();
    virtual void DoDownloadError();
    virtual void DoBeforeDownload(const std::string& fileName);
    virtual void DoAfterDownload(const std::string& fileName);
    virtual void DoNoUpdateFound();
    virtual void DoAfterGetInfo();
    virtual void DoBeforeGetInfo();
    virtual void DoCannotExecute();

  public:
    virtual bool ShowInfoDialog();
    virtual std::string GetDefaultClientFileName();
    virtual void SplitURL(const std::string& url, std::string& host, std::string& path);

  private:
    enum class TTarget { Text, File };
    bool CheckSteps();
    // Raises an event on the main thread, unless the checker is being destroyed.
    template <typename Event, typename... Args> void Raise(const Event& event, Args&... args);
    bool Stopping() const { return cancelRequested_ || destroying_; }
    // The page's text, when the target is Text.
    std::string HttpGet(const std::string& url, TTarget target, const std::string& fileName = {});
    THttpRequest Request(const std::string& url, TTarget target);
    bool FetchSignature(const std::string& url);
    bool StartUpdate();

    TUpdateTagInfo tagInfo_;
    TUpdateProductInfo productInfo_;
    TUpdateInfoCaption infoCaption_;
    std::string userName_;
    std::string password_;
    TUpdateOptions options_{TUpdateOption::uoRunUpdate, TUpdateOption::uoTerminate};

    std::atomic<bool> checking_ = false;
    std::atomic<bool> cancelRequested_ = false;
    std::atomic<bool> destroying_ = false;
    std::unique_ptr<TThread> checkThread_;
    TInfoPage page_;
    std::string localFileName_;
    bool transferOK_ = false;
    TTransferCounts counts_;
    std::string lastError_;

    std::string updatePublicKey_;
    std::string signature_;      // the .minisig text fetched with the last download
    std::string signatureError_; // why it could not be fetched
    std::string downloadedFile_; // the file the last download created
    TLimits limits_;

    TUpdateInfoDialogFactory dialogFactory_;
    std::unique_ptr<TUpdateInfoDialog> infoDialog_;
};
