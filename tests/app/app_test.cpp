/*
 * Drives the recorder window as a user would and checks the files it writes with ffprobe, together
 * with start-up errors, the save dialog and the choice of Qt platform. The window tests share a
 * fixture that gives the window its own settings and music folder, swaps dialogs and message boxes
 * for hooks with queued answers, and selects virtual capture devices through an environment
 * variable. A typical test sets the controls, queues a file name, clicks record, waits until the
 * record button is back and then probes the file. Environment variables, hooks, the style sheet
 * and resource limits belong to the whole process, so later tests see whatever one test leaves
 * set.
 */
#include "Application.h"
#include "AuLame.h"
#include "AuSoundCard.h"
#include "AuWave.h"
#include "ErrorText.h"
#include "FixedFileInfo.h"
#include "Formats.h"
#include "GuiApplication.h"
#include "Main.h"
#include "MessageBox.h"
#include "SaveDialog.h"
#include "Settings.h"
#include "Shell.h"
#include "StartUp.h"
#include "Tools.h"
#include "WaitForEvents.h"
#include "frm_FileVersion.h"
#include "ui_Main.h"
#include "ui_frm_FileVersion.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;

// Builds a path without creating anything; /tmp stands in when ZS_TEST_TMP is unset. Names are
// fixed and nothing here removes the files, so one from an earlier run may still be there, which
// is why tests that make links remove the old one first.
std::string Scratch(const std::string& name) {
    const char* dir = std::getenv("ZS_TEST_TMP");
    return (fs::path(dir ? dir : "/tmp") / name).string();
}

// The first audio stream's fields as ffprobe reads them.
std::map<std::string, std::string> ProbeStream(const std::string& file) {
    // The names asked for here are the keys callers look up. They use operator[], so a field
    // ffprobe did not give reads as an empty string, and std::stod on an empty duration throws.
    return Probe(file, "stream=codec_name,sample_rate,channels,bits_per_sample,duration");
}

// Sets the variable first and then refreshes, so that the list is read again with the new value.
// The value outlasts the test; SetUp puts back its own tone device. Tests that switch devices
// while a window is open build a new window afterwards.
void UseCaptureDevices(const char* devices) {
    setenv("ZS_VIRTUAL_CAPTURE", devices, 1);
    RefreshInputDevices();
}

// A new empty folder below the test's scratch folder, removed with this object.
class TempFolder {
  public:
    TempFolder() {
        // mkdtemp writes over the six X characters in place, so the pattern has to be a writable
        // string. On failure the path stays empty, which SetUp checks.
        std::string pattern = Scratch("sessionXXXXXX");
        path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
    }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }
    // Only joins names; the folder or file need not exist. The save dialog test relies on this
    // when it expects a missing "Musica" to be created.
    QString Sub(const std::string& name) const {
        return QString::fromStdString((path_ / name).string());
    }

  private:
    fs::path path_;
};

// The recorder window with the version window, in a session of its own (settings and music
// folder in a fresh folder). The save dialog answers from `answers` (cancelled when none is
// left), the question before replacing a file from `replaceReplies` (replace when none is left),
// and message boxes are collected instead of shown.
class RecorderWindow : public ::testing::Test {
  protected:
    // The environment, devices and hooks are in place before the window is built, because its
    // constructor already reads the kept settings. A fatal failure here skips the test body, while
    // TearDown still runs.
    void SetUp() override {
        // With an empty path, Sub("config") would be the relative name "config", and settings and
        // recordings would land in the working directory.
        ASSERT_FALSE(session.Path().empty());
        setenv("XDG_CONFIG_HOME", session.Sub("config").toStdString().c_str(), 1);
        setenv("XDG_MUSIC_DIR", session.Sub("Musica").toStdString().c_str(), 1);
        // The tone at speed=0 serves tests that let a recording run to its end. Tests that must
        // act in the middle of one switch to a speed above 0.
        UseCaptureDevices("tone:freq=1000,speed=0");
        // Stores what the dialog offered before answering. When one click opens the dialog twice,
        // as after a "No" to replacing, the second call overwrites the first, so a test reads the
        // last proposal.
        TSaveDialog::SetChooseHook([this](const TSaveDialog& dialog) {
            proposedFolder = dialog.InitialDir;
            proposed = dialog.FileName;
            filter = dialog.Filter;
            defaultExt = dialog.DefaultExt;
            // A null string stands for a cancelled dialog. It also ends the round of asking again
            // once a refused name was the last answer queued.
            if (answers.empty()) {
                return QString();
            }
            const QString chosen = answers.front();
            answers.pop_front();
            return chosen;
        });
        TSaveDialog::SetReplaceQuestionHook([this](const QString& question) {
            questions << question;
            // Accepting by default lets a test write over a file left in the scratch folder by an
            // earlier run without queuing a reply for it.
            if (replaceReplies.empty()) {
                return true;
            }
            const bool replace = replaceReplies.front();
            replaceReplies.pop_front();
            return replace;
        });
        SetShowMessageHook([this](const QString& text) { messages << text; });
        form = std::make_unique<TForm_main>();
        versionForm = std::make_unique<TForm_FileVersion>(form.get());
        form->show();
    }
    void TearDown() override {
        // Both windows go while the hooks and the session's environment are still in place.
        versionForm.reset();
        form.reset();
        // The hooks capture this fixture, which is destroyed after the test, so they must not stay
        // installed for the next one.
        TSaveDialog::SetChooseHook(nullptr);
        TSaveDialog::SetReplaceQuestionHook(nullptr);
        SetShowMessageHook(nullptr);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_MUSIC_DIR");
    }

    Ui::TForm_main& ui() { return form->ui(); }
    // isVisible() needs the whole window to be shown, so on a hidden window neither this nor
    // Ready() holds. A disabled stop button still counts as visible, so this does not tell a
    // running recording from one being finished.
    bool Recording() { return ui().bstop->isVisible() && !ui().brec->isVisible(); }
    bool Ready() { return ui().brec->isVisible() && !ui().bstop->isVisible(); }

    // Sets the controls through the program, which works on a disabled list too; that matters
    // because a new window starts with MP3 and its channel list locked. The lists are not
    // editable, so a value they do not hold leaves the selection as it was without an error.
    void Choose(int rate, int bits, int channels, bool mp3) {
        ui().sr->setCurrentText(QString::number(rate));
        ui().bps->setCurrentText(QString::number(bits));
        ui().can->setCurrentText(channels == 1 ? "Mono" : "Stereo");
        // Indexes 0 and 1 are MP3 and WAV. For another format a test calls Choose with false and
        // then sets the list itself.
        ui().formato->setCurrentIndex(mp3 ? 0 : 1);
    }
    // The dialog hooks answer inside this click, so `proposed`, `filter` and `questions` can be
    // read as soon as it returns. The recording goes on afterwards and has to be waited for.
    void ClickRecord() { QTest::mouseClick(ui().brec, Qt::LeftButton); }
    void Reopen() {
        // The old window is destroyed first. A plain assignment would build the new one while the
        // old one still exists, since the right-hand side is evaluated before the old object is
        // released.
        form.reset();
        form = std::make_unique<TForm_main>();
        form->show();
    }
    // The settings that describe a recording, as the window shows them.
    QString Shown() {
        // Gives one line such as "Audio WAV 22050 8 Stereo 30", so a single comparison covers the
        // format, rate, bits, channels and seconds.
        return QStringList{ui().formato->currentText(), ui().sr->currentText(),
                           ui().bps->currentText(), ui().can->currentText(), ui().SpinEdit1->text()}
            .join(" ");
    }
    // The controls that can change a recording's settings: all enabled, or all not (the channels
    // of MP3 are the format's own and never enabled).
    std::optional<bool> SettingsEnabled() {
        // For MP3 the rate list takes the place of the channel list, so the array keeps its length
        // and the locked channels do not count as a mismatch.
        const QWidget* can = ui().formato->currentText() == "Audio MP3" ? ui().sr : ui().can;
        const QWidget* controls[] = {ui().formato, ui().sr, ui().bps, can, ui().SpinEdit1};
        for (const QWidget* control : controls) {
            if (control->isEnabled() != controls[0]->isEnabled()) {
                // A mixed state gives no value. An empty optional equals neither true nor false,
                // so either expectation in the tests fails on it.
                return std::nullopt;
            }
        }
        return controls[0]->isEnabled();
    }

    // Adds to the queue. Tests that write `answers = {...}` instead also drop what was left over
    // from before.
    void Answer(const std::string& file) { answers.push_back(QString::fromStdString(file)); }

    TempFolder session;
    std::unique_ptr<TForm_main> form;
    std::unique_ptr<TForm_FileVersion> versionForm;
    std::deque<QString> answers;
    std::deque<bool> replaceReplies;
    // What the most recent save dialog offered, filled in by the choose hook.
    QString proposedFolder, proposed, filter, defaultExt;
    QStringList questions;
    QStringList messages;
};

