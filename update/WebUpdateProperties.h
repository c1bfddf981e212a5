#pragma once

#include <set>
#include <string>

// The checker's published sub-objects and sets, as a window description fills them in.

enum class TUpdateVersionFormat { vfStandard, vfString, vfNumber };

enum class TUpdateOption { uoRunUpdate, uoTerminate, uoOverwrite };
using TUpdateOptions = std::set<TUpdateOption>;

// Names of the META tags read from the information page.
class TUpdateTagInfo {
  public:
    std::string Author = "wuAuthor";
    std::string Email = "wuEmail";
    std::string ClientFileName = "wuClientSideName";
    std::string Download = "wuDownload";
    std::string ProductName = "wuProduct";
    std::string Redirection = "wuRedirection";
    std::string RunParameters = "wuRunParameters";
    std::string Version = "wuVersion";
};

// The information page's address, the installed version and how versions compare.
class TUpdateProductInfo {
  public:
    TUpdateProductInfo() { SetURL(""); }

    const std::string& URL() const { return url_; }
    // Keeps the value when it begins with "http://" in any letter case, else puts "http://"
    // in front.
    void SetURL(const std::string& value);

    std::string Version = "1.0";
    TUpdateVersionFormat VersionFormat = TUpdateVersionFormat::vfStandard;

  private:
    std::string url_;
};

// Captions of the information dialog.
class TUpdateInfoCaption {
  public:
    std::string OkButton = "&OK";
    std::string CancelButton = "&Cancel";
    std::string CheckForUpdate = "C&heck for updates in the future";
};
