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
class TInputMenu : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* DefaultItem = "Predefinito di sistema";
    // The settings key of the remembered device name (empty: the system's default).
    static constexpr const char* SettingsKey = "input/source";
    // Its description as the menu showed it when chosen, for when it is gone.
    static constexpr const char* DescriptionKey = "input/description";

    // Applies the remembered choice to `input` (the default when that device is gone).
    TInputMenu(QLabel* picture, TAudioIn* input);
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

    QLabel* const picture_;
    TAudioIn* const input_;
    std::unique_ptr<QMenu> menu_;
    QString chosen_;
    QString chosenDescription_;
    bool missing_ = false; // the chosen device is not there: the default is used
    bool recording_ = false;
    int rate_ = 0;
    int channels_ = 0;
};
