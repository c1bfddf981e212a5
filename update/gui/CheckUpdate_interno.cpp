/*
 * Runs an update check as soon as the window is built and shows its progress in the window's
 * labels, progress bar and pop-up notice. btn_UpdateClick puts the installed version and the page
 * address into the checker and starts it; the checker then reports through the WebUpdate...
 * handlers wired in CreateComponents. UpdateNow links the two stages: while it is false a newer
 * version is only announced, and Button2Click sets it and checks again so that the download may go
 * ahead. A finished download is verified before it is opened.
 */
#include "CheckUpdate_interno.h"

#include "ui_CheckUpdate_interno.h"

#include "Application.h"
#include "GuiApplication.h"
#include "MessageBox.h"
#include "PathPart.h"
#include "PopupNotice.h"
#include "Shell.h"
#include "WebUpdate.h"
#include "WebUpdateInfo.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The build's host, unless the environment names another (for tests and trial servers).
std::string UpdateHost() {
    // Read again at each call. An empty variable counts as unset, so the build's host is used then
    // too.
    const char* host = std::getenv("ZS_UPDATE_HOST");
    return host != nullptr && *host != '\0' ? host : ZS_UPDATE_HOST;
}

// Falls back to the current folder when the program's own path is unknown. The error code keeps
// current_path from throwing; if that fails as well, the result is an empty path.
fs::path ProgramFolder() {
    const std::string self = ProgramFileName();
    std::error_code error;
    return self.empty() ? fs::current_path(error) : fs::path(self).parent_path();
}

// A folder that exists (created when missing) and that this user may write.
bool UsableFolder(const fs::path& folder) {
    std::error_code error;
    // The error is ignored on purpose: the line below decides by what is really there, whether the
    // folder is new, was there before or could not be made.
    fs::create_directories(folder, error);
    return fs::is_directory(folder, error) && ::access(folder.c_str(), W_OK) == 0;
}

} // namespace

