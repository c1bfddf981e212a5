/*
 * Carries an update check from the information page to the started file. CheckSteps sets the
 * order: fetch the page, compare versions, ask the owner, download the file with its signature,
 * then verify and open it. The steps hand results on through members such as page_, transferOK_,
 * signature_ and lastError_, so each relies on what the one before it left there. Both ways to
 * start a check claim the same atomic flag, and events go through Raise to the main thread.
 * Cancelling and destruction set flags that a running exchange polls.
 */
#include "WebUpdate.h"

#include "Application.h"
#include "DownloadVerification.h"
#include "FileStream.h"
#include "InfoPage.h"
#include "PathPart.h"
#include "Shell.h"
#include "Synchronize.h"
#include "Thread.h"
#include "UpdateSignature.h"

#include <cstdio>
#include <unistd.h>

namespace {

constexpr int componentVersion = 0x0102;
// Information pages read in one check, following wuRedirection.
constexpr int maxInfoPages = 10;
// A .minisig file is four short lines.
constexpr std::size_t maxSignatureBytes = 8 * 1024;

// The thread a check started with StartUpdateCheck runs on.
class TCheckThread : public TThread {
  public:
    explicit TCheckThread(std::function<void()> body) : body_(std::move(body)) {}
    // Waits while body_ still exists, because the thread may be running it.
    ~TCheckThread() override { TerminateAndWait(); }

  protected:
    void Execute() override { body_(); }

  private:
    std::function<void()> body_;
};

// Sets a flag for as long as it lives.
struct TCheckingGuard {
    // The caller has already set the flag with its exchange; the guard clears it on each way out,
    // exceptions included.
    std::atomic<bool>& checking;
    ~TCheckingGuard() { checking = false; }
};

// Lets the application breathe during an exchange that runs on the main thread.
void ProcessMessagesOnMainThread() {
    // Handling messages here lets a handler call CancelTransfer in the middle of a blocking check.
    // On the check's own thread this does nothing.
    if (IsMainThread()) {
        Application().ProcessMessages();
    }
}

} // namespace

// Waits for the main thread to run the handler, so the handler sees the checker at rest and its
// in-out answers are back before the check goes on.
template <typename Event, typename... Args>
void TWebUpdate::Raise(const Event& event, Args&... args) {
    ::Synchronize([&] {
        // Tested on the main thread when the call is run, not when it is requested, so an event
        // still waiting when destruction begins is dropped.
        if (event && !destroying_) {
            event(this, args...);
        }
    });
}

TWebUpdate::TWebUpdate(TComponent* owner)
    : TComponent(owner), updatePublicKey_(TUpdateVerifier::BuildPublicKey()) {}

TWebUpdate::~TWebUpdate() {
    // Set before the join so that waiting events are dropped. It is also needed beside the cancel
    // flag, which HttpGet clears when the next exchange starts. The join comes while the members
    // the thread uses still exist.
    destroying_ = true;
    CancelTransfer();
    checkThread_.reset();
}

std::string TWebUpdate::Version() const {
    // The high byte is the major number and the low byte the minor one: 0x0102 gives "1.2".
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d", (componentVersion >> 8) & 0xFF,
                  componentVersion & 0xFF);
    return text;
}

THttpRequest TWebUpdate::Request(const std::string& url, TTarget target) {
    THttpRequest request;
    SplitURL(url, request.Host, request.Path);
    request.UserName = userName_;
    request.Password = password_;
    request.ConnectTimeoutMs = limits_.ConnectTimeoutMs;
    request.StallTimeoutMs = limits_.StallTimeoutMs;
    // An update file is bounded by its size cap and the least rate instead.
    request.DeadlineMs = target == TTarget::File ? 0 : limits_.DeadlineMs;
    request.MinBytesPerSecond = limits_.MinBytesPerSecond;
    request.RateWindowMs = limits_.RateWindowMs;
    // Captures the checker itself, so a request must not be used after the checker is gone.
    request.Cancelled = [this] { return Stopping(); };
    return request;
}

