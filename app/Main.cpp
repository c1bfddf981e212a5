#include "Main.h"

#include "ui_Main.h"

#include "AuFlac.h"
#include "AuLame.h"
#include "AuOpus.h"
#include "AuSoundCard.h"
#include "AuWave.h"
#include "ErrorText.h"
#include "GuiApplication.h"
#include "InputMenu.h"
#include "LameBinding.h"
#include "LevelMeter.h"
#include "MessageBox.h"
#include "SaveDialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPalette>
#include <QScreen>
#include <algorithm>
#include <cstdint>

// The pictures live in this static library's resources, which the linker would otherwise leave
// unregistered; Q_INIT_RESOURCE must run outside any namespace.
static void InitArtwork() {
    Q_INIT_RESOURCE(app);
}

namespace {

constexpr int clockIntervalMs = 250;

// The formats of the list, in its order: the file's extension, the dialog's filter, and what the
// format is for (the list's tooltip).
struct TOutputFormat {
    const char* Extension;
    const char* Filter;
    const char* Purpose;
};
constexpr TOutputFormat outputFormats[] = {
    {".mp3", "Audio Mp3|*.mp3", "Audio MP3: compresso, si apre ovunque"},
    {".wav", "Audio Wav|*.wav", "Audio WAV: non compresso, per il montaggio"},
    {".flac", "Audio Flac|*.flac", "Audio FLAC: senza perdita, circa metà del WAV"},
    {".opus", "Audio Opus|*.opus", "Audio Opus: compresso, piccolo, ideale per la voce"},
};

// The row chosen in the list, as an index into outputFormats (the list holds exactly these rows).
std::size_t ChosenFormat(const QComboBox& list) {
    constexpr int last = static_cast<int>(std::size(outputFormats)) - 1;
    return static_cast<std::size_t>(std::clamp(list.currentIndex(), 0, last));
}

QString MinutesAndSeconds(int seconds) {
    return QString("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
}

} // namespace

TForm_main::TForm_main(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::TForm_main>()) {
    InitArtwork();
    ui_->setupUi(this);
    setFixedSize(size());
    setWindowIcon(QIcon(":/artwork/zeltosonaro.png"));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    // Picture buttons take the focus when clicked, so the spin edit settles its typed value.
    for (QWidget* button : {static_cast<QWidget*>(ui_->brec), static_cast<QWidget*>(ui_->bstop),
                            static_cast<QWidget*>(ui_->BitBtn1)}) {
        button->setFocusPolicy(Qt::StrongFocus);
    }
    connect(ui_->brec, &QAbstractButton::clicked, this, Guarded([this](bool) { brecClick(); }));
    connect(ui_->bstop, &QAbstractButton::clicked, this, Guarded([this](bool) { bstopClick(); }));
    connect(ui_->BitBtn1, &QAbstractButton::clicked, this,
            Guarded([this](bool) { BitBtn1Click(); }));
    SetUpKeyboard();
    ui_->ProgressBar1->setTextVisible(true);
    ui_->ProgressBar1->setAlignment(Qt::AlignCenter);
    UpdateProgressText();
    clock_.setInterval(clockIntervalMs);
    connect(&clock_, &QTimer::timeout, this, [this] { UpdateProgressText(); });
    CreateComponents();
    inputMenu_ = new TInputMenu(ui_->Image1, AudioIn1);
    levelMeter_ = new TLevelMeter(ui_->Image1, AudioIn1->Level());
    FormCreate();
}

TForm_main::~TForm_main() {
    components_.reset();
}

void TForm_main::CreateComponents() {
    components_ = std::make_unique<TComponent>(nullptr);

    AudioIn1 = new TAudioIn(components_.get());
    AudioIn1->SetName("AudioIn1");
    try {
        AudioIn1->SetBaseChannel(0);
    } catch (const EAuException& error) {
        throw EAuException(error.Message() +
                           "\n(provato il dispositivo 0, l'ingresso predefinito del sistema: "
                           "nessun dispositivo di acquisizione trovato)");
    }
    AudioIn1->SetInBitsPerSample(16);
    AudioIn1->SetInChannels(2);
    AudioIn1->SetInSampleRate(44100);
    AudioIn1->SetRecTime(180);

    WaveOut1 = new TWaveOut(components_.get());
    WaveOut1->SetName("WaveOut1");
    WaveOut1->ConnectInput(AudioIn1);
    WaveOut1->SetSuspendWhenIdle(true);
    WaveOut1->OnDone = [this](TComponent*) { WaveOut1Done(); };
    WaveOut1->OnProgress = [this](TComponent*) { WaveOut1Progress(); };
    // Without a handler a failed WAV recording would look like a success.
    WaveOut1->OnThreadException = [this](TComponent*) { WaveOut1ThreadException(); };
    WaveOut1->SetFileMode(foRewrite);
    WaveOut1->SetFileName("mozart.wav");
    WaveOut1->SetWavType(wtPCM);
    WaveOut1->SetBlockSize(512);

    saveDialog_ = std::make_unique<TSaveDialog>(this);
    SaveDialog1 = saveDialog_.get();
    SaveDialog1->Title = "Salva file";
    SaveDialog1->DefaultExt = ".mp3";
    SaveDialog1->Filter = "Mp3|*.mp3|Wav|*.wav";

    try {
        MP3Out1 = new TMP3Out(components_.get());
    } catch (const EAuException& error) {
        throw EAuException(error.Message() + "\n(" + LameLibraryName() +
                           ": installare il pacchetto libmp3lame0)");
    }
    MP3Out1->SetName("MP3Out1");
    MP3Out1->ConnectInput(AudioIn1);
    MP3Out1->SetSuspendWhenIdle(true);
    MP3Out1->OnDone = [this](TComponent*) { MP3Out1Done(); };
    MP3Out1->OnProgress = [this](TComponent*) { MP3Out1Progress(); };
    MP3Out1->OnThreadException = [this](TComponent*) { MP3Out1ThreadException(); };
    MP3Out1->SetFileMode(foRewrite);
    MP3Out1->SetFileName("demo.mp3");
    MP3Out1->SetBitRate(br128);
    MP3Out1->SetMode(TMP3Mode::MONO);

    CreateLosslessAndOpusWriters();
}

void TForm_main::CreateLosslessAndOpusWriters() {
    FlacOut1 = new TFlacOut(components_.get());
    FlacOut1->SetName("FlacOut1");
    OpusOut1 = new TOpusOut(components_.get());
    OpusOut1->SetName("OpusOut1");
    for (TAuFileOut* writer :
         {static_cast<TAuFileOut*>(FlacOut1), static_cast<TAuFileOut*>(OpusOut1)}) {
        writer->ConnectInput(AudioIn1);
        writer->SetSuspendWhenIdle(true);
        writer->OnDone = [this](TComponent*) { RecordingEnded(); };
        writer->OnProgress = [this, writer](TComponent*) { ShowProgress(*writer); };
        writer->OnThreadException = [this, writer](TComponent*) {
            ShowMessage(this, FailureText(writer->ExceptionMessage, writer->ExceptionInfo));
        };
    }
    QStringList purposes;
    for (const TOutputFormat& format : outputFormats) {
        purposes << QString::fromUtf8(format.Purpose);
    }
    ui_->formato->setToolTip(purposes.join('\n'));
}

TAuFileOut* TForm_main::ChosenWriter() const {
    TAuFileOut* const writers[] = {MP3Out1, WaveOut1, FlacOut1, OpusOut1};
    static_assert(std::size(writers) == std::size(outputFormats));
    return writers[ChosenFormat(*ui_->formato)];
}

void TForm_main::SetUpKeyboard() {
    // Hidden controls drop out of the chain, so record and stop share their place in it.
    ui_->brec->setShortcut(QKeySequence("Ctrl+R"));
    ui_->brec->setToolTip(ui_->brec->toolTip() + " (Ctrl+R)");
    ui_->bstop->setShortcut(QKeySequence(Qt::Key_Escape));
    ui_->bstop->setToolTip(ui_->bstop->toolTip() + " (Esc)");
}

void TForm_main::FormCreate() {
    ui_->sr->setCurrentIndex(2);
    ui_->bps->setCurrentIndex(1);
    ui_->can->setCurrentIndex(0);
    ui_->formato->setCurrentIndex(0);
}

void TForm_main::brecClick() {
    const TOutputFormat& format = outputFormats[ChosenFormat(*ui_->formato)];
    SaveDialog1->DefaultExt = format.Extension;
    SaveDialog1->Filter = format.Filter;
    SaveDialog1->InitialDir = TSaveDialog::StartFolder();
    SaveDialog1->FileName =
        TSaveDialog::FirstUnusedName(SaveDialog1->InitialDir, "Esempio", SaveDialog1->DefaultExt);
    if (!SaveDialog1->Execute()) {
        return;
    }
    ui_->SpinEdit1->interpretText();
    AudioIn1->SetInSampleRate(ui_->sr->currentText().toInt());
    AudioIn1->SetInBitsPerSample(ui_->bps->currentText().toInt());
    AudioIn1->SetInChannels(ui_->can->currentText() == "Mono" ? 1 : 2);
    AudioIn1->SetRecTime(ui_->SpinEdit1->value());
    inputMenu_->SetRecordingFormat(AudioIn1->InSampleRate(), AudioIn1->InChannels());

    TAuFileOut* writer = ChosenWriter();
    writer->SetFileName(SaveDialog1->FileName.toStdString());
    writer->Run();
    // A writer that failed to start is no longer busy: its OnDone may even have come while the
    // error was shown. Only a recording under way shows the stop button.
    if (!writer->Busy) {
        return;
    }
    state_ = TRecorderState::Recording;
    ShowRecordButton(false);
    inputMenu_->SetRecording(true);
    levelMeter_->Start();
    UpdateProgressText();
    clock_.start();
}

void TForm_main::bstopClick() {
    WaveOut1->Stop(true);
    MP3Out1->Stop(true);
    FlacOut1->Stop(true);
    OpusOut1->Stop(true);
    ui_->ProgressBar1->setValue(0);
    // The file is being finished until OnDone; a second click would do nothing.
    if (state_ == TRecorderState::Recording) {
        state_ = TRecorderState::Stopping;
        ui_->bstop->setEnabled(false);
        UpdateProgressText();
    }
}

void TForm_main::BitBtn1Click() {
    close();
}

void TForm_main::closeEvent(QCloseEvent* event) {
    // The main window: closing it ends the program, whatever notices are still open.
    QWidget::closeEvent(event);
    QCoreApplication::quit();
}

void TForm_main::WaveOut1Done() {
    RecordingEnded();
}

void TForm_main::MP3Out1Done() {
    RecordingEnded();
}

void TForm_main::WaveOut1Progress() {
    ShowProgress(*WaveOut1);
}

void TForm_main::MP3Out1Progress() {
    ShowProgress(*MP3Out1);
}

void TForm_main::WaveOut1ThreadException() {
    ShowMessage(this, FailureText(WaveOut1->ExceptionMessage, WaveOut1->ExceptionInfo));
}

void TForm_main::MP3Out1ThreadException() {
    ShowMessage(this, FailureText(MP3Out1->ExceptionMessage, MP3Out1->ExceptionInfo));
}

QString TForm_main::ElapsedText(int elapsedSeconds, int plannedSeconds) {
    return MinutesAndSeconds(elapsedSeconds) + " / " + MinutesAndSeconds(plannedSeconds);
}

QString TForm_main::ProgressText() const {
    if (state_ != TRecorderState::Recording) {
        return {};
    }
    if (AudioIn1->Level().SilentSeconds() >= SilenceWarningSeconds) {
        return SilenceWarning;
    }
    QString text = ElapsedText(RecordedSeconds(), AudioIn1->RecTime());
    if (const std::uint64_t lost = AudioIn1->LostFrames(); lost > 0) {
        text += QString(" – persi %1 campioni").arg(lost);
    }
    return text;
}

void TForm_main::ShowRecordButton(bool record) {
    ui_->brec->setVisible(record);
    ui_->bstop->setVisible(!record);
    ui_->bstop->setEnabled(true);
}

void TForm_main::ShowProgress(const TAuOutput& writer) {
    // The bar stands full when the last block carries the count past the planned length.
    ui_->ProgressBar1->setValue(std::clamp(writer.Progress(), 0, 100));
    UpdateProgressText();
}

void TForm_main::UpdateProgressText() {
    const QString text = ProgressText();
    ui_->ProgressBar1->setFormat(text);
    ui_->ProgressBar1->setToolTip(text);
    // Orange while audio is being lost, so it shows at once and not only at the end.
    const bool losing = state_ == TRecorderState::Recording && AudioIn1->LostFrames() > 0;
    QPalette palette = ui_->ProgressBar1->palette();
    const QColor bar = losing ? QColor(255, 140, 0) : QPalette().color(QPalette::Highlight);
    if (palette.color(QPalette::Highlight) != bar) {
        palette.setColor(QPalette::Highlight, bar);
        ui_->ProgressBar1->setPalette(palette);
    }
}

int TForm_main::RecordedSeconds() const {
    const std::int64_t bytesPerSecond = std::int64_t{AudioIn1->InSampleRate()} *
                                        AudioIn1->InChannels() * AudioIn1->InBitsPerSample() / 8;
    if (bytesPerSecond <= 0) {
        return 0;
    }
    // The last device buffer may run past the planned length.
    return static_cast<int>(
        std::min<std::int64_t>(AudioIn1->Position / bytesPerSecond, AudioIn1->RecTime()));
}

void TForm_main::RecordingEnded() {
    state_ = TRecorderState::Ready;
    clock_.stop();
    inputMenu_->SetRecording(false);
    levelMeter_->Stop();
    UpdateProgressText();
    ShowRecordButton(true);
    const std::uint64_t lost = AudioIn1->LostFrames();
    if (lost > 0) {
        ShowMessage(this,
                    QString("Attenzione: durante la registrazione sono andati persi %1 campioni "
                            "audio (la scheda audio non è stata letta in tempo).")
                        .arg(lost));
    }
}
