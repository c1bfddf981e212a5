/*
 * Keeps the choice of one or two recording inputs and carries it from the settings file to the
 * audio inputs. A menu action calls Choose and ChooseSecond, which store a device name and its
 * description and then run Apply; Apply looks the names up in the current device list, sets the
 * numbers on the inputs and rewrites the tooltip. Names are what is remembered, since a number
 * holds only for the list it was found in. Whatever reads the list again has to run Apply
 * afterwards, as Refresh does.
 */
#include "InputMenu.h"

#include "AuSoundCard.h"
#include "Settings.h"
#include "WaveIn.h"

#include <QActionGroup>
#include <QCursor>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSettings>

#include <algorithm>

namespace {

QString ChannelsText(int channels) {
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : QString("%1 canali").arg(channels);
}

QString FormatText(int rate, int channels) {
    return QString("%1 Hz %2").arg(rate).arg(ChannelsText(channels));
}

// What the system's default stands for: the listed device whose description its own carries in
// brackets ("Default source (Monitor of …)"), so that the text has one pair of them.
QString DefaultDescription(const std::vector<TWaveInDevice>& devices, std::size_t number) {
    // With device 0 described as "Default source (Monitor of X)" and another listed as "Monitor of
    // X", the result is "Monitor of X". The size test asks for some text before the bracket;
    // without a match the device's own description is returned.
    const std::string& own = devices[number].Description;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const std::string inner = "(" + devices[i].Description + ")";
        if (i != number && own.size() > inner.size() && own.ends_with(inner)) {
            return QString::fromStdString(devices[i].Description);
        }
    }
    return QString::fromStdString(own);
}

// The description of the device of this name; empty for none or one not listed.
QString DescriptionOf(const QString& name) {
    // An empty name means the default or no input, so it is not looked up and takes the same path
    // as a device that is not found.
    const int number = name.isEmpty() ? -1 : waveInFindDevice(name.toStdString());
    return number >= 0 ? QString::fromStdString(
                             waveInGetDevices()[static_cast<std::size_t>(number)].Description)
                       : QString();
}

} // namespace

TInputMenu::TInputMenu(QLabel* picture, TAudioIn* input, TAudioIn* second)
    : QObject(picture), picture_(picture), input_(input), second_(second) {
    const QSettings settings(SettingsFile(), QSettings::IniFormat);
    chosen_ = settings.value(SettingsKey).toString();
    chosenDescription_ = settings.value(DescriptionKey).toString();
    secondChosen_ = settings.value(SecondKey).toString();
    secondDescription_ = settings.value(SecondDescriptionKey).toString();
    picture_->installEventFilter(this);
    picture_->setCursor(Qt::PointingHandCursor);
    // A label takes no keyboard focus by default, and without it the key presses handled in
    // eventFilter would not arrive.
    picture_->setFocusPolicy(Qt::StrongFocus);
    // Comes last, as it needs the names read above. It uses the device list as it stands, without
    // reading it again.
    Apply();
}

TInputMenu::~TInputMenu() = default;

void TInputMenu::SetRecording(bool recording) {
    recording_ = recording;
    // The items of an open menu were enabled or disabled for the previous state, so it is closed;
    // ShowMenu builds them anew.
    if (menu_ && menu_->isVisible()) {
        menu_->close();
    }
}

void TInputMenu::SetRecordingFormat(int rate, int channels) {
    // Both stay 0 until the first call, and the tooltip leaves the recording format out while the
    // rate is 0.
    rate_ = rate;
    channels_ = channels;
    UpdateToolTip();
}

void TInputMenu::Refresh() {
    RefreshInputDevices();
    Apply();
}

void TInputMenu::Choose(const QString& name) {
    chosen_ = name;
    // Looked up now, while the device is listed, so that the tooltip can still describe it once it
    // is gone. Only a choice changes the stored name: when a device is missing, Apply falls back
    // without forgetting it, and the device is used again when it returns.
    chosenDescription_ = DescriptionOf(name);
    QSettings settings(SettingsFile(), QSettings::IniFormat);
    settings.setValue(SettingsKey, chosen_);
    settings.setValue(DescriptionKey, chosenDescription_);
    Apply();
}

