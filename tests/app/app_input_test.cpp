// The input menu and the level meter on the microphone picture: choosing a device, keeping the
// choice across runs, the meter, the clip latch and the silence warning while recording from
// virtual devices.
#include "AuSoundCard.h"
#include "FileStream.h"
#include "InputMenu.h"
#include "LevelMeter.h"
#include "Main.h"
#include "MessageBox.h"
#include "PulseServer.h"
#include "SaveDialog.h"
#include "Settings.h"
#include "WaitForEvents.h"
#include "WaveIn.h"
#include "ui_Main.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace {

namespace fs = std::filesystem;

QStringList MenuTexts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions()) {
        if (!action->isSeparator()) {
            texts << action->text() + (action->isChecked() ? " [x]" : "") +
                         (action->isEnabled() ? "" : " (off)");
        }
    }
    return texts;
}

// A window in a session of its own: a fresh config folder, the given virtual devices, save
// dialogs answered with a scratch file, message boxes collected.
class InputChoice : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tmp = std::getenv("ZS_TEST_TMP");
        std::string pattern = (fs::path(tmp ? tmp : "/tmp") / "inputXXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
        TSaveDialog::SetChooseHook([this](const TSaveDialog&) {
            return QString::fromStdString((folder_ / "take.wav").string());
        });
        TSaveDialog::SetReplaceQuestionHook([](const QString&) { return true; });
        SetShowMessageHook([this](const QString& text) { messages << text; });
    }
    void TearDown() override {
        form.reset();
        TSaveDialog::SetChooseHook(nullptr);
        TSaveDialog::SetReplaceQuestionHook(nullptr);
        SetShowMessageHook(nullptr);
        unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(folder_);
    }
    void Devices(const char* devices) {
        setenv("ZS_VIRTUAL_CAPTURE", devices, 1);
        RefreshInputDevices();
    }
    void Open() {
        form.reset();
        form = std::make_unique<TForm_main>();
        form->show();
    }
    QLabel* Picture() { return form->ui().Image1; }
    QMenu* ClickPicture() {
        QTest::mouseClick(Picture(), Qt::LeftButton, {}, QPoint(64, 40));
        return form->InputMenu()->OpenMenu();
    }
    void Record(int seconds) {
        form->ui().formato->setCurrentIndex(1);
        form->ui().SpinEdit1->setValue(seconds);
        QTest::mouseClick(form->ui().brec, Qt::LeftButton);
    }
    bool Ready() { return form->ui().brec->isVisible(); }

    fs::path folder_;
    std::unique_ptr<TForm_main> form;
    QStringList messages;
};

TEST_F(InputChoice, MenuOffersDefaultThenEveryDeviceAndReadsTheListAfresh) {
    Devices("tone:freq=1000,speed=0;tone:freq=440,speed=0");
    Open();
    EXPECT_TRUE(Picture()->toolTip().contains("Ingresso: Predefinito di sistema"))
        << Picture()->toolTip().toStdString();
    QMenu* menu = ClickPicture();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(MenuTexts(*menu).mid(0, 2),
              (QStringList{"Predefinito di sistema [x]", "tone:freq=440,speed=0"}));
    menu->actions().at(2)->trigger(); // after the separator
    EXPECT_EQ(form->AudioIn1->BaseChannel(), 1);
    EXPECT_TRUE(Picture()->toolTip().contains("Ingresso: tone:freq=440,speed=0"));
    menu->close();

    // A device that came since is there at the next opening; the choice stays checked.
    setenv("ZS_VIRTUAL_CAPTURE", "tone:freq=1000,speed=0;tone:freq=440,speed=0;ramp:speed=0", 1);
    menu = ClickPicture();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(MenuTexts(*menu).mid(0, 3),
              (QStringList{"Predefinito di sistema", "tone:freq=440,speed=0 [x]", "ramp:speed=0"}));
    menu->close();
}

TEST_F(InputChoice, ChoiceSurvivesARestartByNameAndFallsBackWhenTheDeviceIsGone) {
    Devices("tone:freq=1000,speed=0;ramp:speed=0");
    Open();
    form->InputMenu()->Choose("ramp:speed=0");
    form.reset();
    QSettings stored(SettingsFile(), QSettings::IniFormat);
    EXPECT_EQ(stored.value(TInputMenu::SettingsKey).toString(), "ramp:speed=0")
        << "kept in " << SettingsFile().toStdString();

    // Another device ahead of it moves its number; the name still finds it.
    Devices("tone:freq=1000,speed=0;tone:freq=440,speed=0;ramp:speed=0");
    Open();
    EXPECT_EQ(form->AudioIn1->BaseChannel(), 2);

    Devices("tone:freq=1000,speed=0");
    Open();
    EXPECT_EQ(form->AudioIn1->BaseChannel(), 0);
    EXPECT_TRUE(Picture()->toolTip().startsWith(
        "L'ingresso scelto (ramp:speed=0) non è disponibile: si usa il predefinito di sistema."))
        << Picture()->toolTip().toStdString();
    EXPECT_EQ(
        QSettings(SettingsFile(), QSettings::IniFormat).value(TInputMenu::SettingsKey).toString(),
        "ramp:speed=0")
        << "the choice is kept for when the device comes back";
}

