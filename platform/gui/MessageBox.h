#pragma once

#include <QString>
#include <functional>

class QWidget;

// A plain message box with an OK button, captioned with the application title. Tests replace it
// through SetShowMessageHook to see the text instead of a modal box.
void ShowMessage(QWidget* parent, const QString& text);
// The same box with the critical icon, for a failure; the same hook sees its text.
void ShowError(QWidget* parent, const QString& text);
void SetShowMessageHook(std::function<void(const QString& text)> hook);
// A question with Yes and No, No chosen when Enter is pressed at once; true for Yes. Tests answer
// it through SetQuestionHook, which gets the question's text.
bool AskYesNo(QWidget* parent, const QString& question);
void SetQuestionHook(std::function<bool(const QString& question)> hook);
