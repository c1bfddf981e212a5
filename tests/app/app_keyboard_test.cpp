// The window without a mouse and through the accessibility interfaces: the microphone opened
// and used by keys, its focus frame, the focus after a recording, and what the
// progress bar tells a screen reader.
#include "Accessibility.h"
#include "AuSoundCard.h"
#include "InputMenu.h"
#include "LevelMeter.h"
#include "Main.h"
#include "MessageBox.h"
#include "SaveDialog.h"
#include "WaitForEvents.h"
#include "ui_Main.h"

#include <QAccessible>
#include <QMenu>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;

// Each test runs in a scratch folder with its own config, two virtual tone inputs, and dialogs and
// message boxes answered by hooks, so no test inherits a remembered input or stops for a person.
// SetUp puts all of that in place before the window is built, then waits for it to become active,
// because keyboard focus only takes effect in an active window.
class Keyboard : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::path(std::getenv("ZS_TEST_TMP")) / "keyboard";
        // Removing the folder first drops any config and take left by an earlier test, which use
        // the same fixed path.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
        setenv("ZS_VIRTUAL_CAPTURE", "tone:freq=1000,speed=0;tone:freq=440,speed=0", 1);
        RefreshInputDevices();
        TSaveDialog::SetChooseHook([this](const TSaveDialog&) {
            return QString::fromStdString((folder_ / "take.wav").string());
        });
        TSaveDialog::SetReplaceQuestionHook([](const QString&) { return true; });
        SetShowMessageHook([](const QString&) {});
        form = std::make_unique<TForm_main>();
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    // An open menu is closed while the window it is reached through still exists. The hooks go
    // after the window, and must go because the save hook captures this fixture. The last two
    // lines leave a single virtual device for whatever runs next in the process.
    void TearDown() override {
        if (QMenu* menu = form->InputMenu()->OpenMenu()) {
            menu->close();
        }
        form.reset();
        TSaveDialog::SetChooseHook(nullptr);
        TSaveDialog::SetReplaceQuestionHook(nullptr);
        SetShowMessageHook(nullptr);
        unsetenv("XDG_CONFIG_HOME");
        setenv("ZS_VIRTUAL_CAPTURE", "tone:freq=1000,speed=0", 1);
        RefreshInputDevices();
    }
    QLabel* Picture() { return form->ui().Image1; }
    QMenu* OpenMenu() { return form->InputMenu()->OpenMenu(); }

    fs::path folder_;
    std::unique_ptr<TForm_main> form;
};

TEST_F(Keyboard, EnterSpaceAndTheMenuKeyOpenTheInputMenu) {
    // Return and the keypad's Enter are separate key codes in Qt, so both are tried. Closing the
    // menu each round means the next key has to open it itself.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Menu}) {
        Picture()->setFocus();
        QTest::keyClick(Picture(), key);
        QMenu* menu = OpenMenu();
        ASSERT_NE(menu, nullptr) << "key " << key;
        menu->close();
    }
    Picture()->setFocus();
    QTest::keyClick(Picture(), Qt::Key_A);
    EXPECT_EQ(OpenMenu(), nullptr) << "other keys leave it shut";
}

TEST_F(Keyboard, ArrowsAndEnterChooseAnInput) {
    Picture()->setFocus();
    QTest::keyClick(Picture(), Qt::Key_Space);
    QMenu* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    // Down from the default entry lands on the 440 Hz tone, the second virtual device, which is
    // why the channel below is 1. Key navigation in a QMenu steps over separators.
    EXPECT_EQ(menu->activeAction(), menu->actions().at(0)) << "starts on the checked input";
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    EXPECT_EQ(form->InputMenu()->Chosen(), "tone:freq=440,speed=0");
    EXPECT_EQ(form->AudioIn1->BaseChannel(), 1);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(Picture())->text(QAccessible::Name),
              "Ingresso: tone:freq=440,speed=0");
}

TEST_F(Keyboard, TheFocusedMicrophoneShowsAFrame) {
    // Focus is moved elsewhere first, so that the first grab is sure to show the picture without
    // its frame.
    form->ui().BitBtn1->setFocus();
    const QImage unfocused = Picture()->grab().toImage();
    Picture()->setFocus();
    // Lets the event loop deliver the focus change and repaint before the second grab.
    QTest::qWait(50);
    const QImage focused = Picture()->grab().toImage();
    EXPECT_NE(focused, unfocused);
    // The frame runs along the edge, clear of the picture.
    const QColor edge = focused.pixelColor(focused.width() / 2, 1);
    EXPECT_EQ(edge.rgb(), Picture()->palette().color(QPalette::Highlight).rgb());
}

TEST_F(Keyboard, FocusComesBackToRecordWhenARecordingEnds) {
    form->ui().brec->setFocus();
    QTest::keyClick(form->ui().brec, Qt::Key_Space);
    // Either button may be showing here, as this recording can be over by the time of the check.
    // The wait below covers both cases.
    ASSERT_TRUE(form->ui().bstop->isVisible() || form->ui().brec->isVisible());
    ASSERT_TRUE(WaitFor([&] { return form->ui().brec->isVisible(); }));
    EXPECT_EQ(QApplication::focusWidget(), form->ui().brec)
        << "focus on " << QApplication::focusWidget()->objectName().toStdString();
}