// Pins the layout and start values that other tests lean on: MP3, 44100 Hz, 16 bits, mono and ten
// seconds, with the record button showing.
TEST_F(RecorderWindow, OpensAtItsSizeWithItsControlsInPlaceAndDefaultsChosen) {
    EXPECT_EQ(form->size(), QSize(419, 263));
    EXPECT_EQ(ui().sr->currentText(), "44100");
    EXPECT_EQ(ui().bps->currentText(), "16");
    EXPECT_EQ(ui().can->currentText(), "Mono");
    EXPECT_EQ(ui().formato->currentText(), "Audio MP3");
    EXPECT_EQ(ui().sr->count(), 3);
    EXPECT_FALSE(ui().sr->isEditable() || ui().bps->isEditable() || ui().can->isEditable() ||
                 ui().formato->isEditable());
    EXPECT_EQ(ui().SpinEdit1->value(), 10);
    EXPECT_EQ(ui().SpinEdit1->minimum(), 10);
    EXPECT_EQ(ui().SpinEdit1->maximum(), 600);
    EXPECT_EQ(ui().SpinEdit1->singleStep(), 10);
    EXPECT_TRUE(Ready());
    EXPECT_EQ(ui().ProgressBar1->value(), 0);
    EXPECT_EQ(ui().brec->toolTip(), "Avvia la registrazione (Ctrl+R)");
    EXPECT_EQ(ui().bstop->toolTip(), "Ferma la registrazione (Esc)");
    EXPECT_EQ(ui().BitBtn1->toolTip(), "Chiude Zelto Sonaro");
    EXPECT_EQ(ui().GroupBox1->title(), "Impostazioni  fonte audio");
    EXPECT_EQ(ui().Label2->text(), "Qualità (Hz)");
    for (const QLabel* picture : {ui().Image1, ui().Image2}) {
        EXPECT_FALSE(picture->pixmap().isNull()) << picture->objectName().toStdString();
    }
    // The list in braces needs one element type, so the buttons are cast to their common base
    // class.
    for (const QAbstractButton* button :
         {static_cast<QAbstractButton*>(ui().brec), static_cast<QAbstractButton*>(ui().bstop),
          static_cast<QAbstractButton*>(ui().BitBtn1)}) {
        EXPECT_FALSE(button->icon().isNull()) << button->objectName().toStdString();
    }
    // The window's icon follows the first frame.
    EXPECT_TRUE(WaitFor([&] { return !form->windowIcon().isNull(); }));

    struct Place {
        QWidget* control;
        QRect rect;
    };
    // geometry() is relative to the parent widget, so these rectangles do not share one origin: a
    // control inside a group box is measured from that box. Moving a control to another parent
    // changes its numbers even when it looks the same on screen.
    const Place places[] = {
        {ui().Image1, {8, 55, 129, 127}},       {ui().GroupBox1, {143, 111, 258, 106}},
        {ui().sr, {16, 34, 113, 21}},           {ui().SpinEdit1, {134, 71, 107, 22}},
        {ui().GroupBox2, {143, 8, 258, 97}},    {ui().formato, {16, 42, 145, 21}},
        {ui().brec, {191, 26, 54, 53}},         {ui().bstop, {192, 25, 54, 56}},
        {ui().ProgressBar1, {8, 238, 393, 17}}, {ui().BitBtn1, {8, 188, 41, 40}}};
    for (const Place& place : places) {
        EXPECT_EQ(place.control->geometry(), place.rect)
            << place.control->objectName().toStdString();
    }

    // The sound source and the MP3 output are joined as soon as the window is built; the
    // comparison is of addresses, so it must be this very source.
    EXPECT_EQ(form->AudioIn1->BaseChannel(), 0);
    EXPECT_EQ(form->MP3Out1->Input(), form->AudioIn1);
}

// The labels of the settings' first row are read clear of the group box's frame line (inside
// the box's contents, which begin below it) and above their lists.
TEST_F(RecorderWindow, FirstRowLabelsStayClearOfTheFrame) {
    const int contentsTop = ui().GroupBox1->contentsRect().top();
    for (const auto& [label, list] : {std::pair<QLabel*, QWidget*>{ui().Label2, ui().sr},
                                      std::pair<QLabel*, QWidget*>{ui().Label3, ui().bps}}) {
        const int textHeight = label->fontMetrics().height();
        // Takes the text as centred vertically in its label. A label at y 15 that is 20 high, with
        // a 16 pixel font, has its text from 17 to 33, which fits above a list at 34. The check
        // below allows one pixel of overlap.
        const int textTop = label->y() + (label->height() - textHeight) / 2;
        EXPECT_GE(textTop, contentsTop) << label->text().toStdString();
        EXPECT_LE(textTop + textHeight, list->y() + 1) << label->text().toStdString();
    }
}

TEST_F(RecorderWindow, CaptionCarriesTheProgramVersion) {
    const std::string version = FileVersionText(ProgramFileName());
    EXPECT_EQ(version, ZS_PROJECT_VERSION_TEXT);
    EXPECT_EQ(form->windowTitle().toStdString(), "Zelto Sonaro - " + version);
    // The version window does its work without being shown, so its label can be read and its
    // handler called directly.
    EXPECT_EQ(versionForm->ui().lblfileversion->text().toStdString(), version);
    EXPECT_FALSE(versionForm->isVisible());

    // A name below the program's folder, and one that is not there: the program stands in.
    versionForm->ui().Edit1->setText("zeltopontis.exe");
    versionForm->Button2Click();
    EXPECT_EQ(versionForm->ui().lblfileversion->text().toStdString(), version);
    versionForm->ui().Edit1->setText(""); // the folder itself, which has no version
    versionForm->Button2Click();
    EXPECT_EQ(versionForm->ui().lblfileversion->text(), "0.0.0.0");
    versionForm->ui().Edit1->setText(
        QString::fromStdString(fs::path(ProgramFileName()).filename().string()));
    versionForm->Button2Click();
    EXPECT_EQ(versionForm->ui().lblfileversion->text().toStdString(), version);
    // Looking up other files changes the version window's label and leaves the main window's title
    // alone.
    EXPECT_EQ(form->windowTitle().toStdString(), "Zelto Sonaro - " + version);
}

// Records ten seconds per row, the start value of the length, and compares what ffprobe reads with
// what was chosen.
TEST_F(RecorderWindow, RecordsDecodableFilesWithTheChosenSettings) {
    struct Case {
        bool mp3;
        int rate, bits, channels;
        const char* codec;
    };
    const Case cases[] = {{false, 44100, 16, 1, "pcm_s16le"},
                          {false, 22050, 8, 2, "pcm_u8"},
                          {false, 11025, 16, 2, "pcm_s16le"},
                          {true, 44100, 16, 2, "mp3"},
                          {true, 22050, 8, 1, "mp3"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.bits) + " bit " +
                     std::to_string(c.channels) + (c.mp3 ? " ch mp3" : " ch wav"));
        Choose(c.rate, c.bits, c.channels, c.mp3);
        const std::string file =
            Scratch("recording" + std::to_string(++n) + (c.mp3 ? ".mp3" : ".wav"));
        Answer(file);
        ClickRecord();
        // The takes have other names, so Esempio1 is still free each time and only the extension
        // changes.
        EXPECT_EQ(proposed, c.mp3 ? "Esempio1.mp3" : "Esempio1.wav");
        EXPECT_EQ(filter, c.mp3 ? "Audio Mp3|*.mp3" : "Audio Wav|*.wav");
        ASSERT_TRUE(WaitFor([&] { return Ready(); }));
        EXPECT_EQ(ui().ProgressBar1->value(), 100);
        EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();

        auto fields = ProbeStream(file);
        EXPECT_EQ(fields["codec_name"], c.codec);
        // The row that asks for MP3 in stereo still yields one channel.
        EXPECT_EQ(fields["channels"], c.mp3 ? "1" : std::to_string(c.channels)) << "MP3 is mono";
        // The sound card hands out whole buffers (at most 16384 bytes), so the last one may run
        // past the planned length; MP3 adds the encoder's delay and padding.
        const double buffer = 16384.0 / (c.rate * c.channels * c.bits / 8);
        const double duration = std::stod(fields["duration"]);
        EXPECT_GE(duration, c.mp3 ? 9.95 : 10.0);
        EXPECT_LE(duration, 10.0 + buffer + (c.mp3 ? 0.1 : 0.0));
        if (!c.mp3) {
            EXPECT_EQ(fields["sample_rate"], std::to_string(c.rate));
        }
    }
}