void TInputMenu::ChooseSecond(const QString& name) {
    secondChosen_ = name;
    // ComputerAudio is a marker and not a device name, so there is nothing to look up.
    secondDescription_ = name == ComputerAudio ? QString() : DescriptionOf(name);
    QSettings settings(SettingsFile(), QSettings::IniFormat);
    settings.setValue(SecondKey, secondChosen_);
    settings.setValue(SecondDescriptionKey, secondDescription_);
    Apply();
}

int TInputMenu::SecondNumber() const {
    if (secondChosen_ != ComputerAudio) {
        return secondChosen_.isEmpty() ? -1 : waveInFindDevice(secondChosen_.toStdString());
    }
    // The marker is resolved by the device's flag at each call, so it follows the default output
    // when the list changes.
    const auto devices = waveInGetDevices();
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].DefaultOutputMonitor) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

QString TInputMenu::InputDescription() const {
    const auto devices = waveInGetDevices();
    const auto number = static_cast<std::size_t>(input_->BaseChannel());
    // A negative channel turns into a huge unsigned number, so this one test covers it as well as
    // an empty list.
    if (number >= devices.size()) {
        return {};
    }
    // With the chosen device missing the input is on device 0, so the text names the default and
    // not the choice.
    if (chosen_.isEmpty() || missing_) {
        return QString("%1 (%2)").arg(DefaultItem, DefaultDescription(devices, number));
    }
    return QString::fromStdString(devices[number].Description);
}

QMenu* TInputMenu::OpenMenu() const {
    // A closed menu stays in menu_ until the next ShowMenu replaces it, hence the visibility test.
    return menu_ && menu_->isVisible() ? menu_.get() : nullptr;
}

bool TInputMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched != picture_) {
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // The release is passed on to the label, unlike the keys below, which are consumed once
        // they have opened the menu.
        ShowMenu();
    } else if (event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
        case Qt::Key_Menu:
            ShowMenu();
            return true;
        default:
            break;
        }
    }
    return false;
}

void TInputMenu::ShowMenu() {
    // While recording the list is left as it is, and the items below are built disabled.
    if (!recording_) {
        Refresh();
    }
    // Held in a member because popup() returns at once and the menu has to live on after this
    // method. The menu opened before is destroyed here along with its actions.
    menu_ = std::make_unique<QMenu>(picture_);
    menu_->setObjectName("InputMenu");
    auto* group = new QActionGroup(menu_.get());
    // True only for the system default together with the computer's audio. The combined item is
    // then checked in place of the default one, as both belong to the same exclusive group.
    const bool both = chosen_.isEmpty() && secondChosen_ == ComputerAudio;
    // One input alone: the second is dropped.
    const auto add = [&](const QString& text, const QString& name) {
        QAction* action = menu_->addAction(text);
        action->setCheckable(true);
        // When the chosen device is missing, the default item is checked, since that is the input
        // in use.
        action->setChecked(!both && (name == chosen_ || (missing_ && name.isEmpty())));
        action->setEnabled(!recording_);
        action->setData(name);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, name] {
            ChooseSecond({});
            Choose(name);
        });
    };
    add(DefaultItem, {});
    menu_->addSeparator();
    const auto devices = waveInGetDevices();
    // Device 0 is the system default, already added above under its own text.
    for (std::size_t i = 1; i < devices.size(); ++i) {
        add(QString::fromStdString(devices[i].Description),
            QString::fromStdString(devices[i].Name));
    }
    menu_->addSeparator();
    QAction* bothAction = menu_->addAction(BothItem);
    bothAction->setCheckable(true);
    bothAction->setChecked(both);
    // Without a sound server there is no monitor of what the computer plays.
    const bool monitorThere = std::any_of(devices.begin(), devices.end(), [](const auto& device) {
        return device.DefaultOutputMonitor;
    });
    bothAction->setEnabled(!recording_ && monitorThere);
    group->addAction(bothAction);
    connect(bothAction, &QAction::triggered, this, [this] {
        // The counterpart of the single items: the first input goes back to the default and the
        // second becomes the monitor. Each call saves its part and applies it.
        Choose({});
        ChooseSecond(ComputerAudio);
    });
    AddSecondMenu();
    menu_->popup(picture_->mapToGlobal(picture_->rect().bottomLeft()));
    // Opened from the keyboard, the arrows move from the checked item.
    if (QAction* checked = group->checkedAction(); checked && picture_->hasFocus()) {
        menu_->setActiveAction(checked);
    }
}

