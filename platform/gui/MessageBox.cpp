#include "MessageBox.h"

#include "Application.h"

#include <QMessageBox>

namespace {

std::function<void(const QString&)>& Hook() {
    static std::function<void(const QString&)> hook;
    return hook;
}

} // namespace

void SetShowMessageHook(std::function<void(const QString& text)> hook) {
    Hook() = std::move(hook);
}

void ShowMessage(QWidget* parent, const QString& text) {
    if (Hook()) {
        Hook()(text);
        return;
    }
    QMessageBox::information(parent, QString::fromStdString(Application().Title()), text);
}

void ShowError(QWidget* parent, const QString& text) {
    if (Hook()) {
        Hook()(text);
        return;
    }
    QMessageBox::critical(parent, QString::fromStdString(Application().Title()), text);
}