// After MP3 and WAV the list offers FLAC and Opus, says in one line each what a
// format is for, and the dialog, the writer and the file's tags follow the choice.
TEST_F(RecorderWindow, RecordsFlacAndOpusChosenInTheList) {
    QStringList items;
    for (int i = 0; i < ui().formato->count(); ++i) {
        items << ui().formato->itemText(i);
    }
    EXPECT_EQ(items, QStringList({"Audio MP3", "Audio WAV", "Audio FLAC", "Audio Opus"}));
    // The tooltip has one line per format in the order of the list, so line i must begin with the
    // text of item i.
    const QStringList purposes = ui().formato->toolTip().split('\n');
    ASSERT_EQ(purposes.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(purposes[i].startsWith(items[i] + ": ")) << purposes[i].toStdString();
    }
    EXPECT_TRUE(purposes[2].contains("senza perdita"));
    EXPECT_TRUE(purposes[3].contains("compresso, piccolo"));

    const struct {
        int index;
        int rate, bits, channels;
        const char *extension, *filter, *codec;
    } cases[] = {{2, 22050, 8, 2, ".flac", "Audio Flac|*.flac", "flac"},
                 {3, 44100, 8, 1, ".opus", "Audio Opus|*.opus", "opus"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        Choose(c.rate, c.bits, c.channels, false);
        // Choose knows only MP3 and WAV. It picked WAV here, and the row's own format replaces it
        // before recording.
        ui().formato->setCurrentIndex(c.index);
        const std::string file = Scratch(std::string("window take") + c.extension);
        Answer(file);
        ClickRecord();
        EXPECT_EQ(proposed, QString("Esempio1") + c.extension);
        EXPECT_EQ(filter, c.filter);
        EXPECT_EQ(defaultExt, c.extension);
        ASSERT_TRUE(WaitFor([&] { return Ready(); }));
        EXPECT_EQ(ui().ProgressBar1->value(), 100);
        EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
        // Opus ignores the bits, which stay as chosen.
        EXPECT_EQ(ui().bps->currentText(), QString::number(c.bits));

        auto fields = ProbeStream(file);
        EXPECT_EQ(fields["codec_name"], c.codec);
        EXPECT_EQ(fields["channels"], std::to_string(c.channels));
        const double buffer = 16384.0 / (c.rate * c.channels * c.bits / 8);
        // Both rows make 44100 bytes per second, so a buffer lasts about 0.37 s and the longest
        // accepted file is about 10.40 s.
        EXPECT_GE(std::stod(fields["duration"]), 9.98);
        EXPECT_LE(std::stod(fields["duration"]), 10.0 + buffer + 0.03);
        const std::string tags =
            ToolOutput({"ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags", "-of",
                        "default=nw=1", file});
        // The title is the file's name without its extension. The newline in the search text makes
        // the value match to its end, so "window take.flac" would fail.
        EXPECT_NE(tags.find("TAG:TITLE=window take\n"), std::string::npos) << tags;
        EXPECT_NE(tags.find("TAG:ENCODER=Zelto Sonaro " ZS_PROJECT_VERSION_TEXT "\n"),
                  std::string::npos)
            << tags;
    }
}

// The pause button holds whichever writer records, and the file keeps only the recorded time.
TEST_F(RecorderWindow, PausesInEveryFormat) {
    // The tone has to take real time, or the recording would be over before the pause button could
    // be clicked.
    UseCaptureDevices("tone:freq=1000,speed=1");
    Reopen();
    for (const TFormat* format : ListedFormats()) {
        SCOPED_TRACE(format->ListItem);
        ui().formato->setCurrentText(format->ListItem);
        const std::string file = Scratch(std::string("paused") + format->Extension);
        Answer(file);
        ClickRecord();
        ASSERT_TRUE(Recording());
        // Waits until a first whole second is recorded, so that a take with no sound cannot pass
        // as a paused one.
        ASSERT_TRUE(WaitFor([&] { return ui().ProgressBar1->text().startsWith("0:01"); }));
        ui().bpause->click();
        // The button names what the next click does, so it reads "riprendi" while paused.
        EXPECT_EQ(ui().bpause->text(), "riprendi");
        EXPECT_TRUE(ui().ProgressBar1->text().endsWith("In pausa"))
            << ui().ProgressBar1->text().toStdString();
        // With at least one second already recorded, a file that also held these two would last
        // three seconds or more and break the 2.5 s limit below.
        QTest::qWait(2000);
        ui().bpause->click();
        EXPECT_EQ(ui().bpause->text(), "pausa");
        ui().bstop->click();
        ASSERT_TRUE(WaitFor([&] { return Ready(); }, 5000));
        EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
        // One to two seconds recorded before the pause; the two paused ones are not in the file.
        EXPECT_LT(std::stod(ProbeStream(file)["duration"]), 2.5);
    }
}

// Follows one recording through its states: running, stopped but not yet finished, and saved. Then
// it checks that a new window records normally with other settings.
TEST_F(RecorderWindow, StopEndsTheRecordingAndBringsBackTheRecordButton) {
    UseCaptureDevices("tone:freq=1000,speed=1");
    form.reset();
    form = std::make_unique<TForm_main>();
    form->show();
    EXPECT_EQ(ui().ProgressBar1->text(), "");
    Choose(22050, 16, 1, false);
    const std::string stopped = Scratch("stopped.wav");
    Answer(stopped);
    ClickRecord();
    EXPECT_TRUE(Recording());
    EXPECT_EQ(ui().ProgressBar1->text(), "0:00 / 0:10");
    // A quarter of the planned ten seconds, so about 2.5 s are recorded before the stop. That is
    // what the lower limit of 2 s further down rests on.
    ASSERT_TRUE(WaitFor([&] { return ui().ProgressBar1->value() >= 25; }));

    // The elapsed time agrees with the bar's percentage of the planned 10 s.
    const QRegularExpressionMatch elapsed =
        QRegularExpression("^0:0(\\d) / 0:10$").match(ui().ProgressBar1->text());
    ASSERT_TRUE(elapsed.hasMatch()) << ui().ProgressBar1->text().toStdString();
    // The shown seconds and the percentage are rounded separately. At 39 percent the division
    // gives 3 while the text may already say 4, so a difference of one is accepted.
    EXPECT_NEAR(elapsed.captured(1).toInt(), ui().ProgressBar1->value() / 10, 1);
    EXPECT_GE(ui().ProgressBar1->size().width(), 393) << "the text takes no room from the bar";

    QTest::mouseClick(ui().bstop, Qt::LeftButton);
    // Read right after the click, with no waiting, so the bar must be reset inside the click and
    // not when the file is done.
    EXPECT_EQ(ui().ProgressBar1->value(), 0) << "the bar goes back at once";
    EXPECT_EQ(ui().ProgressBar1->text(), "");
    // This state lies between the click and the finished file: the stop button is still there but
    // disabled, and the record button is not back yet.
    EXPECT_TRUE(ui().bstop->isVisible() && !ui().bstop->isEnabled())
        << "no second click target while the file is finished";
    ASSERT_TRUE(WaitFor([&] { return Ready(); }, 5000));
    EXPECT_TRUE(ui().bstop->isEnabled());
    EXPECT_TRUE(ui().ProgressBar1->text().startsWith("Salvato: stopped.wav, 0:0"))
        << ui().ProgressBar1->text().toStdString();
    const double seconds = std::stod(ProbeStream(stopped)["duration"]);
    // The upper limit is wide for slow machines but well below the planned ten seconds, so a stop
    // that had no effect would be noticed.
    EXPECT_GT(seconds, 2.0);
    EXPECT_LT(seconds, 6.0);

    // A second recording with other settings starts normally.
    UseCaptureDevices("tone:freq=1000,speed=0");
    // A new window, because the capture devices were just changed.
    form.reset();
    form = std::make_unique<TForm_main>();
    form->show();
    Choose(11025, 8, 2, false);
    const std::string second = Scratch("second.wav");
    Answer(second);
    ClickRecord();
    ASSERT_TRUE(WaitFor([&] { return Ready(); }));
    EXPECT_EQ(ui().ProgressBar1->text(), "Salvato: second.wav, 0:10")
        << "where the file went, when the recording ends";
    auto fields = ProbeStream(second);
    EXPECT_EQ(fields["sample_rate"], "11025");
    EXPECT_EQ(fields["channels"], "2");
}

// A name ending in another offered format's extension records that format, and the list follows
// it; the question before replacing and the next proposal go by the final name.
TEST_F(RecorderWindow, TheFileNameChoosesTheFormat) {
    const QString music = session.Sub("Musica");
    struct Case {
        const char* typed;
        const char* file;
        const char* codec;
        const char* list;
    };
    // Each row gives the typed name, the file expected on disk, its codec and the list entry
    // afterwards. "LOUD.WAV" shows that the extension is matched without regard to case and that
    // the file keeps the case typed.
    const Case cases[] = {{"h-600.wav", "h-600.wav", "pcm_u8", "Audio WAV"},
                          {"LOUD.WAV", "LOUD.WAV", "pcm_u8", "Audio WAV"},
                          {"back.mp3", "back.mp3", "mp3", "Audio MP3"},
                          {"bare", "bare.mp3", "mp3", "Audio MP3"},
                          // Another extension is part of the name: the chosen format's follows.
                          {"z.txt", "z.txt.mp3", "mp3", "Audio MP3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // MP3 is chosen again for each row, because a row that typed a WAV name has moved the list
        // to WAV.
        Choose(11025, 8, 1, true);
        answers = {music + "/" + c.typed};
        ClickRecord();
        ASSERT_TRUE(WaitFor([&] { return Ready(); }));
        EXPECT_EQ(ui().formato->currentText(), c.list);
        EXPECT_EQ(ProbeStream((music + "/" + c.file).toStdString())["codec_name"], c.codec);
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
    // The five final names differ, so none of them met an existing file.
    EXPECT_TRUE(questions.isEmpty());

    // With MP3 chosen, "h-600.wav" is the file asked about, and "h-600" is a new MP3 file.
    Choose(11025, 8, 1, true);
    // One click uses both names: the first is refused when the question is asked, the dialog opens
    // again and the second one records.
    answers = {music + "/h-600.wav", music + "/h-600"};
    replaceReplies = {false};
    ClickRecord();
    EXPECT_EQ(questions, QStringList{"Il file «h-600.wav» esiste già.\nSostituirlo?"});
    ASSERT_TRUE(WaitFor([&] { return Ready(); }));
    EXPECT_EQ(ProbeStream((music + "/h-600.mp3").toStdString())["codec_name"], "mp3");
    EXPECT_EQ(ProbeStream((music + "/h-600.wav").toStdString())["codec_name"], "pcm_u8");

    // No reply is queued, so the hook accepts the replacement. The name moves the list from MP3 to
    // WAV, which the cancelled dialog below then shows in its proposal.
    answers = {music + "/h-600.wav"};
    ClickRecord();
    ASSERT_TRUE(WaitFor([&] { return Ready(); }));
    ClickRecord(); // cancelled
    EXPECT_EQ(proposed, "Esempio1.wav") << "the list follows the name, and the proposal the list";
}

// The settings must be locked before the dialog opens, not just once recording starts; otherwise
// they could change between the click and the start.
TEST_F(RecorderWindow, SettingsAreLockedFromTheRecordPressUntilTheEnd) {
    UseCaptureDevices("tone:freq=1000,speed=1");
    Reopen();
    Choose(22050, 8, 2, false);
    ui().SpinEdit1->setValue(20);
    const QString before = Shown();
    // Stays empty if the dialog never opens, and an empty optional is not equal to false, so the
    // check below would fail in that case too.
    std::optional<bool> enabledInDialog;
    // Takes the place of the fixture's hook for the rest of this test, so queued answers are not
    // used here.
    TSaveDialog::SetChooseHook([&](const TSaveDialog&) {
        enabledInDialog = SettingsEnabled();
        return QString::fromStdString(Scratch("locked.wav"));
    });
    ClickRecord();
    EXPECT_EQ(enabledInDialog, false);
    ASSERT_TRUE(Recording());
    EXPECT_EQ(SettingsEnabled(), false);
    QTest::mouseClick(ui().bstop, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return Ready(); }));
    EXPECT_EQ(SettingsEnabled(), true);
    EXPECT_EQ(Shown(), before);

    // A cancelled dialog and a failed start give them back as well.
    for (const QString& answer : {QString(), QString("/nonexistent-folder/x.wav")}) {
        SCOPED_TRACE(answer.toStdString());
        // `answer` is captured by reference, so this hook is good for the click in this turn of
        // the loop and is replaced in the next.
        TSaveDialog::SetChooseHook([&](const TSaveDialog&) { return answer; });
        ClickRecord();
        // Checked without waiting: both a cancel and a failed start have to release the settings
        // by the time the click returns.
        EXPECT_EQ(SettingsEnabled(), true);
        EXPECT_TRUE(Ready());
    }
}

// Starting a recording stores its settings, and a new window must show them. Then stored values
// are spoilt one at a time to see that the others survive.
TEST_F(RecorderWindow, RemembersTheSettingsOfTheLastRecording) {
    Choose(22050, 8, 2, false);
    ui().SpinEdit1->setValue(30);
    Answer(Scratch("remembered.wav"));
    ClickRecord();
    ASSERT_TRUE(WaitFor([&] { return Ready(); }, 60000));
    Reopen();
    EXPECT_EQ(Shown(), "Audio WAV 22050 8 Stereo 30");

    // A value no longer offered falls back to the start value; the others are kept.
    struct Case {
        const char* key;
        const char* value;
        const char* shown;
    };
    // A number outside the range goes to the start value, not to the nearest limit: 3600 seconds
    // gives 10 rather than 600. Text that is no number ends up the same way.
    const Case cases[] = {
        // MP3 records mono, whatever the channels kept.
        {"recording/format", "ogg", "Audio MP3 22050 8 Mono 30"},
        {"recording/rate", "48000", "Audio WAV 44100 8 Stereo 30"},
        {"recording/bits", "24", "Audio WAV 22050 16 Stereo 30"},
        {"recording/channels", "6", "Audio WAV 22050 8 Mono 30"},
        {"recording/seconds", "3600", "Audio WAV 22050 8 Stereo 10"},
        {"recording/seconds", "soon", "Audio WAV 22050 8 Stereo 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        QSettings settings(SettingsFile(), QSettings::IniFormat);
        const QVariant kept = settings.value(c.key);
        settings.setValue(c.key, c.value);
        // The change has to be on disk before the new window reads the file.
        settings.sync();
        Reopen();
        EXPECT_EQ(Shown(), c.shown);
        // Puts the good value back for the next row. The settings object writes it out when it is
        // destroyed at the end of this turn.
        settings.setValue(c.key, kept);
    }
}

// The window as it draws itself, saved under build/screenshots/NAME.png for a person to look at.
void Screenshot(QWidget& window, const std::string& name) {
    std::filesystem::create_directories(ZS_SCREENSHOT_DIR);
    // grab() paints the widget into a picture itself. The test checks that the file could be
    // saved; nothing compares its contents.
    EXPECT_TRUE(window.grab().save(QString::fromStdString(
        (std::filesystem::path(ZS_SCREENSHOT_DIR) / (name + ".png")).string())));
}

// While MP3 is chosen the channel list shows mono, the format's own, and says why; another
// format brings the user's choice back.
TEST_F(RecorderWindow, TheChannelListShowsThatMp3RecordsMono) {
    Choose(44100, 16, 2, false);
    ui().formato->setCurrentText("Audio MP3");
    EXPECT_EQ(ui().can->currentText(), "Mono");
    EXPECT_FALSE(ui().can->isEnabled());
    EXPECT_TRUE(ui().can->toolTip().contains("mono")) << ui().can->toolTip().toStdString();
    EXPECT_TRUE(ui().formato->toolTip().contains("MP3: compresso, si apre ovunque; registra in "
                                                 "mono"));
    Screenshot(*form, "window-mp3-mono");
    // The stereo set before MP3 was picked must come back, so the mono shown for MP3 may not
    // overwrite the user's own choice.
    ui().formato->setCurrentText("Audio FLAC");
    EXPECT_EQ(ui().can->currentText(), "Stereo");
    EXPECT_TRUE(ui().can->isEnabled());
    // Mono chosen stays mono when MP3 comes and goes.
    ui().can->setCurrentText("Mono");
    ui().formato->setCurrentText("Audio MP3");
    ui().formato->setCurrentText("Audio WAV");
    EXPECT_EQ(ui().can->currentText(), "Mono");
}

// After a recording the bar says where the file went and how long it is, and two controls open
// its folder and play it through the desktop's opener.
TEST_F(RecorderWindow, AfterARecordingTellsWhereTheFileWentAndOpensIt) {
    // Collects the command lines that would have been started. The launcher below records them and
    // reports success, so no desktop program runs.
    std::vector<std::vector<std::string>> opened;
    SetShellLauncher([&opened](const std::vector<std::string>& argv) -> TOutcome<> {
        opened.push_back(argv);
        return {};
    });
    ui().formato->setCurrentText("Audio FLAC");
    ui().SpinEdit1->setValue(10);
    const QString file = session.Sub("Salvati") + "/Esempio3.flac";
    // The recorder does not create a missing folder for a chosen file; it fails with "la cartella
    // non esiste", so the folder is made here.
    QDir().mkpath(session.Sub("Salvati"));
    answers = {file};
    ClickRecord();
    ASSERT_TRUE(WaitFor([&] { return Ready(); }, 60000));
    EXPECT_EQ(ui().ProgressBar1->text(), "Salvato: Esempio3.flac, 0:10");
    EXPECT_TRUE(ui().ProgressBar1->toolTip().contains(session.Sub("Salvati")));
    // Found by object name, so renaming either control breaks this lookup.
    auto* openFolder = form->findChild<QToolButton*>("bopenfolder");
    auto* play = form->findChild<QToolButton*>("bplay");
    ASSERT_NE(openFolder, nullptr);
    ASSERT_NE(play, nullptr);
    EXPECT_TRUE(openFolder->isVisible() && play->isVisible());
    EXPECT_EQ(openFolder->accessibleName(), "Apri la cartella della registrazione");
    EXPECT_EQ(play->accessibleName(), "Ascolta la registrazione");
    EXPECT_EQ(openFolder->focusPolicy(), Qt::StrongFocus);
    Screenshot(*form, "window-saved");
    openFolder->click();
    play->click();
    // The folder comes first because its button is clicked first. Each path is one separate
    // argument, so no shell quoting is involved.
    const std::vector<std::vector<std::string>> expected = {
        {"xdg-open", session.Sub("Salvati").toStdString()}, {"xdg-open", file.toStdString()}};
    EXPECT_EQ(opened, expected);
    // TearDown does not clear the launcher, and this one refers to a vector local to the test.
    SetShellLauncher(nullptr);

    // A failure resets the bar and takes the controls away; a full disk does not become the
    // dialog's starting folder.
    const std::string full = Scratch("full/full.flac");
    fs::create_directories(fs::path(full).parent_path());
    // Removes a link left by an earlier run, since create_symlink fails when the name exists.
    // Removing a link leaves its target alone.
    fs::remove(full);
    fs::create_symlink("/dev/full", full);
    answers = {QString::fromStdString(full)};
    ClickRecord();
    // Waits for both signs, the collected message and the returned record button, so the checks
    // below see the state after the failure was handled.
    ASSERT_TRUE(WaitFor([&] { return !messages.isEmpty() && Ready(); }));
    EXPECT_EQ(ui().ProgressBar1->text(), "");
    EXPECT_EQ(ui().ProgressBar1->value(), 0);
    EXPECT_FALSE(openFolder->isVisible() || play->isVisible());
    EXPECT_EQ(TSaveDialog::StartFolder(), session.Sub("Salvati"));
}

// An MP3 stopped early says its own length, not the planned one.
TEST_F(RecorderWindow, AnMp3StoppedEarlySaysItsRealLength) {
    // Faster than real time, so the third second arrives soon, while the planned 600 s are still
    // far from over at the stop.
    UseCaptureDevices("tone:freq=1000,speed=4");
    Reopen();
    ui().formato->setCurrentText("Audio MP3");
    ui().SpinEdit1->setValue(600);
    const std::string file = Scratch("early.mp3");
    Answer(file);
    ClickRecord();
    ASSERT_TRUE(WaitFor([&] { return ui().ProgressBar1->text().startsWith("0:03"); }));
    ui().bstop->click();
    ASSERT_TRUE(WaitFor([&] { return Ready(); }));
    const std::string tlen = ToolOutput({"ffprobe", "-v", "error", "-show_entries",
                                         "format_tags=TLEN", "-of", "default=nw=1:nk=1", file});
    const double duration =
        std::stod(ToolOutput({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                              "default=nw=1:nk=1", file}));
    // Checked before the conversion, because std::stod throws on an empty string.
    ASSERT_FALSE(tlen.empty());
    // TLEN is the ID3 length in milliseconds. A tag holding the planned length would give 600 s
    // here against a few seconds of real sound.
    EXPECT_NEAR(std::stod(tlen) / 1000, duration, 0.1) << tlen;
}

// Under a dark style sheet the pictures take the sheet's light text colour, not the default black.
TEST_F(RecorderWindow, PicturesTakeTheColoursOfAStyleSheet) {
    // The sheet applies to the whole application, so it is cleared at the end; otherwise windows
    // in later tests would be dark as well.
    qApp->setStyleSheet("QWidget { background-color: #333333; color: #eeeeee; }");
    // The window is built again under the sheet, since its pictures have to pick up the colours
    // that are now in force.
    Reopen();
    const auto lightest = [](const QImage& image) {
        int most = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Faint pixels are skipped, so an almost transparent edge or background cannot
                // decide the result.
                if (pixel.alpha() > 200) {
                    most = std::max(most, pixel.lightness());
                }
            }
        }
        return most;
    };
    const std::pair<const char*, QImage> pictures[] = {
        {"title", ui().Image2->pixmap().toImage()},
        {"stand", ui().Image1->pixmap().toImage()},
        {"close", ui().BitBtn1->icon().pixmap(32).toImage()},
        {"stop", ui().bstop->icon().pixmap(32).toImage()},
    };
    for (const auto& [name, image] : pictures) {
        // Lightness runs from 0 to 255. The sheet's text colour #eeeeee has 238 and passes, while
        // black has 0 and the background #333333 has 51.
        EXPECT_GT(lightest(image), 200) << name;
    }
    Screenshot(*form, "window-dark-style-sheet");
    qApp->setStyleSheet(QString());
}

