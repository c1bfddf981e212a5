#pragma once

#include <QSpinBox>

// A spin edit that takes any typed text: a number outside the range is brought into it, and text
// that is not a number reads as the minimum, when the value is interpreted (on losing the focus).
class TSpinEdit : public QSpinBox {
    Q_OBJECT

  public:
    using QSpinBox::QSpinBox;

  protected:
    QValidator::State validate(QString& input, int& pos) const override;
    int valueFromText(const QString& text) const override;
    void fixup(QString& input) const override;
};
