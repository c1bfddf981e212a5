#include "AuLame.h"
#include "AuSoundCard.h"
#include "AuWave.h"
#include "ErrorText.h"
#include "FixedFileInfo.h"
#include "GuiApplication.h"
#include "Main.h"
#include "MessageBox.h"
#include "SaveDialog.h"
#include "frm_FileVersion.h"
#include "ui_Main.h"
#include "ui_frm_FileVersion.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Scratch(const std::string& name) {
    const char* dir = std::getenv("ZS_TEST_TMP");
    return (fs::path(dir ? dir : "/tmp") / name).string();
}

// Runs a command and answers what it printed on its standard output.
std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
            text.append(buffer.data(), n);
        }
        ::pclose(pipe);
    }
    return text;
}

// The stream's fields as ffprobe reads them: key=value lines.
std::map<std::string, std::string> Probe(const std::string& file) {
    std::map<std::string, std::string> fields;
    const std::string text =
        Output("ffprobe -v error -show_entries "
               "stream=codec_name,sample_rate,channels,bits_per_sample,duration -of "
               "default=nw=1 '" +
               file + "'");
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        if (const size_t eq = line.find('='); eq != std::string::npos) {
            fields[line.substr(0, eq)] = line.substr(eq + 1);
        }
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return fields;
}

template <typename Pred> bool WaitFor(Pred done, int limitMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void UseCaptureDevices(const char* devices) {
    setenv("ZS_VIRTUAL_CAPTURE", devices, 1);
    RefreshInputDevices();
}

// The recorder window with the version window, the save dialog answering `file` (or cancelled
// when empty) and message boxes collected instead of shown.
class RecorderWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        UseCaptureDevices("tone:freq=1000,speed=0");
        TSaveDialog::SetExecuteHook([this](TSaveDialog& dialog) {
            proposed = dialog.FileName;
            filter = dialog.Filter;
            defaultExt = dialog.DefaultExt;
            if (answer.empty()) {
                return false;
            }
            dialog.FileName = QString::fromStdString(answer);
            return true;
        });
        SetShowMessageHook([this](const QString& text) { messages << text; });
        form = std::make_unique<TForm_main>();
        versionForm = std::make_unique<TForm_FileVersion>(form.get());
        form->show();
    }
    void TearDown() override {
        versionForm.reset();
        form.reset();
        TSaveDialog::SetExecuteHook(nullptr);
        SetShowMessageHook(nullptr);
    }

    Ui::TForm_main& ui() { return form->ui(); }
    bool Recording() { return ui().bstop->isVisible() && !ui().brec->isVisible(); }
    bool Ready() { return ui().brec->isVisible() && !ui().bstop->isVisible(); }

    void Choose(int rate, int bits, int channels, bool mp3) {
        ui().sr->setCurrentText(QString::number(rate));
        ui().bps->setCurrentText(QString::number(bits));
        ui().can->setCurrentText(channels == 1 ? "Mono" : "Stereo");
        ui().formato->setCurrentIndex(mp3 ? 0 : 1);
    }
    void ClickRecord() { QTest::mouseClick(ui().brec, Qt::LeftButton); }

    std::unique_ptr<TForm_main> form;
    std::unique_ptr<TForm_FileVersion> versionForm;
    std::string answer;
    QString proposed, filter, defaultExt;
    QStringList messages;
};

TEST_F(RecorderWindow, StartsWithTheDescribedControls) {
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
    EXPECT_EQ(ui().brec->toolTip(), "Avvia la registrazione");
    EXPECT_EQ(ui().bstop->toolTip(), "Ferma la registrazione");
    EXPECT_EQ(ui().BitBtn1->toolTip(), "Chiude Zelto Sonaro");
    EXPECT_EQ(ui().GroupBox1->title(), "Impostazioni  fonte audio");
    EXPECT_EQ(ui().Label2->text(), "Qualità (Hz)");
    for (const QLabel* picture : {ui().Image1, ui().Image2}) {
        EXPECT_FALSE(picture->pixmap().isNull()) << picture->objectName().toStdString();
    }
    for (const QAbstractButton* button :
         {static_cast<QAbstractButton*>(ui().brec), static_cast<QAbstractButton*>(ui().bstop),
          static_cast<QAbstractButton*>(ui().BitBtn1)}) {
        EXPECT_FALSE(button->icon().isNull()) << button->objectName().toStdString();
    }

    struct Place {
        QWidget* control;
        QRect rect;
    };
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

    EXPECT_EQ(form->AudioIn1->BaseChannel(), 0);
    EXPECT_EQ(form->WaveOut1->FileName(), "mozart.wav");
    EXPECT_EQ(form->MP3Out1->FileName(), "demo.mp3");
    EXPECT_EQ(form->MP3Out1->Input(), form->AudioIn1);
}

