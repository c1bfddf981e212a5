#pragma once

#include <QString>
#include <functional>

class QWidget;

// The save-file dialog: title, default extension, filter ("Name|*.ext|Name|*.ext"), the folder it
// opens in and the proposed file name. Choosing an existing file asks before replacing it; "No"
// goes back to the dialog. The folder of every file chosen is remembered for the next start.
// Tests replace the two modal steps through SetChooseHook and SetReplaceQuestionHook.
class TSaveDialog {
  public:
    explicit TSaveDialog(QWidget* parent) : parent_(parent) {}

    QString Title;
    QString DefaultExt; // with or without the leading point
    QString Filter;
    QString InitialDir;
    QString FileName; // proposed before Execute, chosen (full path) after it

    // Shows the dialog; true when the user chose a file (then in FileName).
    bool Execute();

    // Where the dialog opens: the folder of the last file chosen while it still exists, else the
    // music folder.
    static QString StartFolder();
    // The folder of the last file chosen, as kept in the settings; a recording that could not be
    // written there puts back the one before.
    static QString LastFolder();
    static void SetLastFolder(const QString& folder);
    // XDG_MUSIC_DIR, else the desktop's music folder (~/Music), made when missing; the home folder
    // when it cannot be made.
    static QString MusicFolder();
    // The first of stem1.ext, stem2.ext, ... that does not exist in folder.
    static QString FirstUnusedName(const QString& folder, const QString& stem, const QString& ext);

    // Stands in for the file chooser: gets the dialog as it would open (InitialDir, FileName,
    // Filter), answers the path the user chose, or an empty text for cancel.
    using ChooseHook = std::function<QString(const TSaveDialog&)>;
    static void SetChooseHook(ChooseHook hook);
    // Stands in for the question before an existing file is replaced; gets the question's text,
    // answers true to replace.
    using ReplaceQuestionHook = std::function<bool(const QString& question)>;
    static void SetReplaceQuestionHook(ReplaceQuestionHook hook);

  private:
    QString Choose();
    bool ConfirmReplace(const QString& file);
    QString WithDefaultExt(const QString& file) const;

    QWidget* parent_;
};
