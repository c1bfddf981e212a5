#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLabel;
class QMenu;
class TAudioIn;

// The input chooser on the microphone picture: a click, or Enter, Space or the menu key while the
// picture has the keyboard focus, opens a menu with "Predefinito di sistema" (device 0) and every
// other capture device by its description, the current one checked; the list is read afresh each
// time it opens. The choice is kept by the device's stable name in the user's settings, and set
// on the input as its device number. The picture's tooltip and accessible name name the current
// input; the tooltip adds its format. Main thread only.
//
// A second input may record beside the first: "Microfono e audio del computer" takes the system's
// default and the monitor of the default output (whatever output that is when the recording
// starts); the submenu "Secondo ingresso" adds any device to the chosen one. Choosing a single
// input from the list drops the second. The second is kept like the first, and set on its own
// input; the tooltip and accessible name then name both.
class TInputMenu : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* DefaultItem = "Predefinito di sistema";
    // The settings key of the remembered device name (empty: the system's default).
    static constexpr const char* SettingsKey = "input/source";
    // Its description as the menu showed it when chosen, for when it is gone.
    static constexpr const char* DescriptionKey = "input/description";
    static constexpr const char* BothItem = "Microfono e audio del computer";
    static constexpr const char* SecondMenu = "Secondo ingresso";
    static constexpr const char* NoSecondItem = "Nessuno";
    // The remembered second input: a device name, ComputerAudio, or empty for none.
    static constexpr const char* SecondKey = "input/second";
    static constexpr const char* SecondDescriptionKey = "input/secondDescription";
    // Stands for the monitor of the default output, whichever that is.
    static constexpr const char* ComputerAudio = "@default-output-monitor";

    // Applies the remembered choice to `input` and `second` (the default when that device is
    // gone; no second input when its device is).
    TInputMenu(QLabel* picture, TAudioIn* input, TAudioIn* second);
    ~TInputMenu() override;

    // While recording the menu opens with every item disabled: the input cannot change.
    void SetRecording(bool recording);
    // The format the next recording asks for, for the tooltip.
    void SetRecordingFormat(int rate, int channels);
    // Reads the device list again and applies the choice to it (for a recording about to start).
    void Refresh();
    // Chooses a device by name (empty: the system's default) and remembers it.
    void Choose(const QString& name);
    // The name of the chosen device; empty for the system's default.
    QString Chosen() const { return chosen_; }
    // Chooses the second input by name (ComputerAudio: the default output's monitor; empty:
    // none) and remembers it.
    void ChooseSecond(const QString& name);
    QString SecondChosen() const { return secondChosen_; }
    // A second input is chosen and there: the next recording takes both.
    bool TwoInputs() const { return secondNumber_ >= 0; }
    // The input in use as the user knows it: its description, or "Predefinito di sistema" with
    // the description of the device it stands for.
    QString InputDescription() const;
    // Opens the menu below the picture.
    void ShowMenu();
    // The menu as last opened, while it is open (for tests); null otherwise.
    QMenu* OpenMenu() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Apply();
    void UpdateToolTip();
    // The device the second choice stands for now; -1 when none or it is gone.
    int SecondNumber() const;
    void AddSecondMenu();

    QLabel* const picture_;
    TAudioIn* const input_;
    TAudioIn* const second_;
    std::unique_ptr<QMenu> menu_;
    QString chosen_;
    QString chosenDescription_;
    bool missing_ = false; // the chosen device is not there: the default is used
    QString secondChosen_;
    QString secondDescription_;
    int secondNumber_ = -1;
    bool recording_ = false;
    int rate_ = 0;
    int channels_ = 0;
};