// A setting changed without recording is there at the next start.
TEST_F(RecorderWindow, RemembersEverySettingChangedWithoutRecording) {
    Choose(11025, 8, 2, false);
    ui().formato->setCurrentText("Audio FLAC");
    ui().SpinEdit1->setValue(40);
    Reopen();
    EXPECT_EQ(Shown(), "Audio FLAC 11025 8 Stereo 40");
}

TEST(RecorderWindowText, ElapsedTimeReadsMinutesAndSeconds) {
    // Minutes are written without a leading zero and seconds with two digits, so 65 of 600 seconds
    // reads "1:05 / 10:00".
    const std::tuple<int, int, const char*> cases[] = {{0, 10, "0:00 / 0:10"},
                                                       {7, 10, "0:07 / 0:10"},
                                                       {65, 600, "1:05 / 10:00"},
                                                       {600, 600, "10:00 / 10:00"}};
    for (const auto& [elapsed, planned, text] : cases) {
        EXPECT_EQ(TForm_main::ElapsedText(elapsed, planned), text);
    }
}

// Walks one music folder through several recordings, so each step depends on the files the earlier
// ones left.
TEST_F(RecorderWindow, SaveDialogProposesTheNextFreeNameAndAsksBeforeReplacing) {
    const QString music = session.Sub("Musica");
    Choose(11025, 8, 1, false);
    // Nothing is queued, so the hook cancels. Opening the dialog is already enough to create the
    // music folder and to fill in the proposal.
    ClickRecord(); // cancelled
    EXPECT_TRUE(QFileInfo(music).isDir()) << "the music folder is made when missing";
    EXPECT_EQ(proposedFolder, music);
    EXPECT_EQ(proposed, "Esempio1.wav");

    // Enter on the proposal records Esempio1.wav.
    answers = {music + "/Esempio1.wav"};
    ClickRecord();
    ASSERT_TRUE(WaitFor([&] { return Ready(); }));
    ASSERT_TRUE(QFileInfo::exists(music + "/Esempio1.wav"));
    EXPECT_TRUE(questions.isEmpty());

    // The next proposal is Esempio2.wav; Esempio1.mp3 is still free.
    ClickRecord();
    EXPECT_EQ(proposed, "Esempio2.wav");
    // Free numbers are counted for each extension: Esempio1.wav exists, yet Esempio1.mp3 is still
    // the first proposal for MP3.
    ui().formato->setCurrentIndex(0);
    ClickRecord();
    EXPECT_EQ(proposed, "Esempio1.mp3");
    ui().formato->setCurrentIndex(1);

    // Choosing the existing file asks; "No" goes back to the dialog at that file, and a cancel
    // there leaves the file alone.
    const qint64 firstSize = QFileInfo(music + "/Esempio1.wav").size();
    // Twice the length, so that a replaced file can be told from the old one by its size. At 11025
    // bytes per second the sound grows from about 110 kB to about 220 kB.
    ui().SpinEdit1->setValue(20);
    answers = {music + "/Esempio1"}; // typed without the extension
    // After this refusal the dialog opens a second time and finds no answer left, so it is
    // cancelled. The proposals checked below come from that second opening, which must point at
    // the refused file.
    replaceReplies = {false};
    ClickRecord();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], "Il file «Esempio1.wav» esiste già.\nSostituirlo?");
    EXPECT_EQ(proposedFolder, music);
    EXPECT_EQ(proposed, "Esempio1.wav");
    EXPECT_TRUE(Ready());
    // No output was started, so the refused file was not even opened for writing.
    EXPECT_FALSE(form->WaveOut1->Busy);
    EXPECT_EQ(QFileInfo(music + "/Esempio1.wav").size(), firstSize);

    // "Sì" replaces it.
    answers = {music + "/Esempio1.wav"};
    replaceReplies = {true};
    ClickRecord();
    EXPECT_EQ(questions.size(), 2);
    ASSERT_TRUE(WaitFor([&] { return Ready(); }));
    EXPECT_GT(QFileInfo(music + "/Esempio1.wav").size(), firstSize) << "20 s instead of 10 s";
    EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
}

