#include "Main.h"

#include "ui_Main.h"

#include "Accessibility.h"
#include "Artwork.h"
#include "AuDualInput.h"
#include "AuLame.h"
#include "AuSoundCard.h"
#include "AuWave.h"
#include "ErrorText.h"
#include "Formats.h"
#include "GuiApplication.h"
#include "InputMenu.h"
#include "LameBinding.h"
#include "LevelMeter.h"
#include "MessageBox.h"
#include "SaveDialog.h"
#include "Settings.h"
#include "Shell.h"
#include "WaveIn.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPalette>
#include <QScreen>
#include <QSettings>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <cstdint>
#include <utility>

// The pictures live in this static library's resources, which the linker would otherwise leave
// unregistered; Q_INIT_RESOURCE must run outside any namespace.
static void InitArtwork() {
    Q_INIT_RESOURCE(app);
}

namespace {

constexpr int clockIntervalMs = 250;
constexpr int firstFrameLimitMs = 1000;

const char* const micArtwork = ":/artwork/mic.svg";
const char* const logoArtwork = ":/artwork/logo.svg";
const char* const recordArtwork = ":/artwork/rec.svg";
const char* const stopArtwork = ":/artwork/stop.svg";
const char* const closeArtwork = ":/artwork/close.svg";

const char* const formatKey = "recording/format"; // the extension, without its point
const char* const rateKey = "recording/rate";
const char* const bitsKey = "recording/bits";
const char* const channelsKey = "recording/channels";
const char* const secondsKey = "recording/seconds";

void SelectItem(QComboBox* list, const QString& item) {
    if (const int index = list->findText(item); index >= 0) {
        list->setCurrentIndex(index);
    }
}

const TFormat& FormatOfList(const QComboBox& list) {
    return *ListedFormats()[static_cast<std::size_t>(std::max(list.currentIndex(), 0))];
}

// "Audio Mp3|*.mp3"
QString Filter(const TFormat& format) {
    return QString("%1|*%2").arg(format.FilterName, format.Extension);
}

// The list index of the format a name's extension chooses, or -1.
int ListIndexOfFile(const QString& file) {
    const TFormat* named = FormatOfFileName(file.toStdString());
    const auto listed = ListedFormats();
    const auto found = std::find(listed.begin(), listed.end(), named);
    return named == nullptr || found == listed.end() ? -1
                                                     : static_cast<int>(found - listed.begin());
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
    // Drawn on another thread while the controls are built: about 2 ms less before the window
    // shows.
    PrepareArtwork();
    ui_->setupUi(this);
    setFixedSize(size());
    SeatFirstRowLabels();
    // Decoding and scaling the icon would hold the first frame back by about 1 ms; the window
    // manager takes it as well a moment later.
    AfterFirstFrame([this] { setWindowIcon(QIcon(":/artwork/zeltosonaro.png")); });
    // A window that is never painted (started minimised) still gets what waits for its frame.
    QTimer::singleShot(firstFrameLimitMs, this, [this] { RunAfterFirstFrame(); });
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    // Picture buttons take the focus when clicked, so the spin edit settles its typed value.
    for (QWidget* button :
         {static_cast<QWidget*>(ui_->brec), static_cast<QWidget*>(ui_->bstop),
          static_cast<QWidget*>(ui_->BitBtn1), static_cast<QWidget*>(ui_->bpause)}) {
        button->setFocusPolicy(Qt::StrongFocus);
    }
    connect(ui_->brec, &QAbstractButton::clicked, this, Guarded([this](bool) { brecClick(); }));
    connect(ui_->bstop, &QAbstractButton::clicked, this, Guarded([this](bool) { bstopClick(); }));
    connect(ui_->BitBtn1, &QAbstractButton::clicked, this,
            Guarded([this](bool) { BitBtn1Click(); }));
    connect(ui_->bpause, &QAbstractButton::clicked, this, Guarded([this](bool) { bpauseClick(); }));
    SetUpKeyboard();
    FillFormatList();
    ui_->ProgressBar1->setTextVisible(true);
    ui_->ProgressBar1->setAlignment(Qt::AlignCenter);
    UpdateProgressText();
    clock_.setInterval(clockIntervalMs);
    connect(&clock_, &QTimer::timeout, this, [this] { UpdateProgressText(); });
    CreateComponents();
    // Before the microphone's controls, which assistive technology may query at once.
    SetUpAccessibility(*this);
    // Naming the open lists makes them: about 0.7 ms that the first frame does not need.
    AfterFirstFrame([this] { NameOpenLists(*this); });
    inputMenu_ = new TInputMenu(ui_->Image1, AudioIn1, AudioIn2);
    levelMeter_ = new TLevelMeter(ui_->Image1, AudioIn1->Level());
    ShowArtwork();
    CreateSavedControls();
    ShowPauseButton();
    FormCreate();
}

TForm_main::~TForm_main() {
    components_.reset();
}

// The first row's labels are placed for a frame line through the box's title; where the style
// draws the line below the title they would sit on it, so they move down onto their lists.
void TForm_main::SeatFirstRowLabels() {
    const int top = ui_->GroupBox1->contentsRect().top();
    for (const auto& [label, list] : {std::pair<QLabel*, QWidget*>{ui_->Label2, ui_->sr},
                                      std::pair<QLabel*, QWidget*>{ui_->Label3, ui_->bps}}) {
        if (label->y() < top) {
            label->setGeometry(label->x(), top, label->width(), std::max(list->y() - top, 0));
        }
    }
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
    AudioIn2 = new TAudioIn(components_.get());
    AudioIn2->SetName("AudioIn2");
    AudioIn2->SetBaseChannel(0);
    DualIn1 = new TDualInput(components_.get(), *AudioIn1, *AudioIn2);
    DualIn1->SetName("DualIn1");

    saveDialog_ = std::make_unique<TSaveDialog>(this);
    SaveDialog1 = saveDialog_.get();
    SaveDialog1->Title = "Salva file";
    SaveDialog1->DefaultExt = ".mp3";
    SaveDialog1->Filter = "Mp3|*.mp3|Wav|*.wav";

    // One writer per format of the list, each wired the same way.
    TWriterSettings settings;
    settings.BitRateKbps = 128;
    settings.Mp3Mode = TMP3Mode::MONO;
    for (const TFormat* format : ListedFormats()) {
        TAuFileOut* writer = nullptr;
        try {
            writer = format->MakeWriter(components_.get(), settings);
        } catch (const EAuException& error) {
            // Only the MP3 writer needs a library that may be missing.
            throw EAuException(error.Message() + "\n(" + LameLibraryName() +
                               ": installare il pacchetto libmp3lame0)");
        }
        writer->SetName(std::string(format->Title) + "Out1");
        WireWriter(*writer);
        writers_.push_back(writer);
    }
    WaveOut1 = static_cast<TWaveOut*>(Writer(TFormatKind::Wav));
    WaveOut1->SetName("WaveOut1");
    WaveOut1->SetFileName("mozart.wav");
    MP3Out1 = static_cast<TMP3Out*>(Writer(TFormatKind::Mp3));
    MP3Out1->SetFileName("demo.mp3");
    QStringList purposes;
    for (const TFormat* format : ListedFormats()) {
        purposes << QString::fromUtf8(format->Purpose);
    }
    ui_->formato->setToolTip(purposes.join('\n'));
}

void TForm_main::WireWriter(TAuFileOut& writer) {
    writer.ConnectInput(AudioIn1);
    writer.SetSuspendWhenIdle(true);
    writer.OnDone = [this](TComponent*) { RecordingEnded(); };
    writer.OnProgress = [this, &writer](TComponent*) { ShowProgress(writer); };
    // Without a handler a failed recording would look like a success.
    writer.OnThreadException = [this, &writer](TComponent*) { ReportFailure(writer); };
}

void TForm_main::CreateSavedControls() {
    // In the pause button's place, which is free once a recording has ended.
    const QRect place = ui_->bpause->geometry();
    const int side = place.height();
    openFolder_ = new QToolButton(this);
    openFolder_->setObjectName("bopenfolder");
    openFolder_->setGeometry(place.x(), place.y(), side, side);
    openFolder_->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    play_ = new QToolButton(this);
    play_->setObjectName("bplay");
    play_->setGeometry(place.x() + side + 2, place.y(), side, side);
    play_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    const std::pair<QToolButton*, const char*> buttons[] = {{openFolder_, OpenFolderText},
                                                            {play_, PlayText}};
    for (const auto& [button, text] : buttons) {
        button->setIconSize(QSize(side / 2, side / 2));
        button->setToolTip(text);
        button->setAccessibleName(text);
        button->setFocusPolicy(Qt::StrongFocus);
        button->hide();
    }
    connect(openFolder_, &QAbstractButton::clicked, this,
            [this] { ShellOpen(QFileInfo(savedFile_).absolutePath().toStdString(), 0); });
    connect(play_, &QAbstractButton::clicked, this,
            [this] { ShellOpen(savedFile_.toStdString(), 0); });
    setTabOrder(ui_->BitBtn1, openFolder_);
    setTabOrder(openFolder_, play_);
}

void TForm_main::SetUpKeyboard() {
    // Hidden controls drop out of the chain, so record and stop share their place in it.
    ui_->brec->setShortcut(QKeySequence("Ctrl+R"));
    ui_->brec->setToolTip(ui_->brec->toolTip() + " (Ctrl+R)");
    ui_->bstop->setShortcut(QKeySequence(Qt::Key_Escape));
    ui_->bstop->setToolTip(ui_->bstop->toolTip() + " (Esc)");
    // The microphone opens the input menu from the keyboard too.
    setTabOrder(ui_->BitBtn1, ui_->Image1);
}

void TForm_main::PrepareArtwork() {
    // The controls take their colours from the window's palette, as it stands now.
    artwork_ = new TArtwork(this);
    const QColor text = palette().color(QPalette::WindowText);
    const QColor buttonText = palette().color(QPalette::ButtonText);
    artwork_->Prepare({{micArtwork, text},
                       {logoArtwork, text},
                       {recordArtwork, buttonText},
                       {stopArtwork, buttonText},
                       {closeArtwork, buttonText}});
}

void TForm_main::ShowArtwork() {
    artwork_->Show(ui_->Image1, micArtwork);
    artwork_->Show(ui_->Image2, logoArtwork);
    artwork_->Show(ui_->brec, recordArtwork);
    artwork_->Show(ui_->bstop, stopArtwork);
    artwork_->Show(ui_->BitBtn1, closeArtwork);
}

void TForm_main::FillFormatList() {
    // The list is the format table's, so the formats offered and the extensions that choose
    // them cannot drift apart.
    ui_->formato->clear();
    for (const TFormat* format : ListedFormats()) {
        ui_->formato->addItem(format->ListItem);
    }
}

void TForm_main::FormCreate() {
    ui_->sr->setCurrentIndex(2);
    ui_->bps->setCurrentIndex(1);
    ui_->can->setCurrentIndex(0);
    ui_->formato->setCurrentIndex(0);
    RestoreSettings();
    channelsChoice_ = ui_->can->currentText();
    ShowChannelsOfFormat();
    ShowFormatOnMicrophone();
    RememberSettingsOnChange();
}

void TForm_main::RestoreSettings() {
    const QSettings settings(SettingsFile(), QSettings::IniFormat);
    const QString extension = "." + settings.value(formatKey).toString();
    for (const TFormat* format : ListedFormats()) {
        if (extension == format->Extension) {
            SelectItem(ui_->formato, format->ListItem);
        }
    }
    SelectItem(ui_->sr, settings.value(rateKey).toString());
    SelectItem(ui_->bps, settings.value(bitsKey).toString());
    const QString channels = settings.value(channelsKey).toString();
    SelectItem(ui_->can, channels == "1" ? "Mono" : channels == "2" ? "Stereo" : QString());
    bool number = false;
    const int seconds = settings.value(secondsKey).toInt(&number);
    if (number && seconds >= ui_->SpinEdit1->minimum() && seconds <= ui_->SpinEdit1->maximum()) {
        ui_->SpinEdit1->setValue(seconds);
    }
}

void TForm_main::RememberSettings() const {
    QSettings settings(SettingsFile(), QSettings::IniFormat);
    settings.setValue(formatKey, QString(FormatOfList(*ui_->formato).Extension).mid(1));
    settings.setValue(rateKey, ui_->sr->currentText().toInt());
    settings.setValue(bitsKey, ui_->bps->currentText().toInt());
    // MP3's mono is the format's, not the user's choice.
    settings.setValue(channelsKey, channelsChoice_ == "Mono" ? 1 : 2);
    settings.setValue(secondsKey, ui_->SpinEdit1->value());
}

void TForm_main::RememberSettingsOnChange() {
    // Connected after the settings are restored, so that restoring writes nothing back; the
    // channels follow a new format before it is kept.
    connect(ui_->formato, &QComboBox::currentIndexChanged, this,
            [this] { ShowChannelsOfFormat(); });
    connect(ui_->can, &QComboBox::currentIndexChanged, this, [this] {
        channelsChoice_ = ui_->can->currentText();
        ShowChannelsOfFormat();
    });
    for (QComboBox* list : {ui_->formato, ui_->sr, ui_->bps, ui_->can}) {
        connect(list, &QComboBox::currentIndexChanged, this, [this] {
            RememberSettings();
            ShowFormatOnMicrophone();
        });
    }
    connect(ui_->SpinEdit1, &QSpinBox::valueChanged, this, [this] { RememberSettings(); });
}

void TForm_main::LockSettings(bool locked) {
    for (QWidget* control : {static_cast<QWidget*>(ui_->formato), static_cast<QWidget*>(ui_->sr),
                             static_cast<QWidget*>(ui_->bps), static_cast<QWidget*>(ui_->can),
                             static_cast<QWidget*>(ui_->SpinEdit1)}) {
        control->setEnabled(!locked);
    }
    inputMenu_->SetRecording(locked);
    if (!locked) {
        ShowChannelsOfFormat();
    }
}

void TForm_main::ShowFormatOnMicrophone() {
    // Before any recording too, so that the tooltip can say when the server converts the input.
    inputMenu_->SetRecordingFormat(ui_->sr->currentText().toInt(),
                                   ui_->can->currentText() == "Mono" ? 1 : 2);
}

void TForm_main::ShowChannelsOfFormat() {
    // The MP3 writer records mono: the list says so instead of offering stereo, and shows the
    // user's own choice again for any other format.
    const bool mp3 = FormatOfList(*ui_->formato).Kind == TFormatKind::Mp3;
    const QString shown = mp3 ? QString("Mono") : channelsChoice_;
    if (ui_->can->currentText() != shown) {
        const QSignalBlocker quiet(ui_->can);
        ui_->can->setCurrentText(shown);
    }
    ui_->can->setEnabled(!mp3 && state_ == TRecorderState::Ready);
    ui_->can->setToolTip(mp3 ? Mp3MonoHint : QString());
}

TAuFileOut* TForm_main::Writer(TFormatKind format) const {
    const auto listed = ListedFormats();
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (listed[i]->Kind == format) {
            return writers_[i];
        }
    }
    return nullptr;
}

