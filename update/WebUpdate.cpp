#include "WebUpdate.h"

#include "Application.h"
#include "DownloadFile.h"
#include "Exception.h"
#include "FileStream.h"
#include "HttpExchange.h"
#include "InfoPage.h"
#include "Shell.h"
#include "Synchronize.h"
#include "Thread.h"
#include "UpdateSignature.h"

#include <array>
#include <charconv>
#include <climits>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

constexpr int componentVersion = 0x0102;
// Bytes asked for in one read of a response body.
constexpr std::size_t blockBytes = 1025;
// An information page is a small HTML page; anything larger is refused.
constexpr std::size_t maxPageBytes = 1024 * 1024;
// Information pages read in one check, following wuRedirection.
constexpr int maxInfoPages = 10;
// A .minisig file is four short lines.
constexpr std::size_t maxSignatureBytes = 8 * 1024;
// The slowest download that is still waited for: an update file gets at least the time its
// announced length needs at this rate.
constexpr int minDownloadBytesPerSecond = 1024;

TUpdateInfoDialogFactory& DefaultDialogFactory() {
    static TUpdateInfoDialogFactory factory;
    return factory;
}

// A Content-Length as the server wrote it; anything but a 32-bit decimal integer is an error.
std::int32_t StrToInt(const std::string& text) {
    std::int32_t value = 0;
    const char* first = text.data();
    if (!text.empty() && text.front() == '+') {
        ++first;
    }
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || first == end) {
        throw Exception("The server announced a length that is not a number: " + text);
    }
    return value;
}

// The last part of a path written with "/" or "\".
std::string LastPathPart(const std::string& path) {
    const auto separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// The thread a check started with StartUpdateCheck runs on.
class TCheckThread : public TThread {
  public:
    explicit TCheckThread(std::function<void()> body) : body_(std::move(body)) {}
    ~TCheckThread() override { TerminateAndWait(); }

  protected:
    void Execute() override { body_(); }

  private:
    std::function<void()> body_;
};

// Sets a flag for as long as it lives.
struct TCheckingGuard {
    std::atomic<bool>& checking;
    ~TCheckingGuard() { checking = false; }
};

// Lets the application breathe during an exchange that runs on the main thread.
void ProcessMessagesOnMainThread() {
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
        if (event && !destroying_) {
            event(this, args...);
        }
    });
}

TWebUpdate::TWebUpdate(TComponent* owner)
    : TComponent(owner), updatePublicKey_(TUpdateVerifier::BuildPublicKey()),
      dialogFactory_(DefaultDialogFactory()) {}

TWebUpdate::~TWebUpdate() {
    destroying_ = true;
    CancelTransfer();
    checkThread_.reset();
}

std::string TWebUpdate::Version() const {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d", (componentVersion >> 8) & 0xFF,
                  componentVersion & 0xFF);
    return text;
}

void TWebUpdate::SetDefaultInfoDialogFactory(TUpdateInfoDialogFactory factory) {
    DefaultDialogFactory() = std::move(factory);
}

void TWebUpdate::SetTimeouts(int connectTimeoutMs, int stallTimeoutMs, int deadlineMs) {
    connectTimeoutMs_ = connectTimeoutMs;
    stallTimeoutMs_ = stallTimeoutMs;
    deadlineMs_ = deadlineMs;
}

THttpRequest TWebUpdate::Request(const std::string& host, const std::string& path,
                                 TTarget target) const {
    return {host,
            path,
            userName_,
            password_,
            "TWebUpdate",
            connectTimeoutMs_,
            stallTimeoutMs_,
            deadlineMs_,
            target == TTarget::File ? minDownloadBytesPerSecond : 0,
            [this] { return Stopping(); }};
}

void TWebUpdate::DoDownload() {
    Raise(OnDownload, total_, downloaded_);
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
    if (checking_.exchange(true)) {
        return false;
    }
    TCheckingGuard guard{checking_};
    return CheckSteps();
}

