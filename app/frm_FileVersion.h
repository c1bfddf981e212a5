#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class TForm_FileVersion;
}

// The hidden version window: reads the fixed version record of the program itself (into the
// recorder window's caption) or of a file named in its edit field, below the program's folder;
// when that file does not exist, the program's own version stands in.
// Main thread only.
class TForm_FileVersion : public QWidget {
    Q_OBJECT

  public:
    // formMain: the window whose caption shows the program's version.
    explicit TForm_FileVersion(QWidget* formMain, QWidget* parent = nullptr);
    ~TForm_FileVersion() override;

    Ui::TForm_FileVersion& ui() { return *ui_; }

    void FormCreate();
    void Button1Click();
    void Button2Click();

  private:
    std::unique_ptr<Ui::TForm_FileVersion> ui_;
    QWidget* formMain_;
};