void TForm_main::brecClick() {
    // The spin edit settles a typed value before it is locked.
    ui_->SpinEdit1->interpretText();
    LockSettings(true);
    if (!StartRecording()) {
        LockSettings(false);
    }
}

bool TForm_main::StartRecording() {
    const TFormat& chosen = FormatOfList(*ui_->formato);
    SaveDialog1->DefaultExt = chosen.Extension;
    SaveDialog1->Filter = Filter(chosen);
    SaveDialog1->InitialDir = TSaveDialog::StartFolder();
    folderBefore_ = TSaveDialog::LastFolder();
    SaveDialog1->FileName =
        TSaveDialog::FirstUnusedName(SaveDialog1->InitialDir, "Esempio", SaveDialog1->DefaultExt);
    if (!SaveDialog1->Execute()) {
        return false;
    }
    // A name that ends in another offered format's extension records in that format.
    if (const int named = ListIndexOfFile(SaveDialog1->FileName); named >= 0) {
        ui_->formato->setCurrentIndex(named);
    }
    AudioIn1->SetInSampleRate(ui_->sr->currentText().toInt());
    AudioIn1->SetInBitsPerSample(ui_->bps->currentText().toInt());
    AudioIn1->SetInChannels(ui_->can->currentText() == "Mono" ? 1 : 2);
    AudioIn1->SetRecTime(ui_->SpinEdit1->value());
    // The monitor of the default output is the one of this moment.
    if (inputMenu_->SecondChosen() == TInputMenu::ComputerAudio) {
        inputMenu_->Refresh();
    }
    twoInputs_ = inputMenu_->TwoInputs();
    if (twoInputs_) {
        DualIn1->SetInSampleRate(AudioIn1->InSampleRate());
        DualIn1->SetInBitsPerSample(AudioIn1->InBitsPerSample());
        DualIn1->SetInChannels(AudioIn1->InChannels());
        DualIn1->SetRecTime(AudioIn1->RecTime());
    }
    levelMeter_->SetProbe(RecordingLevel());
    RememberSettings();
    inputMenu_->SetRecordingFormat(AudioIn1->InSampleRate(), AudioIn1->InChannels());
    inputName_ = QString::fromStdString(waveInGetDevName(AudioIn1->BaseChannel()));
    inputDescription_ = inputMenu_->InputDescription();
    secondInputName_.clear();
    if (twoInputs_) {
        const auto number = static_cast<std::size_t>(AudioIn2->BaseChannel());
        secondInputName_ = QString::fromStdString(waveInGetDevName(AudioIn2->BaseChannel()));
        secondInputDescription_ = QString::fromStdString(waveInGetDevices().at(number).Description);
    }

    TAuFileOut* writer = Writer(FormatOfList(*ui_->formato).Kind);
    createdFile_ = !QFileInfo::exists(SaveDialog1->FileName);
    failed_ = false;
    ShowSaved(QString());
    writer->SetFileName(SaveDialog1->FileName.toStdString());
    writer->ConnectInput(&RecordingInput());
    writer->Run();
    // A writer that failed to start is no longer busy: its OnDone may even have come while the
    // error was shown. Only a recording under way shows the stop button.
    if (!writer->Busy) {
        return false;
    }
    state_ = TRecorderState::Recording;
    ShowRecordButton(false);
    ShowPauseButton();
    // Not on the close button that follows in the chain, where a Space would end the session.
    ui_->bstop->setFocus();
    levelMeter_->Start();
    UpdateProgressText();
    clock_.start();
    return true;
}

