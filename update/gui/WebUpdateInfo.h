#pragma once

#include "UpdateInfoDialog.h"

#include <QDialog>

#include <memory>

namespace Ui {
class frm_ShowInfoUpdate;
}
class QTextBrowser;

// The checker's information dialog: the information page in a simple HTML view, a check box
// for future checks, OK and Cancel. The page is fetched once more on its own, without the
// checker's credentials, events or cancelling, under the same size cap, and shown without a
// browser engine: nothing it refers to is loaded. Main thread only.
class Tfrm_ShowInfoUpdate : public QDialog, public TUpdateInfoDialog {
    Q_OBJECT

  public:
    explicit Tfrm_ShowInfoUpdate(QWidget* parent = nullptr);
    ~Tfrm_ShowInfoUpdate() override;

    void SetCheckForUpdate(bool checked) override;
    bool CheckForUpdate() const override;
    void SetCaptions(const std::string& okButton, const std::string& cancelButton,
                     const std::string& checkForUpdate) override;
    void Navigate(const std::string& url) override;
    bool ShowModal() override;

    QTextBrowser* WebBrowser() const { return webBrowser_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // Centres the two buttons in the bottom panel.
    void Panel_BottomResize();

    std::unique_ptr<Ui::frm_ShowInfoUpdate> ui_;
    QTextBrowser* webBrowser_ = nullptr;
};