TEST_F(RecorderWindow, SaveDialogOpensWhereTheLastFileWentWhileThatFolderExists) {
    const QString elsewhere = session.Sub("altrove");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    Choose(11025, 8, 1, false);
    answers = {elsewhere + "/prova.wav"};
    ClickRecord();
    ASSERT_TRUE(WaitFor([&] { return Ready(); }));

    // Remembered across windows (and runs: the settings file).
    form.reset();
    // This window is not shown, so Ready() would not hold for it. What follows reads only what the
    // dialog proposed.
    form = std::make_unique<TForm_main>();
    Choose(11025, 8, 1, false);
    ClickRecord();
    EXPECT_EQ(proposedFolder, elsewhere);
    EXPECT_EQ(proposed, "Esempio1.wav");

    // With the remembered folder gone, the dialog must fall back to the music folder instead of
    // opening at a path that does not exist.
    ASSERT_TRUE(QDir(elsewhere).removeRecursively());
    ClickRecord();
    EXPECT_EQ(proposedFolder, session.Sub("Musica"));
}

// Runs outside the fixture, so it saves HOME and restores it itself. The steps go down the order
// of preference: the variable, the desktop's user-dirs file, Music below the home folder, and then
// the home folder.
TEST(SaveDialog, MusicFolderComesFromTheDesktopElseHome) {
    TempFolder home;
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome != nullptr ? oldHome : "";
    setenv("HOME", home.Path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.Sub(".config").toStdString().c_str(), 1); // no user-dirs file

    setenv("XDG_MUSIC_DIR", home.Sub("Brani").toStdString().c_str(), 1);
    EXPECT_EQ(TSaveDialog::MusicFolder(), home.Sub("Brani"));
    EXPECT_TRUE(QFileInfo(home.Sub("Brani")).isDir());

    unsetenv("XDG_MUSIC_DIR");
    EXPECT_EQ(TSaveDialog::MusicFolder(), home.Sub("Music"));
    EXPECT_TRUE(QFileInfo(home.Sub("Music")).isDir());

    // The desktop's own setting, as xdg-user-dirs writes it.
    QFile userDirs(home.Sub(".config/user-dirs.dirs"));
    // The folder must exist before the file can be opened in it; && keeps that order and skips the
    // open when the folder could not be made.
    ASSERT_TRUE(QDir().mkpath(home.Sub(".config")) && userDirs.open(QIODevice::WriteOnly));
    userDirs.write("XDG_MUSIC_DIR=\"$HOME/Musica\"\n");
    userDirs.close();
    EXPECT_EQ(TSaveDialog::MusicFolder(), home.Sub("Musica"));
    // Removed so that the last case falls through to the Music folder and does not stop at the
    // desktop's setting.
    ASSERT_TRUE(userDirs.remove());

    // A file where the folder should be: the home folder.
    ASSERT_TRUE(QDir(home.Sub("Music")).removeRecursively());
    QFile blocker(home.Sub("Music"));
    // An ordinary file now holds the name "Music", so the folder can be neither used nor created.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(TSaveDialog::MusicFolder(), QString::fromStdString(home.Path().string()));

    setenv("HOME", savedHome.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
}

TEST_F(RecorderWindow, KeyboardFollowsTheWindowAndRecordsAndStops) {
    UseCaptureDevices("tone:freq=1000,speed=1");
    form.reset();
    form = std::make_unique<TForm_main>();
    form->show();
    form->activateWindow();
    // Key presses and the focus widget need an active window, so nothing is typed before the
    // window has become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    // The names met pressing Tab from `first`, once round.
    const auto tabChain = [&](QWidget* first) {
        first->setFocus();
        QStringList names{QApplication::focusWidget()->objectName()};
        do {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            names << QApplication::focusWidget()->objectName();
        } while (QApplication::focusWidget() != first && names.size() < 12);
        return names.join(", ").toStdString();
    };
    // MP3, chosen at first, records mono: its channel list is not one to stop at.
    EXPECT_EQ(tabChain(ui().formato),
              "formato, brec, sr, bps, SpinEdit1, BitBtn1, Image1, formato");
    ui().formato->setCurrentText("Audio WAV");
    EXPECT_EQ(tabChain(ui().formato),
              "formato, brec, sr, bps, can, SpinEdit1, BitBtn1, Image1, formato");

    Choose(22050, 16, 1, false);
    Answer(Scratch("keyboard.wav"));
    // Sent to the format list and not to the record button, so this shows that the shortcut works
    // wherever the focus is.
    QTest::keyClick(ui().formato, Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&] { return Recording(); }, 5000));
    // The locked settings leave the chain while recording.
    EXPECT_EQ(tabChain(ui().bstop), "bstop, BitBtn1, bpause, Image1, bstop");

    QTest::keyClick(ui().bstop, Qt::Key_Escape);
    // The file may be finished before the first look, so either the disabled stop button or the
    // ready state counts as the reaction to Esc.
    ASSERT_TRUE(WaitFor([&] { return !ui().bstop->isEnabled() || Ready(); }, 5000));
    ASSERT_TRUE(WaitFor([&] { return Ready(); }, 5000));
    // Well under the planned ten seconds, so it was Esc that ended the recording.
    EXPECT_LT(std::stod(ProbeStream(Scratch("keyboard.wav"))["duration"]), 5.0);
}

