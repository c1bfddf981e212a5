#pragma once

#include <QString>
#include <functional>

class QWidget;

// The save-file dialog: title, default extension, filter ("Name|*.ext|Name|*.ext") and the
// proposed file name. An existing file is chosen without a question. Tests replace the dialog
// through SetExecuteHook.
class TSaveDialog {
  public:
    explicit TSaveDialog(QWidget* parent) : parent_(parent) {}

    QString Title;
    QString DefaultExt; // with or without the leading point
    QString Filter;
    QString FileName; // proposed before Execute, chosen after it

    // Shows the dialog; true when the user chose a file (then in FileName).
    bool Execute();

    using ExecuteHook = std::function<bool(TSaveDialog&)>;
    static void SetExecuteHook(ExecuteHook hook);

  private:
    QWidget* parent_;
};
