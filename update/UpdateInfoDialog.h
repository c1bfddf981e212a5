#pragma once

#include <functional>
#include <memory>
#include <string>

// What the checker needs of its information dialog; the Qt window Tfrm_ShowInfoUpdate provides
// it, and tests can stand in for it. Main thread only.
class TUpdateInfoDialog {
  public:
    virtual ~TUpdateInfoDialog() = default;

    virtual void SetCheckForUpdate(bool checked) = 0;
    virtual bool CheckForUpdate() const = 0;
    virtual void SetCaptions(const std::string& okButton, const std::string& cancelButton,
                             const std::string& checkForUpdate) = 0;
    // Shows the page at this address.
    virtual void Navigate(const std::string& url) = 0;
    // Shows the dialog modally; true when it was closed with OK.
    virtual bool ShowModal() = 0;
};

// Makes the dialog on first use (it has no owner).
using TUpdateInfoDialogFactory = std::function<std::unique_ptr<TUpdateInfoDialog>()>;