// A folder that does not exist makes the start itself fail, for an MP3 and for a WAV file.
TEST_F(RecorderWindow, AFailedStartSaysErroreAndKeepsTheRecordButton) {
    for (bool mp3 : {true, false}) {
        messages.clear();
        Choose(44100, 16, 1, mp3);
        const std::string file = "/nonexistent-folder/out" + std::string(mp3 ? ".mp3" : ".wav");
        Answer(file);
        ClickRecord();
        EXPECT_EQ(messages,
                  QStringList{"errore\n\nImpossibile scrivere «" + QString::fromStdString(file) +
                              "»: la cartella non esiste."})
            << (mp3 ? "mp3" : "wav");
        EXPECT_TRUE(Ready());
        ASSERT_TRUE(WaitFor([&] { return !form->MP3Out1->Busy && !form->WaveOut1->Busy; }));
        // Lets late events from the failed output arrive; they must not bring the window back into
        // a recording state.
        QTest::qWait(50);
        EXPECT_TRUE(Ready());
    }
}

// A file deleted while recording ends the recording as failed, naming the file.
TEST_F(RecorderWindow, AFileDeletedWhileRecordingSaysErrore) {
    UseCaptureDevices("tone:freq=1000,speed=10");
    Reopen();
    messages.clear();
    Choose(44100, 16, 2, false);
    ui().SpinEdit1->setValue(600);
    const std::string file = Scratch("deleted.wav");
    Answer(file);
    ClickRecord();
    ASSERT_TRUE(WaitFor([&] {
        std::error_code error;
        // On an error file_size returns the largest possible value, which would pass the
        // comparison, so the error has to be tested as well. It comes second because the call is
        // what sets it.
        return std::filesystem::file_size(file, error) > 100000 && !error;
    }));
    // On Linux, writes to an open file still succeed after its name is removed, so no write error
    // reports this and the recorder has to notice the missing file itself.
    std::filesystem::remove(file);
    ASSERT_TRUE(WaitFor([&] { return !messages.isEmpty() && Ready(); }));
    EXPECT_EQ(messages,
              QStringList{"errore\n\nImpossibile scrivere «" + QString::fromStdString(file) +
                          "»: il file è stato eliminato durante la registrazione."});
}

// "errore" keeps its place as the first line; the reason, with the file or device, follows.
TEST_F(RecorderWindow, ErroreSaysWhyWithTheFileOrDevice) {
    struct Case {
        const char* devices;
        bool mp3;
        std::string file;
        QString reason;
    };
    // A full disk: /dev/full refuses every write with ENOSPC.
    const std::string fullWav = Scratch("full.wav");
    const std::string fullMp3 = Scratch("full.mp3");
    for (const auto& link : {fullWav, fullMp3}) {
        // A link left by an earlier run has to go first, because create_symlink does not replace
        // an existing name.
        fs::remove(link);
        fs::create_symlink("/dev/full", link);
    }
    const Case cases[] = {
        {"tone:freq=1000,speed=0", false, fullWav,
         QString::fromStdString("Impossibile scrivere «" + fullWav +
                                "»: spazio esaurito sul disco.")},
        {"tone:freq=1000,speed=0", true, fullMp3,
         QString::fromStdString("Impossibile scrivere «" + fullMp3 +
                                "»: spazio esaurito sul disco.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + (c.mp3 ? " mp3" : " wav"));
        UseCaptureDevices(c.devices);
        form.reset();
        // A new window for each row, built after its devices were set.
        form = std::make_unique<TForm_main>();
        form->show();
        messages.clear();
        Choose(44100, 16, 1, c.mp3);
        Answer(c.file);
        ClickRecord();
        ASSERT_TRUE(WaitFor([&] { return !messages.isEmpty() && Ready(); }));
        EXPECT_EQ(messages, QStringList{"errore\n\n" + c.reason});
    }
    // A device that stops delivering is named as the input menu names it, whatever the format.
    UseCaptureDevices("dead");
    for (const TFormat* format : ListedFormats()) {
        SCOPED_TRACE(format->ListItem);
        Reopen();
        messages.clear();
        ui().formato->setCurrentText(format->ListItem);
        Answer(Scratch(std::string("dead") + format->Extension));
        ClickRecord();
        ASSERT_TRUE(WaitFor([&] { return !messages.isEmpty() && Ready(); }));
        EXPECT_EQ(messages, QStringList{"errore\n\nImpossibile registrare da «Predefinito di "
                                        "sistema (dead)»: il dispositivo audio non è più "
                                        "disponibile."});
    }
}

// Runs `action` while a timer waits for the modal dialog of type T it opens, hands the dialog to
// `look` and closes it.
template <typename T>
void WithModalDialog(const std::function<void()>& action, const std::function<void(T&)>& look) {
    // The action blocks inside the dialog's own event loop, and the timer keeps firing there; that
    // is how the dialog is reached before the action returns.
    bool seen = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // `seen` is set before `look` runs, because `look` may process events itself and let the
        // timer fire again. Without it the same dialog would be handed over twice.
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget()); dialog && !seen) {
            seen = true;
            look(*dialog);
            // Closing the dialog ends its event loop and lets the action return. Failed assertions
            // inside `look` leave just that function, so this line is still reached.
            dialog->reject();
        }
    });
    poll.start();
    action();
    // Fails when the action returned without opening a dialog of the wanted type.
    EXPECT_TRUE(seen);
}

// Every format's failure goes the same way: the error icon, the settings released.
TEST_F(RecorderWindow, AFailureShowsTheErrorIconInEveryFormat) {
    // Without the hook the window shows a real message box, which is needed to look at its icon.
    SetShowMessageHook(nullptr);
    for (const TFormat* format : ListedFormats()) {
        SCOPED_TRACE(format->ListItem);
        ui().formato->setCurrentText(format->ListItem);
        Answer(std::string("/nonexistent-folder/out") + format->Extension);
        WithModalDialog<QMessageBox>([&] { ClickRecord(); },
                                     [](QMessageBox& box) {
                                         EXPECT_EQ(box.icon(), QMessageBox::Critical);
                                         EXPECT_TRUE(box.text().startsWith("errore"));
                                     });
        ASSERT_TRUE(WaitFor([&] { return Ready(); }));
        EXPECT_EQ(SettingsEnabled(), true);
    }
}

// Closing while recording asks, and the question's default keeps the recording going.
TEST_F(RecorderWindow, TheCloseQuestionDefaultsToKeepingTheRecording) {
    UseCaptureDevices("tone:freq=1000,speed=1");
    Reopen();
    SetShowMessageHook(nullptr);
    // Long enough that the recording cannot end by itself while the question is open.
    ui().SpinEdit1->setValue(600);
    Answer(Scratch("asked.wav"));
    ClickRecord();
    ASSERT_TRUE(Recording());
    // Rejecting the box counts as not confirming, so the window must stay open and the recording
    // must go on.
    WithModalDialog<QMessageBox>([&] { ui().BitBtn1->click(); },
                                 [](QMessageBox& box) {
                                     EXPECT_EQ(box.text(), TForm_main::CloseQuestion);
                                     EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::No));
                                     Screenshot(box, "close-question");
                                 });
    EXPECT_TRUE(Recording());
    EXPECT_TRUE(form->isVisible());
    // The recording is stopped and finished before the fixture destroys the window.
    ui().bstop->click();
    ASSERT_TRUE(WaitFor([&] { return Ready(); }));
}

