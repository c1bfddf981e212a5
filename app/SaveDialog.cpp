/*
 * Asks for the file to save to, in a loop: Execute takes a path from Choose, completes its
 * extension, and asks through ConfirmReplace when the completed name already exists. An accepted
 * path ends in FileName and its folder in the settings file, where StartFolder looks the next
 * time. Both modal steps first look for a hook, held in a static shared by all dialogs of the
 * process. StartFolder and FirstUnusedName only compute proposals; Execute calls neither, so their
 * results count only once they are put in InitialDir and FileName.
 */
#include "SaveDialog.h"

#include "Formats.h"
#include "Settings.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTreeView>

namespace {

const char* const lastFolderKey = "SaveDialog/LastFolder";

// Built at the first call, so it exists however early a hook is set; an empty function means that
// the real dialog is shown.
TSaveDialog::ChooseHook& ChooseHookSlot() {
    static TSaveDialog::ChooseHook hook;
    return hook;
}

TSaveDialog::ReplaceQuestionHook& ReplaceQuestionHookSlot() {
    static TSaveDialog::ReplaceQuestionHook hook;
    return hook;
}

// "Audio Mp3|*.mp3|Wav|*.wav" -> "Audio Mp3 (*.mp3);;Wav (*.wav)"
QString QtFilter(const QString& filter) {
    const QStringList parts = filter.split('|');
    QStringList filters;
    // Names and patterns come in pairs, and a last name without its pattern is dropped. Qt
    // separates patterns by spaces: "Wav|*.wav;*.wave" gives "Wav (*.wav *.wave)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    }
    return filters.join(";;");
}

// Drops one leading point, since callers add their own or need none: ".mp3" and "mp3" both give
// "mp3".
QString Suffix(const QString& ext) {
    return ext.startsWith('.') ? ext.mid(1) : ext;
}

} // namespace

void TSaveDialog::SetChooseHook(ChooseHook hook) {
    ChooseHookSlot() = std::move(hook);
}

void TSaveDialog::SetReplaceQuestionHook(ReplaceQuestionHook hook) {
    ReplaceQuestionHookSlot() = std::move(hook);
}

QString TSaveDialog::MusicFolder() {
    QString music = qEnvironmentVariable("XDG_MUSIC_DIR");
    if (music.isEmpty()) {
        music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    }
    // mkpath also succeeds when the folder is already there.
    if (!music.isEmpty() && QDir().mkpath(music)) {
        return QDir::cleanPath(music);
    }
    return QDir::homePath();
}

QString TSaveDialog::LastFolder() {
    return QSettings(SettingsFile(), QSettings::IniFormat).value(lastFolderKey).toString();
}

void TSaveDialog::SetLastFolder(const QString& folder) {
    // The temporary QSettings writes its change out when it is destroyed at the end of the
    // statement.
    QSettings(SettingsFile(), QSettings::IniFormat).setValue(lastFolderKey, folder);
}

QString TSaveDialog::StartFolder() {
    const QString last = LastFolder();
    if (!last.isEmpty() && QFileInfo(last).isDir()) {
        return last;
    }
    return MusicFolder();
}

QString TSaveDialog::FirstUnusedName(const QString& folder, const QString& stem,
                                     const QString& ext) {
    const QDir dir(folder);
    // Gaps are filled: with stem1 and stem3 present the answer is stem2. Nothing is created here,
    // so the name is unused only at the moment of the check.
    for (int n = 1;; ++n) {
        const QString name = stem + QString::number(n) + "." + Suffix(ext);
        if (!QFileInfo::exists(dir.filePath(name))) {
            return name;
        }
    }
}

bool TSaveDialog::Execute() {
    for (;;) {
        const QString chosen = Choose();
        if (chosen.isEmpty()) {
            return false;
        }
        // The extension comes before the existence test, so that the question is about the file
        // that would really be replaced.
        const QFileInfo file(WithDefaultExt(chosen));
        if (file.exists() && !ConfirmReplace(file.fileName())) {
            // The refused folder and name become the next proposal, so the user can change the
            // name without finding the place again.
            InitialDir = file.absolutePath();
            FileName = file.fileName();
            continue;
        }
        FileName = file.absoluteFilePath();
        QSettings(SettingsFile(), QSettings::IniFormat)
            .setValue(lastFolderKey, file.absolutePath());
        return true;
    }
}

QString TSaveDialog::Choose() {
    if (ChooseHookSlot()) {
        return ChooseHookSlot()(*this);
    }
    QFileDialog dialog(parent_, Title, InitialDir, QtFilter(Filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The question is ours, so it reads the same in Qt's dialog and in the desktop's.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // Qt adds this only to a name that has no suffix at all; WithDefaultExt deals with the others.
    dialog.setDefaultSuffix(Suffix(DefaultExt));
    dialog.selectFile(FileName);
    // Qt's own dialog opens too small for its columns: room for long names, and the size, kind
    // and date columns as wide as what they show.
    dialog.resize(dialog.sizeHint().expandedTo(QSize(760, 460)));
    // Null when Qt builds no widgets of its own, as with a native dialog. Column 0, the name, is
    // left out of the loop and keeps its own sizing.
    if (auto* view = dialog.findChild<QTreeView*>()) {
        for (int column = 1; column < view->header()->count(); ++column) {
            view->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        }
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().first();
}

bool TSaveDialog::ConfirmReplace(const QString& file) {
    const QString question = QString("Il file «%1» esiste già.\nSostituirlo?").arg(file);
    if (ReplaceQuestionHookSlot()) {
        return ReplaceQuestionHookSlot()(question);
    }
    // No is the default button, so a hasty Enter keeps the existing file.
    return QMessageBox::question(parent_, Title, question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

QString TSaveDialog::WithDefaultExt(const QString& file) const {
    // A name typed without a format's extension gets the default one, whichever chooser gave it,
    // so that the name always says what the file holds ("z.txt" becomes "z.txt.opus").
    if (FormatOfFileName(file.toStdString()) != nullptr || DefaultExt.isEmpty()) {
        return file;
    }
    return file + "." + Suffix(DefaultExt);
}