// A recording started from the keyboard leaves the focus on stop, not on close; closing while
// recording asks first, "No" goes on recording and "Yes" finishes the file as stop does.
TEST_F(Keyboard, ClosingWhileRecordingAsksFirst) {
    setenv("ZS_VIRTUAL_CAPTURE", "tone:freq=1000,speed=1", 1);
    RefreshInputDevices();
    form = std::make_unique<TForm_main>();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // At real-time speed a limit of 600 seconds keeps the recording from ending by itself, so only
    // the close questions can stop it.
    form->ui().SpinEdit1->setValue(600);
    QStringList asked;
    // Replies are used up front to back: the button's click gets "No", the later close() gets
    // "Yes". Exactly two questions are expected.
    std::deque<bool> replies{false, true};
    SetQuestionHook([&](const QString& question) {
        asked << question;
        const bool reply = replies.front();
        replies.pop_front();
        return reply;
    });
    form->ui().brec->setFocus();
    QTest::keyClick(form->ui().brec, Qt::Key_Space);
    ASSERT_TRUE(form->ui().bstop->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), form->ui().bstop);
    QTest::qWait(600);
    form->ui().BitBtn1->click();
    EXPECT_EQ(asked, QStringList{TForm_main::CloseQuestion});
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->ui().bstop->isVisible()) << "still recording";
    form->close();
    // The hook refers to locals of this test, so it is removed before they go out of scope.
    SetQuestionHook(nullptr);
    EXPECT_EQ(asked.size(), 2);
    EXPECT_FALSE(form->isVisible());
    const fs::path take = folder_ / "take.wav";
    const auto size = fs::file_size(take);
    // The 600 ms wait gives about 0.6 × 44100 × 2 = 52920 bytes of 16-bit mono. The bound of 44144
    // leaves room for a slow start.
    EXPECT_GT(size, 44U + 44100U * 2U / 2U) << "at least half a second of mono";
    std::ifstream wav(take, std::ios::binary);
    char header[44];
    wav.read(header, sizeof header);
    std::uint32_t dataSize = 0;
    // The data chunk's length sits at byte 40 of a 44-byte WAV header. The file is read straight
    // after close(), with no waiting, so the header must be complete by the time close() returns.
    std::memcpy(&dataSize, header + 40, 4);
    EXPECT_EQ(dataSize, size - 44) << "the header counts every byte";
}

TEST_F(Keyboard, TheMicrophoneIsAButtonWithAMenuToAssistiveTechnology) {
    QAccessibleInterface* mic = QAccessible::queryAccessibleInterface(Picture());
    ASSERT_NE(mic, nullptr);
    EXPECT_EQ(mic->role(), QAccessible::ButtonMenu);
    EXPECT_TRUE(mic->state().focusable);
    EXPECT_TRUE(mic->state().hasPopup);
    EXPECT_EQ(mic->text(QAccessible::Name),
              "Ingresso: Predefinito di sistema (tone:freq=1000,speed=0)");
    // Opens the menu through the accessibility action alone, with no key or mouse event. TearDown
    // closes it.
    mic->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_NE(OpenMenu(), nullptr);

    QAccessibleInterface* meter = QAccessible::queryAccessibleInterface(form->LevelMeter());
    ASSERT_NE(meter, nullptr);
    ASSERT_NE(meter->valueInterface(), nullptr);
    // Nothing has been recorded in this window, so the meter reports its floor.
    EXPECT_EQ(meter->valueInterface()->currentValue().toDouble(), TLevelMeter::FloorDb);
    EXPECT_EQ(meter->text(QAccessible::Name), "Livello d'ingresso");
    EXPECT_EQ(meter->text(QAccessible::Description), "sotto -60 dB");
}

// The bar's name carries a message from the moment it appears; the clock and growing counts
// change only its description.
TEST(BarText, NameChangesOnlyWhenANewMessageAppears) {
    const QString plain = "Avanzamento della registrazione";
    const QString silence = TForm_main::SilenceWarning;
    // The steps run in order on one bar, and each expected name depends on the step before. When
    // the loss count grows from 120 to 480, the name keeps the text with 120, while the
    // description follows every change. A plain clock or an empty text returns the name to its
    // base.
    const struct {
        const char* text;
        QString name;
    } steps[] = {
        {"0:01 / 0:10", plain},
        {"0:02 / 0:10", plain},
        {TForm_main::SilenceWarning, plain + ": " + silence},
        {"0:06 / 0:10", plain},
        {"0:07 / 0:10 – persi 120 campioni", plain + ": 0:07 / 0:10 – persi 120 campioni"},
        {"0:08 / 0:10 – persi 480 campioni", plain + ": 0:07 / 0:10 – persi 120 campioni"},
        {"In pausa", plain + ": In pausa"},
        {"", plain},
    };
    QProgressBar bar;
    // The base name has to be set before the first ShowBarText, since messages are appended to it.
    bar.setAccessibleName(plain);
    for (const auto& step : steps) {
        ShowBarText(bar, step.text);
        EXPECT_EQ(bar.accessibleName(), step.name) << step.text;
        EXPECT_EQ(bar.accessibleDescription(), step.text);
    }
}

} // namespace