// A failed recording leaves no file it made without sound; a file that was there before, or
// that holds sound, stays. The same in every format.
TEST_F(RecorderWindow, AFailedRecordingRemovesTheSoundlessFileItMade) {
    struct Case {
        const char* name;
        const char* devices;
        rlim_t fileLimit; // bytes a file may grow to
        bool existed;
        bool kept;
    };
    // Soundless files must go unless they were there before, and a file with some sound stays. At
    // 88200 bytes per second a WAV file meets the 100000 byte limit after a little more than a
    // second.
    const Case cases[] = {
        {"full at once", "tone:freq=1000,speed=0", 0, false, false},
        {"full at once, replacing", "tone:freq=1000,speed=0", 0, true, true},
        {"device gives nothing", "dead", RLIM_INFINITY, false, false},
        {"full after a second", "tone:freq=1000,speed=0", 100000, false, true},
    };
    // A write past the file size limit raises SIGXFSZ, which ends the process by default. When it
    // is ignored the write fails with EFBIG instead, and the recorder can report it.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto formats = ListedFormats();
    // One counter covers each pairing of case and format. With four formats, i = 6 gives case 6 /
    // 4 = 1 and format 6 % 4 = 2, that is, FLAC replacing an existing file.
    for (std::size_t i = 0; i < std::size(cases) * formats.size(); ++i) {
        const Case& c = cases[i / formats.size()];
        const TFormat* format = formats[i % formats.size()];
        SCOPED_TRACE(std::string(c.name) + " " + format->ListItem);
        UseCaptureDevices(c.devices);
        Reopen();
        messages.clear();
        const QString file = session.Sub(std::string(c.name) + format->Extension);
        if (c.existed) {
            // Creates an empty file. It has no sound either, but it was there before the recording
            // and so has to stay.
            QFile before(file);
            ASSERT_TRUE(before.open(QIODevice::WriteOnly));
        }
        Choose(44100, 16, 1, false);
        ui().formato->setCurrentText(format->ListItem);
        answers = {file};
        rlimit small = limit;
        // Only the soft limit is lowered. The hard limit is left alone, so the process may raise
        // the soft one again afterwards.
        small.rlim_cur = c.fileLimit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        ClickRecord();
        // The outcome is kept and checked after the limit is restored. An ASSERT placed here would
        // leave the test at once, with the limit still in force for the whole process.
        const bool ended = WaitFor([&] { return !messages.isEmpty() && Ready(); });
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ASSERT_TRUE(ended);
        EXPECT_EQ(QFileInfo::exists(file), c.kept) << messages.join("\n").toStdString();
    }
    std::signal(SIGXFSZ, oldHandler);
}

TEST_F(RecorderWindow, SaveDialogShowsItsColumnsWhole) {
    // Without the hook the click opens the real file dialog, whose columns are measured here.
    TSaveDialog::SetChooseHook(nullptr);
    const QString music = session.Sub("Musica");
    ASSERT_TRUE(QDir().mkpath(music));
    // A long name makes the first column compete with the others for room.
    QFile take(music + "/una registrazione piuttosto lunga del concerto di ieri sera.mp3");
    ASSERT_TRUE(take.open(QIODevice::WriteOnly));
    take.write(QByteArray(751616, '\0'));
    take.close();
    WithModalDialog<QFileDialog>(
        [&] { ClickRecord(); },
        [&](QFileDialog& dialog) {
            auto* view = dialog.findChild<QTreeView*>();
            ASSERT_NE(view, nullptr);
            // The file list is filled in the background, so the row may not be there when the
            // dialog appears.
            ASSERT_TRUE(WaitFor([&] { return view->model()->rowCount(view->rootIndex()) > 0; }));
            QTest::qWait(100);
            const QHeaderView* header = view->header();
            const QFontMetrics metrics(view->font());
            const QModelIndex row = view->model()->index(0, 0, view->rootIndex());
            // Size, kind, date: the header's word and the row's text fit.
            for (int column = 1; column < 4; ++column) {
                // Column 0, the name, is left out: the columns after it have to fit whole.
                const QString text = row.siblingAtColumn(column).data().toString();
                SCOPED_TRACE(text.toStdString());
                EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column));
                EXPECT_GT(header->sectionSize(column), metrics.horizontalAdvance(text));
            }
        });
}

// The causes the window translates, and the pipeline's own message for any other.
TEST(ErrorText, TranslatesTheCommonCauses) {
    const std::string file = "/home/anna/Esempio1.wav";
    const std::pair<TFailureInfo, QString> cases[] = {
        {{TFailureCause::NoSpace, file},
         "errore\n\nImpossibile scrivere «/home/anna/Esempio1.wav»: spazio esaurito sul disco."},
        {{TFailureCause::NoPermission, file},
         "errore\n\nImpossibile scrivere «/home/anna/Esempio1.wav»: permesso negato."},
        {{TFailureCause::ReadOnly, file},
         "errore\n\nImpossibile scrivere «/home/anna/Esempio1.wav»: file system di sola "
         "lettura."},
        {{TFailureCause::NoFolder, file},
         "errore\n\nImpossibile scrivere «/home/anna/Esempio1.wav»: la cartella non esiste."},
        {{TFailureCause::FileTooLarge, file},
         "errore\n\nImpossibile scrivere «/home/anna/Esempio1.wav»: il file ha raggiunto la "
         "dimensione massima consentita."},
        {{TFailureCause::FileDeleted, file},
         "errore\n\nImpossibile scrivere «/home/anna/Esempio1.wav»: il file è stato eliminato "
         "durante la registrazione."},
        {{TFailureCause::ReaderGone, file},
         "errore\n\nImpossibile scrivere «/home/anna/Esempio1.wav»: il programma che leggeva ha "
         "chiuso la pipe."},
        {{TFailureCause::DeviceLost, "default"},
         "errore\n\nImpossibile registrare da «default»: il dispositivo audio non è più "
         "disponibile."},
        {{TFailureCause::Other, file}, "errore\n\nLAME init failed"},
    };
    // The same message is passed each time. A known cause replaces it with a sentence, and it
    // shows up only for Other.
    for (const auto& [info, text] : cases) {
        EXPECT_EQ(FailureText("LAME init failed", info), text);
    }
    // With neither a message nor a cause there is just the first line, without the blank line that
    // normally follows it.
    EXPECT_EQ(FailureText("", {}), "errore");
    // From the system's error numbers.
    EXPECT_EQ(SystemFailure(ENOSPC, file).Cause, TFailureCause::NoSpace);
    // A used-up quota is reported like a full disk.
    EXPECT_EQ(SystemFailure(EDQUOT, file).Cause, TFailureCause::NoSpace);
    EXPECT_EQ(SystemFailure(EACCES, file).Cause, TFailureCause::NoPermission);
    EXPECT_EQ(SystemFailure(EROFS, file).Cause, TFailureCause::ReadOnly);
    // Opening a file to create it gives ENOENT when a folder on its path is missing, hence the
    // message about the folder.
    EXPECT_EQ(SystemFailure(ENOENT, file).Cause, TFailureCause::NoFolder);
    EXPECT_EQ(SystemFailure(EFBIG, file).Cause, TFailureCause::FileTooLarge);
    EXPECT_EQ(SystemFailure(EPIPE, file).Cause, TFailureCause::ReaderGone);
    EXPECT_EQ(SystemFailure(EIO, file).Cause, TFailureCause::Other);
}

TEST_F(RecorderWindow, CancellingTheDialogChangesNothing) {
    ClickRecord();
    EXPECT_TRUE(Ready());
    EXPECT_FALSE(form->MP3Out1->Busy);
    EXPECT_EQ(form->AudioIn1->InSampleRate(), 44100);
    // The source's own start value is 180 while the window shows 10, so 180 here means nothing was
    // copied from the controls.
    EXPECT_EQ(form->AudioIn1->RecTime(), 180) << "settings are copied only after a choice";
}

TEST_F(RecorderWindow, SpinEditBringsTypedValuesIntoRange) {
    // Typed text and the value expected from it: 700 is brought down to 600, 5 up to 10, and text
    // that is no number gives the lowest value.
    const std::pair<const char*, int> cases[] = {
        {"700", 600}, {"5", 10}, {"abc", 10}, {"", 10}, {"250", 250}};
    for (const auto& [typed, expected] : cases) {
        // Puts the text into the inner line edit, past the filtering of typed keys; interpretText
        // then turns it into a value as leaving the field would.
        ui().SpinEdit1->findChild<QLineEdit*>()->setText(typed);
        ui().SpinEdit1->interpretText();
        EXPECT_EQ(ui().SpinEdit1->value(), expected) << typed;
    }
}

// Creates the recorder window in the main block, as the program does; answers the exit status,
// the error box's caption and text, and what went to stderr.
struct TStartResult {
    int status = 0;
    bool shown = false;
    // Holds the caption and then the message, and stays empty if no box was asked for.
    std::vector<std::string> box;
    std::string stderrText;
};
TStartResult StartRecorderWindow() {
    TStartResult result;
    TGuiApplication::SetErrorBoxPresenter(
        [&](const std::string& caption, const std::string& message) {
            result.box = {caption, message};
        });
    ::testing::internal::CaptureStderr();
    // `shown` becomes true only after the constructor has finished, so a start that fails inside
    // it leaves the flag false and shows in the status.
    result.status = RunMainBlock([&] {
        TForm_main form;
        result.shown = true;
        return 0;
    });
    result.stderrText = ::testing::internal::GetCapturedStderr();
    // The presenter refers to the local result, so it is removed before this function returns.
    TGuiApplication::SetErrorBoxPresenter(nullptr);
    return result;
}

