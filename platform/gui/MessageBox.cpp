/*
 * Shows message boxes and yes/no questions captioned with the application title, or hands the text
 * to a hook when one is set, in which case no box opens. Messages and errors share one hook;
 * questions have their own, whose return value becomes the answer. Both hooks are process-wide and
 * stay until replaced; setting an empty function brings the real boxes back.
 */
#include "MessageBox.h"

#include "Application.h"

#include <QMessageBox>

namespace {

// Being a local static, the hook is built on first use, so it exists however early it is set.
std::function<void(const QString&)>& Hook() {
    static std::function<void(const QString&)> hook;
    return hook;
}

std::function<bool(const QString&)>& QuestionHook() {
    static std::function<bool(const QString&)> hook;
    return hook;
}

} // namespace

void SetQuestionHook(std::function<bool(const QString& question)> hook) {
    QuestionHook() = std::move(hook);
}

bool AskYesNo(QWidget* parent, const QString& question) {
    if (QuestionHook()) {
        return QuestionHook()(question);
    }
    // Only a press of Yes gives true; leaving the box with Escape counts as No.
    return QMessageBox::question(parent, QString::fromStdString(Application().Title()), question,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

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