// The order matters: setupUi creates the controls that the handlers write to, and CreateComponents
// makes the checker that FormCreate starts at once. installedVersion is therefore called before
// the constructor returns, so it must be callable by then.
Tform_checkupdate_interno::Tform_checkupdate_interno(std::function<QString()> installedVersion,
                                                     QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      ui_(std::make_unique<Ui::Tform_checkupdate_interno>()),
      installedVersion_(std::move(installedVersion)) {
    ui_->setupUi(this);
    setFixedSize(size());
    connect(ui_->btn_Update, &QPushButton::clicked, this, Guarded([this] { btn_UpdateClick(); }));
    connect(ui_->btn_Exit, &QPushButton::clicked, this, Guarded([this] { btn_ExitClick(); }));
    connect(ui_->Button1, &QPushButton::clicked, this, Guarded([this] { Button1Click(); }));
    connect(ui_->Button2, &QPushButton::clicked, this, Guarded([this] { Button2Click(); }));
    CreateComponents();
    FormCreate();
}

// Defined here because the header only forward-declares the types held by unique_ptr. Members go
// in reverse order, so components_ is released before ui_.
Tform_checkupdate_interno::~Tform_checkupdate_interno() = default;

void Tform_checkupdate_interno::CreateComponents() {
    // components_ is handed to the checker as its owner; WebUpdate is a plain pointer and this
    // class never deletes it.
    components_ = std::make_unique<TComponent>(nullptr);
    WebUpdate = new TWebUpdate(components_.get());
    WebUpdate->SetName("WebUpdate");
    // Starting values only: btn_UpdateClick replaces both address and version before it starts a
    // check.
    WebUpdate->ProductInfo().SetURL("http://");
    WebUpdate->ProductInfo().Version = "0.0.0.0";
    WebUpdate->ProductInfo().VersionFormat = TUpdateVersionFormat::vfStandard;
    WebUpdate->InfoCaption().OkButton = "&OK";
    WebUpdate->InfoCaption().CancelButton = "&Annulla";
    WebUpdate->InfoCaption().CheckForUpdate = "Controlla aggiornamenti futuri";
    WebUpdate->SetOptions({});
    WebUpdate->SetInfoDialogFactory([] { return std::make_unique<Tfrm_ShowInfoUpdate>(); });
    // The handlers capture this window, so the checker must not call them once the window is gone.
    WebUpdate->OnBeforeDownload = [this](TWebUpdate*, const std::string& f) {
        WebUpdateBeforeDownload(f);
    };
    WebUpdate->OnAfterDownload = [this](TWebUpdate*, const std::string& f) {
        WebUpdateAfterDownload(f);
    };
    WebUpdate->OnUpdateAvailable = [this](TWebUpdate*, const std::string& actual,
                                          const std::string& offered, bool& canUpdate) {
        WebUpdateUpdateAvailable(actual, offered, canUpdate);
    };
    WebUpdate->OnGetClientFileName = [this](TWebUpdate*, std::string& f) {
        WebUpdateGetClientFileName(f);
    };
    WebUpdate->OnClientFileExists = [this](TWebUpdate*, std::string& f, bool& overwrite) {
        WebUpdateClientFileExists(f, overwrite);
    };
    WebUpdate->OnBeforeShowInfo = [this](TWebUpdate*, bool& show, bool& check) {
        WebUpdateBeforeShowInfo(show, check);
    };
    WebUpdate->OnBeforeGetInfo = [this](TWebUpdate*) { WebUpdateBeforeGetInfo(); };
    WebUpdate->OnAfterGetInfo = [this](TWebUpdate*) { WebUpdateAfterGetInfo(); };
    WebUpdate->OnNoUpdateFound = [this](TWebUpdate*) { WebUpdateNoUpdateFound(); };
    WebUpdate->OnDownload = [this](TWebUpdate*, int total, int downloaded) {
        WebUpdateDownload(total, downloaded);
    };
    WebUpdate->OnDownloadError = [this](TWebUpdate*) { WebUpdateDownloadError(); };

    traypopup = new TPopupNotice(this);
    traypopup->setObjectName("traypopup");
    traypopup->SetTitle("Zelto Sonaro");
    traypopup->SetURL(ProductPageURL());
    // Nobody is told if the browser fails to start, so the window does not wait to learn it.
    traypopup->SetURLOpener([](const std::string& url) { ShellOpen(url, 0); });
}

// The host is pasted in unchanged, so it may carry a port but must not carry a scheme.
std::string Tform_checkupdate_interno::InfoPageURL() {
    return "http://" + UpdateHost() + "/downloads/zelto/updates/zeltosonaro.html";
}

QString Tform_checkupdate_interno::ProductPageURL() {
    return QString::fromStdString("http://" + UpdateHost() + "/zeltosonaro.php");
}

std::string Tform_checkupdate_interno::DownloadFolder() {
    const fs::path beside = ProgramFolder() / "temp";
    if (UsableFolder(beside)) {
        return beside.string() + "/";
    }
    // Never a world-writable place: the user's own cache.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // An empty variable counts as missing here as well. With no XDG_CACHE_HOME and HOME set to
    // /home/u, the result is /home/u/.cache/zeltosonaro/temp/. The closing slash is needed because
    // WebUpdateGetClientFileName appends the bare file name.
    const char* home = std::getenv("HOME");
    const fs::path base = cache && *cache ? fs::path(cache)
                          : home && *home ? fs::path(home) / ".cache"
                                          : fs::path();
    const fs::path own = base / "zeltosonaro" / "temp";
    // With neither variable set, base is empty and own would be a path relative to the current
    // folder, so it is not tried.
    if (!base.empty() && UsableFolder(own)) {
        // Replaces the whole mode rather than adding to it, which takes away any access that group
        // and others had to this last folder.
        fs::permissions(own, fs::perms::owner_all, fs::perm_options::replace);
        return own.string() + "/";
    }
    return beside.string() + "/";
}

void Tform_checkupdate_interno::FormCreate() {
    UpdateNow = false;
    btn_UpdateClick();
}

// The checks run on the checker's thread, so the program's windows never wait for the network;
// their events come back to this window on the main thread.
void Tform_checkupdate_interno::btn_UpdateClick() {
    // The checker turns a second check away; the running one keeps its version and address.
    if (WebUpdate->Checking()) {
        return;
    }
    // Must come before the next line, which takes the version from the label that this call
    // refreshes.
    Button1Click();
    WebUpdate->ProductInfo().Version = ui_->lbl_YourVersion->text().toStdString();
    WebUpdate->ProductInfo().SetURL(InfoPageURL());
    WebUpdate->StartUpdateCheck();
}

void Tform_checkupdate_interno::Button1Click() {
    ui_->lbl_YourVersion->setText(installedVersion_());
}

// Relies on the version and address left in the checker by btn_UpdateClick. UpdateNow has to be
// set before the start, since WebUpdateUpdateAvailable reads it to allow the download; it stays
// true until FormCreate runs again.
void Tform_checkupdate_interno::Button2Click() {
    UpdateNow = true;
    WebUpdate->StartUpdateCheck();
}

void Tform_checkupdate_interno::btn_ExitClick() {
    // Only hides the window: the checker lives on, and a running check still reports here.
    hide();
}

void Tform_checkupdate_interno::WebUpdateBeforeGetInfo() {}

void Tform_checkupdate_interno::WebUpdateAfterGetInfo() {
    ui_->lbl_ProductName->setText(QString::fromStdString(WebUpdate->PageProductName()));
    ui_->lbl_File->setText(QString::fromStdString(WebUpdate->PageClientSideName()));
    ui_->lbl_Author->setText(QString::fromStdString(WebUpdate->PageAuthor()));
    ui_->lbl_Email->setText(QString::fromStdString(WebUpdate->PageEmail()));
    // Shows the version this check was started with, not a fresh reading of the installed file.
    ui_->lbl_YourVersion->setText(QString::fromStdString(WebUpdate->ProductInfo().Version));
    ui_->lbl_WebVersion->setText(QString::fromStdString(WebUpdate->PageVersion()));
}

void Tform_checkupdate_interno::WebUpdateNoUpdateFound() {
    ShowNotice("Controllo aggiornamenti, al momento non ci sono novità.\r\nMaggiori info sul sito");
}

void Tform_checkupdate_interno::WebUpdateUpdateAvailable(const std::string& /*ActualVersion*/,
                                                         const std::string& NewVersion,
                                                         bool& CanUpdate) {
    ui_->lbl_WebVersion->setText(QString::fromStdString(NewVersion));
    // False on the check made at start-up, so that one ends with the notice; true once
    // Button2Click has asked for the update.
    CanUpdate = UpdateNow;
    ui_->btn_Update->hide();
    // Button2 takes the horizontal place of btn_Update, hidden just above, and keeps its own
    // height on the form.
    ui_->Button2->move(ui_->btn_Update->x(), ui_->Button2->y());
    ui_->Button2->show();
    ui_->Label9->setText("0");
    ui_->ProgressBar->setValue(0);
    ShowNotice("Disponibile una nuova versione\r\nClicca qui per visitare il sito web");
}

void Tform_checkupdate_interno::WebUpdateBeforeShowInfo(bool& ShowInfo, bool& /*CheckForUpdate*/) {
    // Answers the checker's question whether to show its information dialog with no; the labels
    // and the notice carry the news instead.
    ShowInfo = false;
}

void Tform_checkupdate_interno::WebUpdateGetClientFileName(std::string& FileName) {
    // Only the last part of the suggested name is kept, so folders in that name do not choose
    // where the file goes: x/y/setup.bin becomes setup.bin inside DownloadFolder.
    FileName = DownloadFolder() + LastPathPart(FileName);
}

void Tform_checkupdate_interno::WebUpdateClientFileExists(std::string& /*FileName*/,
                                                          bool& Overwrite) {
    // A file left by an earlier download is replaced without asking.
    Overwrite = true;
}

void Tform_checkupdate_interno::WebUpdateBeforeDownload(const std::string& FileName) {
    ui_->lbl_File->setText(
        QString("Download file %1").arg(QString::fromStdString(LastPathPart(FileName))));
}

void Tform_checkupdate_interno::WebUpdateDownload(int Total, int Downloaded) {
    // The maximum goes first because a progress bar ignores a value outside its range. With 500 of
    // 2000 received, the bar stands at a quarter and the label reads 500/2000.
    ui_->ProgressBar->setMaximum(Total);
    ui_->ProgressBar->setValue(Downloaded);
    ui_->Label9->setText(QString("%1/%2").arg(Downloaded).arg(Total));
    // Lets the window repaint and take clicks between reports, so other handlers, btn_ExitClick
    // among them, may run before this call returns.
    Application().ProcessMessages();
}

void Tform_checkupdate_interno::WebUpdateDownloadError() {}

void Tform_checkupdate_interno::WebUpdateAfterDownload(const std::string& FileName) {
    // A function rather than a stored text, so that the message is read when it is shown, after
    // VerifyDownload has had its chance to fail.
    const auto reason = [this] { return QString::fromStdString(WebUpdate->LastErrorMessage()); };
    // Each step is tried only if the one before succeeded. OpenVerified receives the value that
    // VerifyDownload returned, not the file name, so the file is not opened here without passing
    // verification.
    if (!WebUpdate->DownloadComplete()) {
        ShowMessage(this, "Download non completato: " + reason());
    } else if (const auto verified = WebUpdate->VerifyDownload(FileName); !verified.Ok()) {
        ShowMessage(this,
                    "Il file scaricato non ha superato la verifica di autenticità e non verrà "
                    "aperto.\n" +
                        reason());
    } else if (const auto opened = WebUpdate->OpenVerified(verified.Value()); !opened.Ok()) {
        ShowMessage(this, "Impossibile avviare l'aggiornamento: " +
                              QString::fromStdString(opened.Reason()));
    }
    ShowMessage(this, "Avvio fase di installazione/aggiornamento...");
    btn_ExitClick();
}

void Tform_checkupdate_interno::ShowNotice(const QString& text) {
    traypopup->SetText(text);
    traypopup->ShowNotice();
}