TEST_F(RecorderWindow, CaptionCarriesTheProgramVersion) {
    const std::string version = FileVersionText(ProgramFileName());
    EXPECT_EQ(version, ZS_PROJECT_VERSION_TEXT);
    EXPECT_EQ(form->windowTitle().toStdString(), "Zelto Sonaro - " + version);
    EXPECT_EQ(versionForm->ui().lblfileversion->text().toStdString(), version);
    EXPECT_FALSE(versionForm->isVisible());

    // A name below the program's folder, and one that is not there.
    versionForm->ui().Edit1->setText("zeltopontis.exe");
    versionForm->Button2Click();
    EXPECT_EQ(versionForm->ui().lblfileversion->text(), "0.0.0.0");
    versionForm->ui().Edit1->setText(
        QString::fromStdString(fs::path(ProgramFileName()).filename().string()));
    versionForm->Button2Click();
    EXPECT_EQ(versionForm->ui().lblfileversion->text().toStdString(), version);
    EXPECT_EQ(form->windowTitle().toStdString(), "Zelto Sonaro - " + version);
}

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
        answer = Scratch("recording" + std::to_string(++n) + (c.mp3 ? ".mp3" : ".wav"));
        ClickRecord();
        EXPECT_EQ(proposed, c.mp3 ? "Esempio1.mp3" : "Esempio1.wav");
        EXPECT_EQ(filter, c.mp3 ? "Audio Mp3|*.mp3" : "Audio Wav|*.wav");
        ASSERT_TRUE(WaitFor([&] { return Ready(); }));
        EXPECT_EQ(ui().ProgressBar1->value(), 100);
        EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();

        auto fields = Probe(answer);
        EXPECT_EQ(fields["codec_name"], c.codec);
        EXPECT_EQ(fields["channels"], c.mp3 ? "1" : std::to_string(c.channels)) << "MP3 is mono";
        // The sound card hands out whole 16384-byte buffers, so the last one may run past the
        // planned length; MP3 adds the encoder's delay and padding.
        const double buffer = 16384.0 / (c.rate * c.channels * c.bits / 8);
        const double duration = std::stod(fields["duration"]);
        EXPECT_GE(duration, c.mp3 ? 9.95 : 10.0);
        EXPECT_LE(duration, 10.0 + buffer + (c.mp3 ? 0.1 : 0.0));
        if (!c.mp3) {
            EXPECT_EQ(fields["sample_rate"], std::to_string(c.rate));
        }
    }
}

TEST_F(RecorderWindow, StopEndsTheRecordingAndBringsBackTheRecordButton) {
    UseCaptureDevices("tone:freq=1000,speed=1");
    form.reset();
    form = std::make_unique<TForm_main>();
    form->show();
    Choose(22050, 16, 1, false);
    answer = Scratch("stopped.wav");
    ClickRecord();
    EXPECT_TRUE(Recording());
    ASSERT_TRUE(WaitFor([&] { return ui().ProgressBar1->value() >= 3; }));
    QTest::mouseClick(ui().bstop, Qt::LeftButton);
    EXPECT_EQ(ui().ProgressBar1->value(), 0) << "the bar goes back at once";
    ASSERT_TRUE(WaitFor([&] { return Ready(); }, 5000));
    const double seconds = std::stod(Probe(answer)["duration"]);
    EXPECT_GT(seconds, 0.2);
    EXPECT_LT(seconds, 5.0);

    // A second recording with other settings starts normally.
    UseCaptureDevices("tone:freq=1000,speed=0");
    form.reset();
    form = std::make_unique<TForm_main>();
    form->show();
    Choose(11025, 8, 2, false);
    answer = Scratch("second.wav");
    ClickRecord();
    ASSERT_TRUE(WaitFor([&] { return Ready(); }));
    auto fields = Probe(answer);
    EXPECT_EQ(fields["sample_rate"], "11025");
    EXPECT_EQ(fields["channels"], "2");
}

TEST_F(RecorderWindow, AFailedStartSaysErroreAndKeepsTheRecordButton) {
    for (bool mp3 : {true, false}) {
        messages.clear();
        Choose(44100, 16, 1, mp3);
        answer = "/nonexistent-folder/out" + std::string(mp3 ? ".mp3" : ".wav");
        ClickRecord();
        EXPECT_EQ(messages,
                  QStringList{"errore\n\nImpossibile scrivere «" + QString::fromStdString(answer) +
                              "»: la cartella non esiste."})
            << (mp3 ? "mp3" : "wav");
        EXPECT_TRUE(Ready());
        ASSERT_TRUE(WaitFor([&] { return !form->MP3Out1->Busy && !form->WaveOut1->Busy; }));
        QTest::qWait(50);
        EXPECT_TRUE(Ready());
    }
}