void TForm_main::bstopClick() {
    for (TAuFileOut* writer : writers_) {
        writer->Stop(true);
    }
    ui_->ProgressBar1->setValue(0);
    // The file is being finished until OnDone; a second click would do nothing.
    if (state_ == TRecorderState::Recording) {
        state_ = TRecorderState::Stopping;
        ui_->bstop->setEnabled(false);
        ui_->bpause->setEnabled(false);
        UpdateProgressText();
    }
}

void TForm_main::bpauseClick() {
    if (state_ != TRecorderState::Recording) {
        return;
    }
    TAuOutput* writer = RecordingWriter();
    if (writer->Paused()) {
        writer->Resume();
    } else {
        writer->Pause();
    }
    ShowPauseButton();
    UpdateProgressText();
}

void TForm_main::BitBtn1Click() {
    close();
}

void TForm_main::AfterFirstFrame(std::function<void()> work) {
    if (firstFrameShown_) {
        work();
        return;
    }
    afterFirstFrame_.push_back(std::move(work));
}

bool TForm_main::event(QEvent* event) {
    // The window is painted before its controls, in one pass; what is queued now runs once the
    // whole frame has gone to the screen.
    if (event->type() == QEvent::Paint && !firstFrameShown_) {
        QTimer::singleShot(0, this, [this] { RunAfterFirstFrame(); });
    }
    return QWidget::event(event);
}

