/*
 * Accepts any text while typing and turns it into a number within the range when it is read.
 */
#include "SpinEdit.h"

#include <algorithm>

QValidator::State TSpinEdit::validate(QString& /*input*/, int& /*pos*/) const {
    return QValidator::Acceptable;
}

int TSpinEdit::valueFromText(const QString& text) const {
    bool ok = false;
    // Parsed in 64 bits, so 3000000000 is clamped to the maximum instead of failing.
    const qlonglong typed = text.trimmed().toLongLong(&ok);
    if (!ok) {
        return minimum();
    }
    return static_cast<int>(std::clamp<qlonglong>(typed, minimum(), maximum()));
}

void TSpinEdit::fixup(QString& input) const {
    input = QString::number(valueFromText(input));
}