// "errore" keeps its place as the first line; the reason, with the file or device, follows.
TEST_F(RecorderWindow, ErroreSaysWhyWithTheFileOrDevice) {
    struct Case {
        const char* devices;
        bool mp3;
        std::string file;
        QString reason;
    };
    const Case cases[] = {
        // A full disk: /dev/full refuses every write with ENOSPC.
        {"tone:freq=1000,speed=0", false, "/dev/full",
         "Impossibile scrivere «/dev/full»: spazio esaurito sul disco."},
        {"tone:freq=1000,speed=0", true, "/dev/full",
         "Impossibile scrivere «/dev/full»: spazio esaurito sul disco."},
        // A device that stops delivering.
        {"dead", false, Scratch("dead.wav"),
         "Impossibile registrare da «dead»: il dispositivo audio non è più disponibile."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + (c.mp3 ? " mp3" : " wav"));
        UseCaptureDevices(c.devices);
        form.reset();
        form = std::make_unique<TForm_main>();
        form->show();
        messages.clear();
        Choose(44100, 16, 1, c.mp3);
        answer = c.file;
        ClickRecord();
        ASSERT_TRUE(WaitFor([&] { return !messages.isEmpty() && Ready(); }));
        EXPECT_EQ(messages, QStringList{"errore\n\n" + c.reason});
    }
}

// The causes the window translates, and the pipeline's own message for any other.
TEST(ErrorText, TranslatesTheCommonCauses) {
    const std::string file = "/home/anna/Esempio1.wav";
    const std::pair<TFailureInfo, QString> cases[] = {
        {{TFailureCause::NoSpace, file},
         "errore\n\nImpossibile scrivere «/home/anna/Esempio1.wav»: spazio esaurito sul disco."},
        {{TFailureCause::NoPermission, file},
         "errore\n\nImpossibile scrivere «/home/anna/Esempio1.wav»: permesso negato."},
        {{TFailureCause::NoFolder, file},
         "errore\n\nImpossibile scrivere «/home/anna/Esempio1.wav»: la cartella non esiste."},
        {{TFailureCause::FileTooLarge, file},
         "errore\n\nImpossibile scrivere «/home/anna/Esempio1.wav»: il file ha raggiunto la "
         "dimensione massima consentita."},
        {{TFailureCause::DeviceLost, "default"},
         "errore\n\nImpossibile registrare da «default»: il dispositivo audio non è più "
         "disponibile."},
        {{TFailureCause::Other, file}, "errore\n\nLAME init failed"},
    };
    for (const auto& [info, text] : cases) {
        EXPECT_EQ(FailureText("LAME init failed", info), text);
    }
    EXPECT_EQ(FailureText("", {}), "errore");
    // From the system's error numbers.
    EXPECT_EQ(SystemFailure(ENOSPC, file).Cause, TFailureCause::NoSpace);
    EXPECT_EQ(SystemFailure(EDQUOT, file).Cause, TFailureCause::NoSpace);
    EXPECT_EQ(SystemFailure(EACCES, file).Cause, TFailureCause::NoPermission);
    EXPECT_EQ(SystemFailure(EROFS, file).Cause, TFailureCause::NoPermission);
    EXPECT_EQ(SystemFailure(ENOENT, file).Cause, TFailureCause::NoFolder);
    EXPECT_EQ(SystemFailure(EFBIG, file).Cause, TFailureCause::FileTooLarge);
    EXPECT_EQ(SystemFailure(EIO, file).Cause, TFailureCause::Other);
}

TEST_F(RecorderWindow, CancellingTheDialogChangesNothing) {
    answer.clear();
    ClickRecord();
    EXPECT_TRUE(Ready());
    EXPECT_FALSE(form->MP3Out1->Busy);
    EXPECT_EQ(form->AudioIn1->InSampleRate(), 44100);
    EXPECT_EQ(form->AudioIn1->RecTime(), 180) << "settings are copied only after a choice";
}

TEST_F(RecorderWindow, SpinEditBringsTypedValuesIntoRange) {
    const std::pair<const char*, int> cases[] = {
        {"700", 600}, {"5", 10}, {"abc", 10}, {"", 10}, {"250", 250}};
    for (const auto& [typed, expected] : cases) {
        ui().SpinEdit1->findChild<QLineEdit*>()->setText(typed);
        ui().SpinEdit1->interpretText();
        EXPECT_EQ(ui().SpinEdit1->value(), expected) << typed;
    }
}

TEST(MainBlock, WithoutACaptureDeviceReportsTheChannelAndFails) {
    // No virtual device, and no sound server for ALSA's default device to reach.
    setenv("PULSE_SERVER", "unix:/nonexistent", 1);
    UseCaptureDevices("");
    std::vector<std::string> reported;
    TGuiApplication::SetErrorBoxPresenter(
        [&](const std::string& caption, const std::string& message) {
            reported = {caption, message};
        });
    bool shown = false;
    const int status = RunMainBlock([&] {
        TForm_main form;
        shown = true;
        return 0;
    });
    TGuiApplication::SetErrorBoxPresenter(nullptr);
    unsetenv("PULSE_SERVER");
    EXPECT_NE(status, 0);
    EXPECT_FALSE(shown);
    EXPECT_EQ(reported, (std::vector<std::string>{"Registratore audio mp3 e wav",
                                                  "Channel 0 is not available"}));
}

} // namespace