void TInputMenu::AddSecondMenu() {
    QMenu* second = menu_->addMenu(SecondMenu);
    second->setObjectName("SecondInputMenu");
    // A group of its own, so that checking a second input does not uncheck the first. With
    // ComputerAudio chosen, or a device that is gone, no item here is checked.
    auto* group = new QActionGroup(second);
    const auto add = [&](const QString& text, const QString& name) {
        QAction* action = second->addAction(text);
        action->setCheckable(true);
        action->setChecked(name == secondChosen_);
        action->setEnabled(!recording_);
        action->setData(name);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, name] { ChooseSecond(name); });
    };
    add(NoSecondItem, {});
    second->addSeparator();
    const auto devices = waveInGetDevices();
    for (std::size_t i = 1; i < devices.size(); ++i) {
        add(QString::fromStdString(devices[i].Description),
            QString::fromStdString(devices[i].Name));
    }
}

void TInputMenu::Apply() {
    // An empty name gives 0, a listed one its number, and one that is not found a negative number,
    // which marks the choice as missing and becomes 0 below.
    int number = chosen_.isEmpty() ? 0 : waveInFindDevice(chosen_.toStdString());
    missing_ = number < 0;
    if (missing_) {
        number = 0;
    }
    // Device 0 may be missing too (no capture device at all): the window already said so.
    if (number < waveInGetNumDevs() && !input_->Busy) {
        // A busy input keeps its device; the choice reaches it at the next Apply that finds it
        // free.
        input_->SetBaseChannel(number);
    }
    // Stored even while the second input is busy, because TwoInputs and the tooltip go by this
    // number.
    secondNumber_ = SecondNumber();
    if (secondNumber_ >= 0 && !second_->Busy) {
        second_->SetBaseChannel(secondNumber_);
    }
    UpdateToolTip();
}

void TInputMenu::UpdateToolTip() {
    const auto devices = waveInGetDevices();
    const auto number = static_cast<std::size_t>(input_->BaseChannel());
    QStringList lines;
    if (missing_) {
        lines << QString("L'ingresso scelto (%1) non è disponibile: si usa il predefinito di "
                         "sistema.")
                     .arg(chosenDescription_.isEmpty() ? chosen_ : chosenDescription_);
    }
    if (number >= devices.size()) {
        lines << "Nessun ingresso disponibile";
        picture_->setToolTip(lines.join('\n'));
        // The only line certain to be there is the last one, so it serves as the name; a missing
        // choice is told in the description.
        picture_->setAccessibleName(lines.last());
        picture_->setAccessibleDescription(lines.join('\n'));
        return;
    }
    if (!secondChosen_.isEmpty() && secondNumber_ < 0) {
        lines << QString("Il secondo ingresso scelto (%1) non è disponibile: si registra solo il "
                         "primo.")
                     .arg(secondChosen_ == ComputerAudio ? QString("audio del computer")
                          : secondDescription_.isEmpty() ? secondChosen_
                                                         : secondDescription_);
    }
    const auto& device = devices[number];
    const QString inputLine =
        TwoInputs() ? QString("Ingressi: %1 e %2")
                          .arg(InputDescription(),
                               QString::fromStdString(
                                   devices[static_cast<std::size_t>(secondNumber_)].Description))
                    : "Ingresso: " + InputDescription();
    lines << inputLine;
    // For a device giving 48000 Hz stereo and a recording at 44100 Hz mono, both lines appear;
    // with equal formats only the first does. A device whose rate is not known gets the recording
    // format alone.
    if (device.NativeRate > 0) {
        lines << "Il dispositivo fornisce " +
                     FormatText(static_cast<int>(device.NativeRate), device.NativeChannels);
        if (rate_ > 0 &&
            (static_cast<int>(device.NativeRate) != rate_ || device.NativeChannels != channels_)) {
            lines << "Il server audio lo converte in " + FormatText(rate_, channels_);
        }
    } else if (rate_ > 0) {
        lines << "Registrazione a " + FormatText(rate_, channels_);
    }
    lines << "Clic, Invio o Spazio: scegli l'ingresso";
    picture_->setToolTip(lines.join('\n'));
    // A screen reader says the name first, then the rest.
    picture_->setAccessibleName(inputLine);
    // Taken out after the tooltip is set, so that the tooltip keeps the line and the description
    // does not repeat the name.
    lines.removeOne(inputLine);
    picture_->setAccessibleDescription(lines.join('\n'));
}