// The desktop's own names: a remembered input that is gone by the description the menu showed,
// and the system's default with what it stands for in one pair of brackets.
TEST_F(InputChoice, TheToolTipNamesInputsAsTheMenuShowedThem) {
    if (!PulseServer::Installed()) {
        GTEST_SKIP() << PulseServer::SkipReason();
    }
    {
        PulseServer server({"module-sine-source source_name=sine660 rate=44100 frequency=660"});
        ASSERT_TRUE(server.Ready());
        unsetenv("ZS_VIRTUAL_CAPTURE");
        RefreshInputDevices();
        const auto description = [](const char* name) {
            const auto devices = waveInGetDevices();
            const int number = waveInFindDevice(name);
            return number < 0 ? QString() : QString::fromStdString(devices[number].Description);
        };
        const QString sine = description("sine660");
        const QString monitor = description("nullsink.monitor");
        ASSERT_FALSE(sine.isEmpty() || monitor.isEmpty() || sine == "sine660");
        const QString usingDefault = "Ingresso: Predefinito di sistema (" + monitor + ")";
        Open();
        EXPECT_TRUE(Picture()->toolTip().startsWith(usingDefault + "\n"))
            << Picture()->toolTip().toStdString();
        form->InputMenu()->Choose("sine660");
        EXPECT_TRUE(Picture()->toolTip().startsWith("Ingresso: " + sine + "\n"));
        form.reset();

        ASSERT_TRUE(server.Pactl("unload-module module-sine-source").second);
        RefreshInputDevices();
        Open();
        EXPECT_TRUE(Picture()->toolTip().startsWith("L'ingresso scelto (" + sine +
                                                    ") non è disponibile: si usa il predefinito "
                                                    "di sistema.\n" +
                                                    usingDefault + "\n"))
            << Picture()->toolTip().toStdString();
        form.reset();
    }
    Devices("tone:freq=1000,speed=0");
}