void TWebUpdate::DoDownload() {
    Raise(OnDownload, counts_.Total, counts_.Downloaded);
}

void TWebUpdate::DoDownloadError() {
    Raise(OnDownloadError);
}

void TWebUpdate::DoBeforeDownload(const std::string& fileName) {
    Raise(OnBeforeDownload, fileName);
}

void TWebUpdate::DoAfterDownload(const std::string& fileName) {
    Raise(OnAfterDownload, fileName);
}

void TWebUpdate::DoNoUpdateFound() {
    Raise(OnNoUpdateFound);
}

void TWebUpdate::DoAfterGetInfo() {
    Raise(OnAfterGetInfo);
}

void TWebUpdate::DoBeforeGetInfo() {
    Raise(OnBeforeGetInfo);
}

void TWebUpdate::DoCannotExecute() {
    Raise(OnCannotExecute);
}

bool TWebUpdate::RunUpdateCheck() {
    // Tests and claims in one step, so two callers cannot both get through. The guard is made only
    // after a successful claim; otherwise a refused call would clear the running check's flag.
    if (checking_.exchange(true)) {
        return false;
    }
    TCheckingGuard guard{checking_};
    return CheckSteps();
}

bool TWebUpdate::StartUpdateCheck() {
    // Claimed on the calling thread, so a second call is refused even before the new thread has
    // begun.
    if (checking_.exchange(true)) {
        return false;
    }
    // The last check's thread has ended its work; this only joins it.
    checkThread_.reset();
    checkThread_ = std::make_unique<TCheckThread>([this] {
        // Stands outside the try, so the checker still counts as busy while a handler's exception
        // is being reported.
        TCheckingGuard guard{checking_};
        try {
            CheckSteps();
        } catch (...) {
            // A handler failed on the main thread; its exception came back here.
            Application().HandleException(std::current_exception());
        }
    });
    checkThread_->Resume();
    return true;
}

bool TWebUpdate::CheckSteps() {
    // FetchUpdateInfo starts from a remembered redirection if there is one; clearing it makes a
    // new check begin at the product's own address.
    page_.Redirection.clear();
    lastError_.clear();
    DoBeforeGetInfo();
    FetchUpdateInfo();
    DoAfterGetInfo();
    // A page that arrived whole but names no product or version counts as a failed transfer.
    if (page_.ProductName.empty() || page_.Version.empty()) {
        DoDownloadError();
        transferOK_ = false;
    }
    if (!transferOK_ || !IsNewerVersion()) {
        return false;
    }
    // Without a handler the update goes ahead to the dialog step, which asks for consent
    // separately.
    bool canUpdate = true;
    const std::string actualVersion = productInfo_.Version;
    const std::string newVersion = page_.Version;
    Raise(OnUpdateAvailable, actualVersion, newVersion, canUpdate);
    if (!canUpdate) {
        return false;
    }
    // Stays false when destruction has begun, so the check ends here without a download.
    bool confirmed = false;
    ::Synchronize([&] { confirmed = !destroying_ && ShowInfoDialog(); });
    if (!confirmed) {
        return false;
    }
    DownloadUpdate();
    if (!transferOK_) {
        return false;
    }
    if (options_.contains(TUpdateOption::uoRunUpdate)) {
        // Starting a program and ending the application belong to the main thread.
        ::Synchronize([this] {
            if (destroying_) {
                return;
            }
            if (!StartUpdate()) {
                DoCannotExecute();
            }
            if (options_.contains(TUpdateOption::uoTerminate)) {
                Application().Terminate();
            }
        });
    }
    // The result speaks of the download alone: it is true even when the file did not pass
    // verification or could not be opened.
    return true;
}

// Opens the path that verification answers, not localFileName_, because a passed download has been
// moved. A refused file never reaches the shell.
bool TWebUpdate::StartUpdate() {
    const auto verified = VerifyDownload(localFileName_);
    return verified.Ok() && OpenVerified(verified.Value()).Ok();
}

