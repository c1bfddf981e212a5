#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

namespace Ui {
class Tform_checkupdate_interno;
}
class TComponent;
class TWebUpdate;
class TPopupNotice;

// The hidden update window: hosts the web update checker and the pop-up notice, and starts one
// update check when it is created. The checks run on the checker's thread and report to this
// window on the main thread, so creating it never waits for the network. Its controls follow a
// check and a download whenever it is shown; nothing in the program shows it. Main thread only.
class Tform_checkupdate_interno : public QWidget {
    Q_OBJECT

  public:
    // installedVersion: has the version window read the version of the installed file and
    // answers its text (the version window's Button2Click, then its label).
    explicit Tform_checkupdate_interno(std::function<QString()> installedVersion,
                                       QWidget* parent = nullptr);
    ~Tform_checkupdate_interno() override;

    Ui::Tform_checkupdate_interno& ui() { return *ui_; }
    TWebUpdate* WebUpdate = nullptr;
    TPopupNotice* traypopup = nullptr;
    bool UpdateNow = false;

    void FormCreate();
    void btn_UpdateClick();
    void Button1Click();
    void Button2Click();
    void btn_ExitClick();
    void WebUpdateBeforeGetInfo();
    void WebUpdateAfterGetInfo();
    void WebUpdateNoUpdateFound();
    void WebUpdateUpdateAvailable(const std::string& ActualVersion, const std::string& NewVersion,
                                  bool& CanUpdate);
    void WebUpdateBeforeShowInfo(bool& ShowInfo, bool& CheckForUpdate);
    void WebUpdateGetClientFileName(std::string& FileName);
    void WebUpdateClientFileExists(std::string& FileName, bool& Overwrite);
    void WebUpdateBeforeDownload(const std::string& FileName);
    void WebUpdateDownload(int Total, int Downloaded);
    void WebUpdateDownloadError();
    void WebUpdateAfterDownload(const std::string& FileName);

    // The address of the information page and of the product's web page, from the build's
    // update host.
    static std::string InfoPageURL();
    static QString ProductPageURL();
    // The folder that update files are downloaded into: "temp" beside the program, or a folder
    // in the user's cache when the program's folder cannot be written. Created when missing.
    static std::string DownloadFolder();

  private:
    void CreateComponents();
    void ShowNotice(const QString& text);

    std::unique_ptr<Ui::Tform_checkupdate_interno> ui_;
    std::unique_ptr<TComponent> components_;
    std::function<QString()> installedVersion_;
};