bool TWebUpdate::StartUpdateCheck() {
    if (checking_.exchange(true)) {
        return false;
    }
    // The last check's thread has ended its work; this only joins it.
    checkThread_.reset();
    checkThread_ = std::make_unique<TCheckThread>([this] {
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
    pageRedirection_.clear();
    lastError_.clear();
    DoBeforeGetInfo();
    FetchUpdateInfo();
    DoAfterGetInfo();
    if (pageProductName_.empty() || pageVersion_.empty()) {
        DoDownloadError();
        transferOK_ = false;
    }
    if (!transferOK_ || !IsNewerVersion()) {
        return false;
    }
    bool canUpdate = true;
    const std::string actualVersion = productInfo_.Version;
    const std::string newVersion = pageVersion_;
    Raise(OnUpdateAvailable, actualVersion, newVersion, canUpdate);
    if (!canUpdate) {
        return false;
    }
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
    return true;
}

bool TWebUpdate::StartUpdate() {
    const std::string verified = VerifyDownload(localFileName_);
    if (verified.empty()) {
        return false;
    }
    if (const std::string error = ShellOpen(verified); !error.empty()) {
        lastError_ = "The update could not be started: " + error;
        return false;
    }
    return true;
}

void TWebUpdate::FetchUpdateInfo() {
    for (int page = 1;; ++page) {
        for (std::string* value : {&pageVersion_, &pageDownload_, &pageAuthor_, &pageEmail_,
                                   &pageProductName_, &pageRunParameters_}) {
            value->clear();
        }
        if (page > maxInfoPages) {
            lastError_ = "The information pages redirect more than " +
                         std::to_string(maxInfoPages) + " times";
            transferOK_ = false;
            DoDownloadError();
            return;
        }
        const std::string address =
            pageRedirection_.empty() ? productInfo_.URL() : pageRedirection_;
        HttpGet(address, false, TTarget::Text);
        if (!transferOK_) {
            return;
        }
        ParseInfoPage();
        if (pageRedirection_.empty()) {
            return;
        }
    }
}

void TWebUpdate::ClearPageValues() {
    for (std::string* value :
         {&pageRedirection_, &pageAuthor_, &pageEmail_, &pageClientSideName_, &pageDownload_,
          &pageProductName_, &pageRunParameters_, &pageVersion_}) {
        value->clear();
    }
}

void TWebUpdate::ParseInfoPage() {
    ClearPageValues();
    const std::pair<const std::string*, std::string*> tags[] = {
        {&tagInfo_.ProductName, &pageProductName_},
        {&tagInfo_.ClientFileName, &pageClientSideName_},
        {&tagInfo_.Version, &pageVersion_},
        {&tagInfo_.Author, &pageAuthor_},
        {&tagInfo_.Email, &pageEmail_},
        {&tagInfo_.Download, &pageDownload_},
        {&tagInfo_.Redirection, &pageRedirection_},
        {&tagInfo_.RunParameters, &pageRunParameters_},
    };
    for (const std::string& line : pageLines_) {
        const auto name = MetaTagName(line);
        if (!name) {
            continue;
        }
        for (const auto& [tagName, value] : tags) {
            if (*name == *tagName) {
                *value = ExtractContent(line);
            }
        }
    }
}

std::string TWebUpdate::ExtractContent(const std::string& line) const {
    return ExtractTagContent(line);
}

bool TWebUpdate::IsNewerVersion() {
    const bool newer =
        VersionIsNewer(productInfo_.Version, pageVersion_, productInfo_.VersionFormat);
    if (!newer) {
        DoNoUpdateFound();
    }
    return newer;
}

bool TWebUpdate::ShowInfoDialog() {
    bool showInfo = true;
    bool checkForUpdate = true;
    Raise(OnBeforeShowInfo, showInfo, checkForUpdate);
    if (!showInfo) {
        return true;
    }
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
    HttpGet(pageDownload_, true, TTarget::File, localFileName_);
    if (transferOK_ && !FetchSignature(pageDownload_ + ".minisig")) {
        lastError_ = signatureError_;
    }
    DoAfterDownload(localFileName_);
}

std::string TWebUpdate::GetDefaultClientFileName() {
    const std::string folder = TempFolder();
    const std::string name = LastPathPart(pageClientSideName_);
    if (folder.empty() || name.empty() || name == "." || name == "..") {
        return {};
    }
    return folder + name;
}

void TWebUpdate::SplitURL(const std::string& url, std::string& host, std::string& path) {
    SplitHttpURL(url, host, path);
}

void TWebUpdate::HttpGet(const std::string& url, bool lengthRequired, TTarget target,
                         const std::string& fileName) {
    cancelRequested_ = false;
    std::string host;
    std::string path;
    SplitURL(url, host, path);
    const bool toFile = target == TTarget::File;
    const auto cancelled = [this] {
        lastError_ = "The transfer was cancelled";
        transferOK_ = false;
    };
    std::string text;
    try {
        if (toFile && !TDownloadFile::IsFileName(fileName)) {
            // Refused before anything is asked of the server.
            throw EFCreateError("Cannot create file \"" + fileName +
                                "\". The name does not end in a file name");
        }
        THttpExchange exchange(Request(host, path, target));
        if (Stopping()) {
            cancelled();
            return;
        }
        const std::optional<std::string> length = exchange.QueryContentLength();
        transferOK_ = length.has_value();
        if (Stopping()) {
            cancelled();
            return;
        }
        if (!length && lengthRequired) {
            lastError_ = exchange.ErrorText().empty()
                             ? "The server did not announce the length of the update file"
                             : exchange.ErrorText();
        } else {
            if (length) {
                total_ = StrToInt(*length);
            }
            downloaded_ = 0;
            std::optional<TDownloadFile> file;
            if (toFile) {
                file.emplace(fileName);
                downloadedFile_ = fileName;
            }
            std::array<char, blockBytes> block;
            bool refused = false;
            for (;;) {
                if (Stopping()) {
                    cancelled();
                    return;
                }
                lastChunkSize_ =
                    static_cast<std::uint32_t>(exchange.Read(block.data(), blockBytes));
                if (exchange.State() == THttpState::hsCancelled) {
                    cancelled();
                    return;
                }
                if (lastChunkSize_ == 0) {
                    break;
                }
                if (file) {
                    file->Write(block.data(), lastChunkSize_);
                } else if (text.size() + lastChunkSize_ > maxPageBytes) {
                    lastError_ = "The information page is larger than 1 MiB";
                    refused = true;
                    break;
                } else {
                    text.append(block.data(), lastChunkSize_);
                }
                if (lastChunkSize_ > static_cast<std::uint32_t>(INT32_MAX - downloaded_)) {
                    lastError_ = "The response is larger than 2 GiB";
                    refused = true;
                    break;
                }
                downloaded_ += static_cast<std::int32_t>(lastChunkSize_);
                DoDownload();
                ProcessMessagesOnMainThread();
            }
            if (exchange.State() == THttpState::hsStalled ||
                exchange.State() == THttpState::hsTimedOut) {
                lastError_ = exchange.ErrorText();
                refused = true;
            }
            transferOK_ = !refused && (toFile ? downloaded_ == total_ : downloaded_ != 0);
            if (!transferOK_ && !refused) {
                lastError_ = downloaded_ == 0 && !exchange.ErrorText().empty()
                                 ? exchange.ErrorText()
                                 : "The server sent " + std::to_string(downloaded_) + " of " +
                                       std::to_string(total_) + " bytes";
            }
        }
    } catch (const std::exception& e) {
        lastError_ = e.what();
        transferOK_ = false;
        return;
    }
    if (!transferOK_) {
        DoDownloadError();
    } else if (!toFile) {
        pageLines_ = SplitPageLines(text);
    }
}

bool TWebUpdate::FetchSignature(const std::string& url) {
    std::string host;
    std::string path;
    SplitURL(url, host, path);
    std::string text;
    std::string error;
    try {
        const bool fetched =
            FetchText(Request(host, path, TTarget::Text), maxSignatureBytes, text, error, [this] {
                ProcessMessagesOnMainThread();
                return !Stopping();
            });
        if (!fetched) {
            signatureError_ = "The update's signature could not be fetched: " + error;
            return false;
        }
    } catch (const std::exception& e) {
        signatureError_ = "The update's signature could not be fetched: " + std::string(e.what());
        return false;
    }
    signature_ = std::move(text);
    return true;
}

std::string TWebUpdate::VerifyDownload(const std::string& fileName) {
    const bool ours = !downloadedFile_.empty() && fileName == downloadedFile_;
    std::string reason;
    std::string verified;
    if (signature_.empty()) {
        reason = signatureError_.empty() ? "The update has no signature; it is not trusted"
                                         : signatureError_;
    } else {
        verified = MoveIntoPrivateFolder(fileName, TempFolder(), ours, reason);
    }
    std::string comment;
    if (!verified.empty() &&
        (!TUpdateVerifier(updatePublicKey_).Verify(verified, signature_, reason, comment) ||
         !(reason = CheckTrustedComment(comment, LastPathPart(fileName))).empty())) {
        ::unlink(verified.c_str());
        ::rmdir(verified.substr(0, verified.find_last_of('/')).c_str());
        verified.clear();
    }
    if (verified.empty()) {
        lastError_ = reason;
        if (ours) {
            ::unlink(fileName.c_str());
        }
    }
    return verified;
}

// The signature binds the bytes; its trusted comment binds them to this name and this offer, so
// an old signed file cannot be replayed as another version or under another name.
std::string TWebUpdate::CheckTrustedComment(const std::string& comment,
                                            const std::string& savedName) {
    const std::string file = TUpdateVerifier::CommentField(comment, "file");
    const std::string version = TUpdateVerifier::CommentField(comment, "version");
    if (file != savedName) {
        return "The update's signature is for the file \"" + file + "\", not \"" + savedName + "\"";
    }
    if (version != pageVersion_) {
        return "The update's signature is for version \"" + version +
               "\", not for the version on offer \"" + pageVersion_ + "\"";
    }
    if (!VersionIsNewer(productInfo_.Version, version, productInfo_.VersionFormat)) {
        return "The update's version " + version + " is not newer than the installed " +
               productInfo_.Version;
    }
    return {};
}
