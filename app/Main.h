#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

namespace Ui {
class TForm_main;
}
class TComponent;
class TAudioIn;
class TAuInput;
class TDualInput;
class TLevelProbe;
class TWaveOut;
class TMP3Out;
class TAuFileOut;
class TAuOutput;
class TSaveDialog;
class TInputMenu;
class TLevelMeter;
class TArtwork;
class QToolButton;
enum class TFormatKind;

// The recorder window: settings, record and stop buttons, progress bar. It owns the sound-card
// input and the writers wired to it, one per format of the list. Building it fails with the
// pipeline's message, and a second line that says what to do, when the machine has no capture
// device or the MP3 encoder library is missing. Main thread only.
class TForm_main : public QWidget {
    Q_OBJECT

  public:
    explicit TForm_main(QWidget* parent = nullptr);
    ~TForm_main() override;

    Ui::TForm_main& ui() { return *ui_; }
    TAudioIn* AudioIn1 = nullptr;
    // The second input, recorded beside AudioIn1 through DualIn1 when the input menu has one.
    TAudioIn* AudioIn2 = nullptr;
    TDualInput* DualIn1 = nullptr;
    TWaveOut* WaveOut1 = nullptr;
    TSaveDialog* SaveDialog1 = nullptr;
    TMP3Out* MP3Out1 = nullptr;

    void FormCreate();
    void brecClick();
    void bstopClick();
    // Pauses the recording under way, or resumes it.
    void bpauseClick();
    void BitBtn1Click();
    void WaveOut1Done();
    void MP3Out1Done();
    void WaveOut1Progress();
    void MP3Out1Progress();
    void MP3Out1ThreadException();
    // The writer of `format`, one of the list's.
    TAuFileOut* Writer(TFormatKind format) const;

    // "m:ss / m:ss": the elapsed and the planned recording time.
    static QString ElapsedText(int elapsedSeconds, int plannedSeconds);
    // The text on the progress bar: the elapsed and planned time while recording, with the
    // audio lost so far, or the warning that no signal comes in; nothing otherwise.
    QString ProgressText() const;
    TInputMenu* InputMenu() const { return inputMenu_; }
    // Runs `work` just after the window's first frame is on screen, so that what this frame
    // does not show never holds it back; at once when the frame is already there.
    void AfterFirstFrame(std::function<void()> work);
    TLevelMeter* LevelMeter() const { return levelMeter_; }
    // Seconds of input below -90 dBFS after which the window warns of a silent input.
    static constexpr double SilenceWarningSeconds = 3.0;
    static constexpr const char* PausedText = "In pausa";
    static constexpr const char* Mp3MonoHint = "L'MP3 registra in mono";
    static constexpr const char* OpenFolderText = "Apri la cartella della registrazione";
    static constexpr const char* PlayText = "Ascolta la registrazione";
    static constexpr const char* CloseQuestion =
        "È in corso una registrazione.\nFermarla e chiudere Zelto Sonaro?";
    static constexpr const char* SilenceWarning =
        "Nessun segnale dall'ingresso: microfono spento o ingresso sbagliato?";

  protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    enum class TRecorderState { Ready, Recording, Stopping };

    void CreateComponents();
    // Every writer's done, progress and failure go the same way.
    void WireWriter(TAuFileOut& writer);
    void SeatFirstRowLabels();
    void SetUpKeyboard();
    void FillFormatList();
    // The settings of the last recording, kept in the settings file; a value no longer offered
    // leaves the list at its start value.
    void RestoreSettings();
    void RememberSettings() const;
    // Every change of a setting is kept at once, not only at the next recording.
    void RememberSettingsOnChange();
    // The settings describe the file being written, so they cannot change from the record press
    // until the recording ends.
    void LockSettings(bool locked);
    // The channel list while MP3 is chosen: mono, and saying why.
    void ShowChannelsOfFormat();
    // The microphone's tooltip names the format the chosen settings ask of the input.
    void ShowFormatOnMicrophone();
    // After a recording: where the file went and how long it is, with the controls to open its
    // folder and play it; an empty name clears them.
    void ShowSaved(const QString& file, int seconds = 0);
    void CreateSavedControls();
    bool StartRecording();
    void ReportFailure(const TAuFileOut& writer);
    void PrepareArtwork();
    void ShowArtwork();
    void ShowRecordButton(bool record);
    void ShowPauseButton();
    bool RecordingPaused() const;
    TAuFileOut* RecordingWriter() const;
    void ShowProgress(const TAuOutput& writer);
    void RecordingEnded();
    void UpdateProgressText();
    int RecordedSeconds() const;
    // What the recording (the last one, while Ready) reads: AudioIn1, or the two inputs as one.
    TAuInput& RecordingInput() const;
    TLevelProbe& RecordingLevel() const;
    // Frames lost by the recording's inputs, in all, and as the bar says it (nothing when none).
    std::uint64_t LostFrames() const;
    QString LostText() const;
    void RunAfterFirstFrame();

    std::unique_ptr<Ui::TForm_main> ui_;
    // Owner of the window's components; freed before the controls, so that a writer stopping
    // at that moment finds every control still there.
    std::unique_ptr<TComponent> components_;
    std::unique_ptr<TSaveDialog> saveDialog_;
    std::vector<TAuFileOut*> writers_; // in the order of the format list
    bool twoInputs_ = false;           // the recording takes AudioIn1 and AudioIn2
    TRecorderState state_ = TRecorderState::Ready;
    // The recording's file did not exist before its record press: a failure that leaves it
    // without sound removes it.
    bool createdFile_ = false;
    bool failed_ = false;
    // The channels the user chose, which MP3's mono does not change.
    QString channelsChoice_;
    // The last folder chosen before this recording's dialog, put back when the place failed.
    QString folderBefore_;
    QString savedFile_;
    QString savedText_;
    QToolButton* openFolder_ = nullptr; // owned by the window
    QToolButton* play_ = nullptr;
    // The recording's input, by name and as the user knows it, for the failure texts.
    QString inputName_;
    QString inputDescription_;
    QString secondInputName_; // with two inputs
    QString secondInputDescription_;
    // Moves the elapsed time on between progress steps, which may be seconds apart.
    QTimer clock_;
    // On the microphone picture; owned by it.
    TInputMenu* inputMenu_ = nullptr;
    TLevelMeter* levelMeter_ = nullptr;
    TArtwork* artwork_ = nullptr; // owned by the window
    std::vector<std::function<void()>> afterFirstFrame_;
    bool firstFrameShown_ = false;
};