void TForm_main::RunAfterFirstFrame() {
    firstFrameShown_ = true;
    for (const auto& work : std::exchange(afterFirstFrame_, {})) {
        work();
    }
}

void TForm_main::closeEvent(QCloseEvent* event) {
    // Closing in the middle of a recording is asked about; "Yes" finishes the file as stop does.
    if (state_ != TRecorderState::Ready) {
        if (!AskYesNo(this, CloseQuestion)) {
            event->ignore();
            return;
        }
        bstopClick();
        RecordingWriter()->WaitForStop();
    }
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

void TForm_main::MP3Out1ThreadException() {
    ReportFailure(*MP3Out1);
}

void TForm_main::ReportFailure(const TAuFileOut& writer) {
    // The writer has closed its file. One that this recording made and that holds no sound
    // (the disk was full at once, the device gave nothing) would only be in the way.
    const QString file = QString::fromStdString(writer.FileName());
    if (createdFile_ && (RecordingInput().Position == 0 || QFileInfo(file).size() == 0)) {
        QFile::remove(file);
    }
    createdFile_ = false;
    failed_ = true;
    ui_->ProgressBar1->setValue(0);
    ShowSaved(QString());
    TFailureInfo info = writer.ExceptionInfo;
    // A place that could not take the recording is not where the next one starts.
    if (info.Cause == TFailureCause::NoSpace || info.Cause == TFailureCause::NoPermission ||
        info.Cause == TFailureCause::ReadOnly) {
        TSaveDialog::SetLastFolder(folderBefore_);
    }
    if (info.Cause == TFailureCause::DeviceLost &&
        QString::fromStdString(info.Subject) == inputName_) {
        info.Subject = inputDescription_.toStdString();
    } else if (info.Cause == TFailureCause::DeviceLost && !secondInputName_.isEmpty() &&
               QString::fromStdString(info.Subject) == secondInputName_) {
        info.Subject = secondInputDescription_.toStdString();
    }
    ShowError(this, FailureText(writer.ExceptionMessage, info));
}

QString TForm_main::ElapsedText(int elapsedSeconds, int plannedSeconds) {
    return MinutesAndSeconds(elapsedSeconds) + " / " + MinutesAndSeconds(plannedSeconds);
}

QString TForm_main::ProgressText() const {
    if (state_ != TRecorderState::Recording) {
        return savedText_;
    }
    // A pause says so even when the input is silent.
    if (!RecordingPaused() && RecordingLevel().SilentSeconds() >= SilenceWarningSeconds) {
        return SilenceWarning;
    }
    QString text = ElapsedText(RecordedSeconds(), RecordingInput().GetDurationSeconds());
    if (RecordingPaused()) {
        text += QString(" – ") + PausedText;
    }
    return text + LostText();
}

TAuInput& TForm_main::RecordingInput() const {
    return twoInputs_ ? static_cast<TAuInput&>(*DualIn1) : *AudioIn1;
}

TLevelProbe& TForm_main::RecordingLevel() const {
    return twoInputs_ ? DualIn1->Level() : AudioIn1->Level();
}

std::uint64_t TForm_main::LostFrames() const {
    return AudioIn1->LostFrames() + (twoInputs_ ? AudioIn2->LostFrames() : 0);
}

QString TForm_main::LostText() const {
    const std::uint64_t lost = LostFrames();
    if (lost == 0) {
        return {};
    }
    QString text = QString(" – persi %1 campioni").arg(lost);
    if (twoInputs_) {
        text += QString(" (ingresso 1: %1, ingresso 2: %2)")
                    .arg(AudioIn1->LostFrames())
                    .arg(AudioIn2->LostFrames());
    }
    return text;
}

void TForm_main::ShowRecordButton(bool record) {
    ui_->brec->setVisible(record);
    ui_->bstop->setVisible(!record);
    ui_->bstop->setEnabled(true);
}

void TForm_main::ShowPauseButton() {
    const bool paused = RecordingPaused();
    ui_->bpause->setVisible(state_ != TRecorderState::Ready);
    ui_->bpause->setEnabled(state_ == TRecorderState::Recording);
    ui_->bpause->setText(paused ? "riprendi" : "pausa");
    // After the text, which puts its own mnemonic (none) in place of the shortcut. Ctrl+P rather
    // than P alone, which belongs to whatever control has the focus.
    ui_->bpause->setShortcut(QKeySequence("Ctrl+P"));
    ui_->bpause->setIcon(QIcon(paused ? ":/artwork/resume.png" : ":/artwork/pause.png"));
    ui_->bpause->setToolTip(
        QString(paused ? "Riprende la registrazione" : "Mette in pausa la registrazione") +
        " (Ctrl+P)");
}

bool TForm_main::RecordingPaused() const {
    return RecordingWriter()->Paused();
}

TAuFileOut* TForm_main::RecordingWriter() const {
    // The format list is locked while a recording runs, so it names that recording's writer.
    return Writer(FormatOfList(*ui_->formato).Kind);
}

void TForm_main::ShowProgress(const TAuOutput& writer) {
    // The bar stands full when the last block carries the count past the planned length.
    ui_->ProgressBar1->setValue(std::clamp(writer.Progress(), 0, 100));
    UpdateProgressText();
}

void TForm_main::ShowSaved(const QString& file, int seconds) {
    savedFile_ = file;
    savedText_ = file.isEmpty() ? QString()
                                : QString("Salvato: %1, %2")
                                      .arg(QFileInfo(file).fileName(), MinutesAndSeconds(seconds));
    openFolder_->setVisible(!file.isEmpty());
    play_->setVisible(!file.isEmpty());
    UpdateProgressText();
}

void TForm_main::UpdateProgressText() {
    const QString text = ProgressText();
    ui_->ProgressBar1->setFormat(text);
    // The folder of a saved recording is one look away.
    ui_->ProgressBar1->setToolTip(state_ != TRecorderState::Recording && !savedFile_.isEmpty()
                                      ? text + "\n" + QFileInfo(savedFile_).absolutePath()
                                      : text);
    ShowBarText(*ui_->ProgressBar1, text);
    // Orange while audio is being lost, so it shows at once and not only at the end.
    const bool losing = state_ == TRecorderState::Recording && LostFrames() > 0;
    QPalette palette = ui_->ProgressBar1->palette();
    const QColor bar = losing ? QColor(255, 140, 0) : QPalette().color(QPalette::Highlight);
    if (palette.color(QPalette::Highlight) != bar) {
        palette.setColor(QPalette::Highlight, bar);
        // Dark text reads on orange, whatever text colour the theme puts on its highlight.
        palette.setColor(QPalette::HighlightedText,
                         losing ? QColor(Qt::black) : QPalette().color(QPalette::HighlightedText));
        ui_->ProgressBar1->setPalette(palette);
    }
}

int TForm_main::RecordedSeconds() const {
    TAuInput& input = RecordingInput();
    const std::int64_t bytesPerSecond =
        std::int64_t{input.GetSampleRate()} * input.GetChannels() * input.GetBitsPerSample() / 8;
    if (bytesPerSecond <= 0) {
        return 0;
    }
    // The last device buffer may run past the planned length.
    return static_cast<int>(
        std::min<std::int64_t>(input.Position / bytesPerSecond, input.GetDurationSeconds()));
}

void TForm_main::RecordingEnded() {
    const int recorded = RecordedSeconds();
    state_ = TRecorderState::Ready;
    clock_.stop();
    // The bar keeps its place after a recording and says where the file went; a failure leaves
    // no stale chunk.
    if (failed_) {
        ui_->ProgressBar1->setValue(0);
    }
    ShowSaved(failed_ ? QString() : QString::fromStdString(RecordingWriter()->FileName()),
              recorded);
    LockSettings(false);
    levelMeter_->Stop();
    UpdateProgressText();
    ShowRecordButton(true);
    // Not left on whatever control followed the stop button in the chain.
    ui_->brec->setFocus();
    ShowPauseButton();
    const std::uint64_t lost = LostFrames();
    if (lost > 0) {
        const QString perInput = twoInputs_ ? QString(" (ingresso 1: %1, ingresso 2: %2)")
                                                  .arg(AudioIn1->LostFrames())
                                                  .arg(AudioIn2->LostFrames())
                                            : QString();
        ShowMessage(this,
                    QString("Attenzione: durante la registrazione sono andati persi %1 campioni "
                            "audio%2 (la scheda audio non è stata letta in tempo).")
                        .arg(lost)
                        .arg(perInput));
    }
}