TEST_F(InputChoice, MeterShowsTheLevelAndTheClipLatchStaysUntilClicked) {
    // amp 0.5 is -6 dBFS; amp 1 reaches full scale.
    Devices("tone:freq=1000,amp=0.5,speed=1;tone:freq=1000,amp=1,speed=1");
    Open();
    TLevelMeter* meter = form->LevelMeter();
    Record(10);
    ASSERT_FALSE(Ready());
    ASSERT_TRUE(WaitFor([&] { return meter->ShownDb() > TLevelMeter::FloorDb; }));
    EXPECT_NEAR(meter->ShownDb(), -6.0, 0.5);
    EXPECT_FALSE(meter->ClipShown());
    QMenu* menu = ClickPicture();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(MenuTexts(*menu).at(0).endsWith("(off)")) << "no choosing while recording";
    EXPECT_TRUE(MenuTexts(*menu).at(1).endsWith("(off)"));
    menu->close();
    QTest::mouseClick(form->ui().bstop, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return Ready(); }));
    EXPECT_EQ(meter->ShownDb(), TLevelMeter::FloorDb) << "nothing drawn between recordings";

    form->InputMenu()->Choose("tone:freq=1000,amp=1,speed=1");
    Record(10);
    ASSERT_TRUE(WaitFor([&] { return meter->ClipShown(); }));
    QTest::mouseClick(form->ui().bstop, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return Ready(); }));
    EXPECT_TRUE(meter->ClipShown()) << "the latch outlasts the recording";
    QTest::mouseClick(Picture(), Qt::LeftButton, {}, QPoint(64, 40));
    EXPECT_FALSE(meter->ClipShown()) << "a click on the picture puts it out";
    if (QMenu* open = form->InputMenu()->OpenMenu()) {
        open->close();
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST_F(InputChoice, SilentInputRaisesTheWarningOnTheBar) {
    Devices("tone:amp=0,speed=4");
    Open();
    Record(10);
    const QString warning = TForm_main::SilenceWarning;
    ASSERT_TRUE(WaitFor([&] { return form->ui().ProgressBar1->text() == warning; }))
        << "3 s of silence come after 0.75 s at four times real time";
    EXPECT_EQ(form->ui().ProgressBar1->toolTip(), warning);
    ASSERT_TRUE(WaitFor([&] { return Ready(); }));
    EXPECT_TRUE(form->ui().ProgressBar1->text().startsWith("Salvato: "))
        << "the warning gives way to where the file went";
}

// A disk that holds the writer up for longer than the waiting room lasts. While it is still
// held, the bar turns orange (the device is dropping sound) and the silence warning comes (the
// level is measured as the device delivers, not as the writer reads); the end message follows.
TEST_F(InputChoice, LossAndLevelShowWhileTheDiskHoldsTheWriter) {
    // At eight times real time the four seconds of waiting room fill in half a second.
    Devices("tone:amp=0,speed=8");
    Open();
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    SetFileFlushHook([&] {
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    const auto release = [&] {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    };
    Record(60);
    QProgressBar* bar = form->ui().ProgressBar1;
    const QColor orange(255, 140, 0);
    const bool shown = WaitFor([&] {
        return bar->palette().color(QPalette::Highlight) == orange &&
               bar->text() == TForm_main::SilenceWarning;
    });
    bool stillHeld = false;
    {
        std::lock_guard lock(mutex);
        stillHeld = held;
    }
    release();
    EXPECT_TRUE(shown) << "bar: '" << bar->text().toStdString() << "'";
    EXPECT_TRUE(stillHeld) << "shown while the writer waited for the disk";
    QTest::mouseClick(form->ui().bstop, Qt::LeftButton);
    const bool ready = WaitFor([&] { return Ready(); });
    SetFileFlushHook(nullptr);
    ASSERT_TRUE(ready);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("Attenzione: durante la registrazione sono andati persi"))
        << messages[0].toStdString();
}

// The action of `menu` (or of its submenus) whose text, or whose device name, is `key`.
QAction* FindAction(const QMenu& menu, const QString& key) {
    for (QAction* action : menu.actions()) {
        if (action->text() == key || action->data().toString() == key) {
            return action;
        }
        if (action->menu() != nullptr) {
            if (QAction* inner = FindAction(*action->menu(), key)) {
                return inner;
            }
        }
    }
    return nullptr;
}

// The amplitude of `hertz` in channel 0 of a WAV file as sox decodes it, over its middle second.
double ToneIn(const std::string& path, int rate, double hertz) {
    const std::string raw = path + ".raw";
    if (std::system(("sox '" + path + "' -t raw -e signed-integer -b 16 -L '" + raw +
                     "' remix 1 2>/dev/null")
                        .c_str()) != 0) {
        return -1;
    }
    QFile file(QString::fromStdString(raw));
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    const auto* samples = reinterpret_cast<const std::int16_t*>(bytes.constData());
    const std::size_t count = static_cast<std::size_t>(bytes.size()) / 2;
    const std::size_t from = count / 2 > static_cast<std::size_t>(rate) / 2
                                 ? count / 2 - static_cast<std::size_t>(rate) / 2
                                 : 0;
    const std::size_t to = std::min(count, from + static_cast<std::size_t>(rate));
    double re = 0;
    double im = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double angle = 2 * M_PI * hertz * static_cast<double>(i) / rate;
        re += samples[i] * std::cos(angle);
        im -= samples[i] * std::sin(angle);
    }
    return to > from ? std::hypot(re, im) * 2 / static_cast<double>(to - from) / 32768 : 0;
}

// A second input from the submenu records beside the first: the tooltip and the accessible
// name name both, the choice outlives a restart, the file holds both tones, and choosing one
// input from the list drops the second. Without a sound server there is no monitor of what the
// computer plays: "Microfono e audio del computer" is offered but off.
TEST_F(InputChoice, ASecondInputRecordsBesideTheFirst) {
    Devices("tone:freq=1000,amp=0.25,speed=0;tone:freq=1500,amp=0.25,speed=0");
    Open();
    QMenu* menu = ClickPicture();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(MenuTexts(*menu).contains(QString(TInputMenu::BothItem) + " (off)"))
        << MenuTexts(*menu).join(", ").toStdString();
    QAction* secondMenu = FindAction(*menu, TInputMenu::SecondMenu);
    ASSERT_NE(secondMenu, nullptr);
    QAction* second = FindAction(*secondMenu->menu(), "tone:freq=1500,amp=0.25,speed=0");
    ASSERT_NE(second, nullptr);
    second->trigger();
    menu->close();
    const QString both = "Ingressi: Predefinito di sistema (tone:freq=1000,amp=0.25,speed=0) e "
                         "tone:freq=1500,amp=0.25,speed=0";
    EXPECT_TRUE(form->InputMenu()->TwoInputs());
    EXPECT_EQ(form->AudioIn2->BaseChannel(), 1);
    EXPECT_TRUE(Picture()->toolTip().startsWith(both + "\n")) << Picture()->toolTip().toStdString();
    EXPECT_EQ(Picture()->accessibleName(), both);

    Open(); // a restart
    EXPECT_TRUE(form->InputMenu()->TwoInputs());
    EXPECT_EQ(Picture()->accessibleName(), both);
    Record(10);
    ASSERT_TRUE(WaitFor([&] { return Ready(); }));
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    const std::string take = (folder_ / "take.wav").string();
    EXPECT_NEAR(ToneIn(take, 44100, 1000), 0.25, 0.02);
    EXPECT_NEAR(ToneIn(take, 44100, 1500), 0.25, 0.02);

    menu = ClickPicture();
    ASSERT_NE(menu, nullptr);
    FindAction(*menu, TInputMenu::DefaultItem)->trigger();
    menu->close();
    EXPECT_FALSE(form->InputMenu()->TwoInputs());
    EXPECT_EQ(Picture()->accessibleName(),
              "Ingresso: Predefinito di sistema (tone:freq=1000,amp=0.25,speed=0)");
}

// With a sound server, "Microfono e audio del computer" records the default source and the
// monitor of the default output, whichever output that is.
TEST_F(InputChoice, MicrophoneAndComputerAudio) {
    if (!PulseServer::Installed()) {
        GTEST_SKIP() << PulseServer::SkipReason();
    }
    {
        // The microphone: another sink's monitor, which delivers in real time (a sine source
        // sends 2 s at once).
        PulseServer server(
            {"module-null-sink sink_name=mic rate=44100", "module-sine sink=mic frequency=660"});
        ASSERT_TRUE(server.Ready());
        ASSERT_TRUE(server.Pactl("set-default-source mic.monitor").second);
        ASSERT_TRUE(server.Pactl("set-default-sink nullsink").second);
        unsetenv("ZS_VIRTUAL_CAPTURE");
        RefreshInputDevices();
        Open();
        QMenu* menu = ClickPicture();
        ASSERT_NE(menu, nullptr);
        QAction* both = FindAction(*menu, TInputMenu::BothItem);
        ASSERT_NE(both, nullptr);
        ASSERT_TRUE(both->isEnabled());
        both->trigger();
        menu->close();
        EXPECT_TRUE(form->InputMenu()->TwoInputs());
        EXPECT_EQ(form->AudioIn1->BaseChannel(), waveInFindDevice("default"));
        EXPECT_EQ(form->AudioIn2->BaseChannel(), waveInFindDevice("nullsink.monitor"));
        EXPECT_TRUE(Picture()->accessibleName().startsWith("Ingressi: Predefinito di sistema ("))
            << Picture()->accessibleName().toStdString();
        EXPECT_TRUE(Picture()->accessibleName().endsWith(" e Monitor of Null Output"))
            << Picture()->accessibleName().toStdString();
        EXPECT_EQ(
            QSettings(SettingsFile(), QSettings::IniFormat).value(TInputMenu::SecondKey).toString(),
            TInputMenu::ComputerAudio);
        menu = ClickPicture();
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(FindAction(*menu, TInputMenu::BothItem)->isChecked());
        menu->close();
        // The sink's tone (1000 Hz) and the source's own (660 Hz), a few seconds of each.
        Record(10);
        ASSERT_FALSE(Ready());
        QTest::qWait(4000);
        QTest::mouseClick(form->ui().bstop, Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return Ready(); }));
        EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
        const std::string take = (folder_ / "take.wav").string();
        EXPECT_GT(ToneIn(take, 44100, 1000), 0.05);
        EXPECT_GT(ToneIn(take, 44100, 660), 0.05);

        // The output unplugged while recording: the failure names its monitor as the desktop
        // does, and the file keeps what came before.
        const int speakers = server.Load("module-null-sink sink_name=speakers rate=44100 "
                                         "sink_properties=device.description=Altoparlanti");
        ASSERT_GE(speakers, 0);
        ASSERT_TRUE(server.Pactl("set-default-sink speakers").second);
        Record(10);
        ASSERT_FALSE(Ready());
        EXPECT_TRUE(Picture()->accessibleName().endsWith(" e Monitor of Altoparlanti"))
            << Picture()->accessibleName().toStdString();
        // A sink that was idle wakes its monitor up to about 2 s late: the unplug comes once
        // sound has reached the file.
        ASSERT_TRUE(WaitFor([&] {
            std::error_code error;
            return std::filesystem::file_size(take, error) > 100000 && !error;
        }));
        server.Unload(speakers);
        ASSERT_TRUE(WaitFor([&] { return Ready(); }));
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains("«Monitor of Altoparlanti»")) << messages[0].toStdString();
        EXPECT_GT(ToneIn(take, 44100, 660), 0.05);
        form.reset();
    }
    Devices("tone:freq=1000,speed=0");
}

} // namespace