TEST(MainBlock, StartUpErrorsSayWhatToDoAndFail) {
    struct Case {
        const char* devices;
        const char* lameLibrary;
        const char* message;
    };
    const Case cases[] = {
        // No virtual device, and no sound server for ALSA's default device to reach.
        {"", nullptr,
         "Channel 0 is not available\n(provato il dispositivo 0, l'ingresso predefinito del "
         "sistema: nessun dispositivo di acquisizione trovato)"},
        {"tone", "libmp3lame-missing.so.0",
         "lame_enc.dll library could not be loaded.\n(libmp3lame-missing.so.0: installare il "
         "pacchetto libmp3lame0)"},
    };
    // Points at a socket that does not exist, so a sound server on the test machine cannot supply
    // a device in the first case.
    setenv("PULSE_SERVER", "unix:/nonexistent", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        UseCaptureDevices(c.devices);
        if (c.lameLibrary != nullptr) {
            // Names a library that cannot be loaded. The first case leaves the variable unset, and
            // the second has a working tone device, so each start has one thing missing.
            setenv("ZS_LAME_LIBRARY", c.lameLibrary, 1);
        }
        const TStartResult result = StartRecorderWindow();
        unsetenv("ZS_LAME_LIBRARY");
        EXPECT_NE(result.status, 0);
        EXPECT_FALSE(result.shown);
        EXPECT_EQ(result.box,
                  (std::vector<std::string>{"Registratore audio mp3 e wav", c.message}));
        EXPECT_NE(result.stderrText.find(c.message), std::string::npos) << result.stderrText;
    }
    unsetenv("PULSE_SERVER");
}

// QT_QPA_PLATFORM, XDG_SESSION_TYPE, WAYLAND_DISPLAY, DISPLAY, -platform value (null: none).
TDesktopSession Session(const char* qt, const char* type, const char* wayland, const char* x11,
                        const char* argument = nullptr) {
    // The first four arguments must not be null, since they are assigned to strings; an unset
    // variable is passed as "". For the option a separate flag tells a missing one from one with
    // an empty value.
    TDesktopSession session;
    session.QtPlatform = qt;
    session.SessionType = type;
    session.WaylandDisplay = wayland;
    session.X11Display = x11;
    session.PlatformArgument = argument != nullptr;
    session.PlatformValue = argument != nullptr ? argument : "";
    return session;
}

std::string Described(const TDesktopSession& s) {
    return "QT_QPA_PLATFORM=" + s.QtPlatform + " XDG_SESSION_TYPE=" + s.SessionType +
           " WAYLAND_DISPLAY=" + s.WaylandDisplay + " DISPLAY=" + s.X11Display +
           (s.PlatformArgument ? " -platform " + s.PlatformValue : "");
}

TEST(StartUp, ChoosesX11UnderWaylandOnlyWhenTheUserHasNotChosen) {
    // An empty result leaves the choice to Qt. "xcb;wayland" needs an X11 display, a sign of
    // Wayland in either the session type or the display, and no platform given by variable or
    // option.
    const std::pair<TDesktopSession, const char*> cases[] = {
        {Session("", "wayland", "wayland-0", ":0"), "xcb;wayland"},
        {Session("", "", "wayland-0", ":0"), "xcb;wayland"},
        {Session("", "wayland", "", ":1"), "xcb;wayland"},
        {Session("", "wayland", "wayland-0", ""), ""}, // no XWayland
        {Session("wayland", "wayland", "wayland-0", ":0"), ""},
        {Session("", "wayland", "wayland-0", ":0", "xcb"), ""},
        {Session("", "x11", "", ":0"), ""},
        {Session("", "tty", "", ""), ""},
    };
    for (const auto& [session, platform] : cases) {
        EXPECT_EQ(ChooseQtPlatform(session), platform) << Described(session);
    }

    // The argument vector takes char*, so the words are writable arrays and not literals.
    char program[] = "zeltosonaro", option[] = "-platform", value[] = "xcb";
    char* argv[] = {program, option, value, nullptr};
    EXPECT_EQ(TDesktopSession::FromProcess(3, argv).PlatformValue, "xcb");
    EXPECT_TRUE(TDesktopSession::FromProcess(3, argv).PlatformArgument);
    // With a count of 1 the option after it must be ignored, although the array still holds it.
    EXPECT_FALSE(TDesktopSession::FromProcess(1, argv).PlatformArgument);
}

// Whether Qt can open a platform it will try, decided before the application object exists.
TEST(StartUp, AMissingPlatformPluginIsOneLineThatSaysWhatToDo) {
    const std::vector<std::string> withWayland{"offscreen", "wayland", "xcb"};
    const std::vector<std::string> withoutWayland{"offscreen", "xcb"};
    const std::string installWayland =
        "zeltosonaro: manca il plugin di piattaforma Qt «wayland»: installare il pacchetto "
        "qt6-wayland, oppure avviare con QT_QPA_PLATFORM=xcb per usare XWayland";
    struct Case {
        TDesktopSession session;
        // A reference, so the lists above have to outlive the table of cases.
        const std::vector<std::string>& available;
        std::string text;
    };
    // An empty text means the program may start. In "wayland:nodecorations" the part after the
    // colon is options for the plugin, so the name looked for is still "wayland".
    const Case cases[] = {
        {Session("", "x11", "", ":0"), withoutWayland, ""},
        // XWayland there: X11 first, whether the Wayland plugin is installed or not.
        {Session("", "wayland", "wayland-0", ":0"), withoutWayland, ""},
        {Session("wayland", "wayland", "wayland-0", ":0"), withWayland, ""},
        {Session("wayland", "wayland", "wayland-0", ":0"), withoutWayland, installWayland},
        {Session("", "wayland", "wayland-0", ":0", "wayland:nodecorations"), withoutWayland,
         installWayland},
        // No XWayland: Qt tries Wayland, then X11, which has no display.
        {Session("", "wayland", "wayland-0", ""), withoutWayland, installWayland},
        {Session("", "wayland", "wayland-0", ""), withWayland, ""},
        {Session("", "tty", "", ""), withWayland,
         "zeltosonaro: nessun display X11 a cui collegarsi (DISPLAY non è impostata): avviare il "
         "programma dalla sessione grafica"},
        {Session("vnc", "x11", "", ":0"), withWayland,
         "zeltosonaro: manca il plugin di piattaforma Qt «vnc»: indicare con QT_QPA_PLATFORM una "
         "delle piattaforme installate (offscreen, wayland, xcb)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckPlatforms(c.session, c.available).Reason(), c.text) << Described(c.session);
    }
    // This machine's plugins, as Qt finds them.
    const std::vector<std::string> installed = AvailableQtPlatforms(TDesktopSession());
    EXPECT_NE(std::find(installed.begin(), installed.end(), "offscreen"), installed.end());
}

// A plugin file named for the platform answers at once (this one is no plugin at all, so reading
// its metadata would find nothing); without one, every plugin is read and the line names what is
// missing.
TEST(StartUp, APluginNamedForThePlatformSparesReadingEveryPlugin) {
    const QString folder = QDir(qEnvironmentVariable("ZS_TEST_TMP")).filePath("named-platform");
    QDir().mkpath(folder);
    // Plugin files are named "libq", the platform and ".so", so this one answers for the platform
    // "zsnamed".
    QFile named(folder + "/libqzsnamed.so");
    ASSERT_TRUE(named.open(QIODevice::WriteOnly));
    named.write("not a plugin");
    named.close();
    TDesktopSession session = Session("zsnamed", "x11", "", ":0");
    session.PluginFolder = folder.toStdString();
    EXPECT_EQ(CheckQtPlatform(session).Reason(), "");
    // The same folder has no file with this name, so the check goes on to the plugins' metadata,
    // finds no match there either and names the platform it was asked for.
    session.QtPlatform = "zsother";
    EXPECT_NE(CheckQtPlatform(session).Reason().find("«zsother»"), std::string::npos)
        << CheckQtPlatform(session).Reason();
}

TEST(StartUp, TheProgramEndsWithOneLineWhenNoPlatformCanBeLoaded) {
    // Standard error is joined to the output and the shell then prints the exit status, so a good
    // run gives two lines: the message and "1".
    const std::string command = "QT_QPA_PLATFORM=nosuchplatform '" ZS_PROGRAM "' 2>&1; echo $?";
    std::string output;
    RunTool({"sh", "-c", command}, &output);
    const auto lines = QString::fromStdString(output).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << output;
    // Compared up to the opening bracket, because the list after it depends on the plugins
    // installed.
    EXPECT_TRUE(lines[0].startsWith(
        "zeltosonaro: manca il plugin di piattaforma Qt «nosuchplatform»: indicare con "
        "QT_QPA_PLATFORM una delle piattaforme installate ("))
        << output;
    EXPECT_EQ(lines[1], "1");
}

// libcurl and libpulse, with the dozen libraries each brings, are loaded by the update check and
// the device list, rather than before the program's first line runs.
TEST(StartUp, TheProgramStartsWithoutTheNetworkAndSoundServerLibraries) {
    std::string dynamicSection;
    ASSERT_EQ(RunTool({"readelf", "--dynamic", ZS_PROGRAM}, &dynamicSection), 0);
    // Shows that readelf really listed the program's libraries; without it, an empty output would
    // pass the checks for missing names below.
    EXPECT_NE(dynamicSection.find("libQt6Widgets"), std::string::npos) << dynamicSection;
    for (const char* loadedLater : {"libcurl", "libpulse"}) {
        EXPECT_EQ(dynamicSection.find(loadedLater), std::string::npos) << loadedLater;
    }
}

TEST(StartUp, QtDialogsAndButtonsReadItalian) {
    // The translations go into the running application object, so it must exist already. The texts
    // below come from Qt itself, and "&" marks the shortcut letter of a button.
    ASSERT_TRUE(InstallQtTranslations(*QCoreApplication::instance()));
    QMessageBox box(QMessageBox::Question, "Salva file", "?", QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), "&Sì");
    EXPECT_EQ(box.button(QMessageBox::No)->text(), "&No");
    EXPECT_EQ(QFileDialog::tr("Look in:"), "Cerca in:");
    EXPECT_EQ(QFileDialog::tr("&Save"), "&Salva");
}

} // namespace