TOutcome<> TWebUpdate::OpenVerified(const std::string& verified) {
    auto opened = ShellOpen(verified);
    if (!opened.Ok()) {
        lastError_ = "The update could not be started: " + opened.Reason();
        DiscardVerifiedFile(verified);
    }
    return opened;
}

void TWebUpdate::FetchUpdateInfo() {
    // Pages 1 to 10 are read. If the tenth redirects again, the loop reaches 11 and stops with an
    // error before fetching anything, which also ends a circle of redirections.
    for (int page = 1;; ++page) {
        // A page that cannot be read leaves these two of the last one's values.
        page_ = {.ClientSideName = page_.ClientSideName, .Redirection = page_.Redirection};
        if (page > maxInfoPages) {
            lastError_ = "The information pages redirect more than " +
                         std::to_string(maxInfoPages) + " times";
            transferOK_ = false;
            DoDownloadError();
            return;
        }
        const std::string address =
            page_.Redirection.empty() ? productInfo_.URL() : page_.Redirection;
        const std::string text = HttpGet(address, TTarget::Text);
        if (!transferOK_) {
            return;
        }
        // Replaces the whole of page_, so a page without a redirection tag leaves that value empty
        // and ends the loop.
        ParseInfoPage(text);
        if (page_.Redirection.empty()) {
            return;
        }
    }
}

// Not a plain query: it raises OnNoUpdateFound when the offered version is not newer.
bool TWebUpdate::IsNewerVersion() {
    const bool newer =
        VersionIsNewer(productInfo_.Version, page_.Version, productInfo_.VersionFormat);
    if (!newer) {
        DoNoUpdateFound();
    }
    return newer;
}

bool TWebUpdate::ShowInfoDialog() {
    bool showInfo = true;
    bool checkForUpdate = true;
    Raise(OnBeforeShowInfo, showInfo, checkForUpdate);
    // A handler that turns the dialog off has thereby agreed to the update; OnAfterShowInfo is not
    // raised then.
    if (!showInfo) {
        return true;
    }
    // Made once and kept, so later checks reuse the same dialog with fresh captions and address.
    if (!infoDialog_ && dialogFactory_) {
        infoDialog_ = dialogFactory_();
    }
    bool accepted = false;
    if (infoDialog_) {
        infoDialog_->SetCheckForUpdate(checkForUpdate);
        infoDialog_->SetCaptions(infoCaption_.OkButton, infoCaption_.CancelButton,
                                 infoCaption_.CheckForUpdate);
        infoDialog_->Navigate(productInfo_.URL());
        accepted = infoDialog_->ShowModal();
        checkForUpdate = infoDialog_->CheckForUpdate();
    } else {
        // Nothing is downloaded without the user's consent when no dialog can ask for it.
        lastError_ = "No information dialog is available to confirm the update";
    }
    Raise(OnAfterShowInfo, checkForUpdate);
    return accepted;
}

void TWebUpdate::DownloadUpdate() {
    localFileName_ = GetDefaultClientFileName();
    Raise(OnGetClientFileName, localFileName_);
    // Still true from the page fetch, so it is reset before the early return below. Clearing the
    // signature as well keeps VerifyDownload from pairing an old one with a new file.
    transferOK_ = false;
    signature_.clear();
    signatureError_.clear();
    downloadedFile_.clear();
    if (FileExists(localFileName_)) {
        bool overwrite = options_.contains(TUpdateOption::uoOverwrite);
        Raise(OnClientFileExists, localFileName_, overwrite);
        if (!overwrite) {
            lastError_ = "The update file exists already and may not be overwritten";
            DoDownloadError();
            return;
        }
    }
    DoBeforeDownload(localFileName_);
    HttpGet(page_.Download, TTarget::File, localFileName_);
    if (transferOK_) {
        // Marks the file as this checker's own, which is what lets VerifyDownload remove it.
        downloadedFile_ = localFileName_;
        // When only the signature fails, transferOK_ stays true; DownloadComplete therefore tests
        // signature_ too.
        if (!FetchSignature(page_.Download + ".minisig")) {
            // Without its signature the file can never be opened.
            lastError_ = signatureError_;
            ::unlink(localFileName_.c_str());
            downloadedFile_.clear();
        }
    }
    // Raised after a failed transfer as well, so handlers must look at DownloadComplete.
    DoAfterDownload(localFileName_);
}

