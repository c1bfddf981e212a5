#include "Accessibility.h"

#include "InputMenu.h"
#include "LevelMeter.h"
#include "Main.h"
#include "ui_Main.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// The microphone picture: a button that opens the input menu.
class TInputMenuAccessible : public QAccessibleWidget {
  public:
    TInputMenuAccessible(QLabel* picture, TInputMenu* menu)
        : QAccessibleWidget(picture, QAccessible::ButtonMenu), menu_(menu) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.hasPopup = true;
        return state;
    }
    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == showMenuAction() || action == pressAction()) {
            menu_->ShowMenu();
        } else {
            QAccessibleWidget::doAction(action);
        }
    }
    QStringList keyBindingsForAction(const QString& action) const override {
        return action == showMenuAction() ? QStringList{"Return", "Space", "Menu"}
                                          : QAccessibleWidget::keyBindingsForAction(action);
    }

  private:
    TInputMenu* const menu_;
};

// The level meter: the peak now shown, from the empty grille to full scale, in dB. Read as a
// progress bar, the nearest role a screen reader knows for a level.
class TLevelMeterAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit TLevelMeterAccessible(TLevelMeter* meter)
        : QAccessibleWidget(meter, QAccessible::ProgressBar), meter_(meter) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ValueInterface ? static_cast<QAccessibleValueInterface*>(this)
                                                   : QAccessibleWidget::interface_cast(type);
    }
    QVariant currentValue() const override {
        return std::round(std::max(meter_->ShownDb(), TLevelMeter::FloorDb));
    }
    void setCurrentValue(const QVariant& /*value*/) override {} // read only
    QVariant maximumValue() const override { return 0.0; }
    QVariant minimumValue() const override { return TLevelMeter::FloorDb; }
    QVariant minimumStepSize() const override { return 1.0; }

  private:
    TLevelMeter* const meter_;
};

QAccessibleInterface* OurControls(const QString& /*className*/, QObject* object) {
    // A window, not a filler: screen readers announce it so.
    if (auto* form = qobject_cast<TForm_main*>(object)) {
        return new QAccessibleWidget(form, QAccessible::Window);
    }
    if (auto* meter = qobject_cast<TLevelMeter*>(object)) {
        return new TLevelMeterAccessible(meter);
    }
    if (auto* picture = qobject_cast<QLabel*>(object)) {
        if (auto* menu = picture->findChild<TInputMenu*>(QString(), Qt::FindDirectChildrenOnly)) {
            return new TInputMenuAccessible(picture, menu);
        }
    }
    return nullptr;
}

void Describe(QWidget* widget, const QString& name, const QString& description) {
    widget->setAccessibleName(name);
    widget->setAccessibleDescription(description);
}

// A list named by its label, which is also its buddy (the relation a screen reader follows; a
// drop-down list itself is named by its current item).
void Label(QLabel* label, QWidget* list, const QString& description) {
    label->setBuddy(list);
    Describe(list, label->text(), description);
}

// The bar's text with its numbers left out: the clock's ticking and a growing count do not make
// a new message.
QString Kind(const QString& text) {
    static const QRegularExpression digits("[0-9]+");
    return QString(text).remove(digits);
}

const char* const barName = "Avanzamento della registrazione";

bool IsClock(const QString& text) {
    static const QRegularExpression clock("^[0-9]+:[0-9]{2} / [0-9]+:[0-9]{2}$");
    return clock.match(text).hasMatch();
}

} // namespace

void SetUpAccessibility(TForm_main& form) {
    static const bool installed = [] {
        QAccessible::installFactory(OurControls);
        return true;
    }();
    (void)installed;

    Ui::TForm_main& ui = form.ui();
    Describe(ui.brec, "Avvia la registrazione", "Sceglie il file e registra (Ctrl+R)");
    Describe(ui.bstop, "Ferma la registrazione", "Termina il file registrato fin qui (Esc)");
    Describe(ui.BitBtn1, "Chiude Zelto Sonaro", "Chiude la finestra e termina il programma");
    Label(ui.Label5, ui.formato, "Il formato del file registrato");
    Label(ui.Label2, ui.sr, "Frequenza di campionamento in hertz");
    Label(ui.Label3, ui.bps, "Bit per campione");
    Label(ui.Label4, ui.can, "Un canale (mono) o due (stereo)");
    Label(ui.Label1, ui.SpinEdit1, "Durata massima della registrazione, da 10 a 600 secondi");
    Describe(ui.Image2, "Zelto Sonaro", "");
    Describe(ui.ProgressBar1, barName, "");
}

void NameOpenLists(TForm_main& form) {
    for (QLabel* label : {form.ui().Label5, form.ui().Label2, form.ui().Label3, form.ui().Label4}) {
        qobject_cast<QComboBox*>(label->buddy())->view()->setAccessibleName(label->text());
    }
}

void ShowBarText(QProgressBar& bar, const QString& text) {
    const QString before = bar.accessibleDescription();
    if (text == before) {
        return;
    }
    bar.setAccessibleDescription(text);
    if (Kind(text) == Kind(before)) {
        return;
    }
    // Qt has no announcement of its own here. A new message goes into the bar's name, which is
    // what a screen reader hears change; the counts in it move on in the description only.
    const bool message = !text.isEmpty() && !IsClock(text);
    bar.setAccessibleName(message ? QString("%1: %2").arg(barName, text) : QString(barName));
}
