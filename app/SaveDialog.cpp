#include "SaveDialog.h"

#include <QFileDialog>
#include <QStringList>

namespace {

TSaveDialog::ExecuteHook& Hook() {
    static TSaveDialog::ExecuteHook hook;
    return hook;
}

// "Audio Mp3|*.mp3|Wav|*.wav" -> "Audio Mp3 (*.mp3);;Wav (*.wav)"
QString QtFilter(const QString& filter) {
    const QStringList parts = filter.split('|');
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    }
    return filters.join(";;");
}

} // namespace

void TSaveDialog::SetExecuteHook(ExecuteHook hook) {
    Hook() = std::move(hook);
}

bool TSaveDialog::Execute() {
    if (Hook()) {
        return Hook()(*this);
    }
    QFileDialog dialog(parent_, Title, QString(), QtFilter(Filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDefaultSuffix(QString(DefaultExt).remove(0, DefaultExt.startsWith('.') ? 1 : 0));
    dialog.selectFile(FileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return false;
    }
    FileName = dialog.selectedFiles().first();
    return true;
}