std::string TWebUpdate::GetDefaultClientFileName() {
    const std::string folder = TempFolder();
    // The name comes from the page, so its folders are dropped: "..\dir/setup.bin" becomes
    // "setup.bin". A bare "." or ".." would name a folder and gives an empty result, which an
    // OnGetClientFileName handler can still replace.
    const std::string name = LastPathPart(page_.ClientSideName);
    if (folder.empty() || name.empty() || name == "." || name == "..") {
        return {};
    }
    return folder + name;
}

void TWebUpdate::SplitURL(const std::string& url, std::string& host, std::string& path) {
    SplitHttpURL(url, host, path);
}

std::string TWebUpdate::HttpGet(const std::string& url, TTarget target,
                                const std::string& fileName) {
    // A cancel applies to the exchange it interrupts; left set, it would stop this one at once.
    cancelRequested_ = false;
    const THttpRequest request = Request(url, target);
    TBlockTransfer transfer(
        counts_, [this] { return Stopping(); },
        [this] {
            DoDownload();
            ProcessMessagesOnMainThread();
        });
    std::string text;
    const TTransferEnd end = target == TTarget::File ? transfer.ReadFile(request, fileName)
                                                     : transfer.ReadPage(request, text);
    // An end that is neither Complete nor Failed leaves its text in lastError_ but raises no
    // OnDownloadError.
    transferOK_ = end == TTransferEnd::Complete;
    if (!transferOK_) {
        lastError_ = transfer.Error();
    }
    if (end == TTransferEnd::Failed) {
        DoDownloadError();
    }
    return text;
}

// Does not go through HttpGet, so transferOK_ and the counts keep describing the update file. The
// cancel flag is not cleared either, so a cancel made as the file ended still counts here.
bool TWebUpdate::FetchSignature(const std::string& url) {
    const std::string prefix = "The update's signature could not be fetched: ";
    try {
        TFetchedText fetched = FetchText(Request(url, TTarget::Text), maxSignatureBytes, [this] {
            ProcessMessagesOnMainThread();
            return !Stopping();
        });
        // These statuses mean that nothing is published at the address, so they get a message of
        // their own, naming the absent file.
        if (fetched.Status == 404 || fetched.Status == 410) {
            signatureError_ = "No signature is published for the update: the server has no " +
                              LastPathPart(url, "/") + " (status " +
                              std::to_string(fetched.Status) + ")";
            return false;
        }
        if (!fetched.Error.empty()) {
            signatureError_ = prefix + fetched.Error;
            return false;
        }
        signature_ = std::move(fetched.Text);
        return true;
    } catch (const std::exception& e) {
        signatureError_ = prefix + e.what();
        return false;
    }
}

TOutcome<std::string> TWebUpdate::VerifyDownload(const std::string& fileName) {
    // A file that is not this checker's last download is not removed here when the signature is
    // missing.
    const bool ours = !downloadedFile_.empty() && fileName == downloadedFile_;
    // Starts as a refusal and is replaced only when there is a signature to check against.
    TOutcome<std::string> verified =
        Failed(signatureError_.empty() ? "The update has no signature; it is not trusted"
                                       : signatureError_);
    if (signature_.empty()) {
        if (ours) {
            ::unlink(fileName.c_str());
        }
    } else {
        verified =
            VerifyDownloadedFile({fileName, ours, signature_, updatePublicKey_, page_.Version,
                                  productInfo_.Version, productInfo_.VersionFormat},
                                 TempFolder());
    }
    if (!verified.Ok()) {
        lastError_ = verified.Reason();
    }
    return verified;
}
