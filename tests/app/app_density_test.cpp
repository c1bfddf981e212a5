// The window as the desktop sets it up, on a real X server: at 1x, 1.5x and 2x density, with the
// desktop's text at 150 % (QT_FONT_DPI) and in a dark Fusion theme. It keeps its layout at scale,
// its pictures are drawn for the density, no text is cut off, and no text is drawn in a colour of
// the window's own. CMakeLists.txt runs it once per setting; ZS_SHOT_NAME names the screenshots
// and ZS_DARK_THEME asks for the dark theme.
#include "Application.h"
#include "AuSoundCard.h"
#include "GuiApplication.h"
#include "LevelMeter.h"
#include "Main.h"
#include "MessageBox.h"
#include "SaveDialog.h"
#include "Screenshot.h"
#include "XServer.h"
#include "frm_FileVersion.h"
#include "ui_Main.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string ShotName(const std::string& what) {
    const char* name = std::getenv("ZS_SHOT_NAME");
    return "recorder-" + what + (name ? std::string("-") + name : "") + ".png";
}

QPalette DarkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(53, 53, 53));
    dark.setColor(QPalette::WindowText, QColor(235, 235, 235));
    dark.setColor(QPalette::Base, QColor(35, 35, 35));
    dark.setColor(QPalette::AlternateBase, QColor(53, 53, 53));
    dark.setColor(QPalette::Text, QColor(235, 235, 235));
    dark.setColor(QPalette::Button, QColor(53, 53, 53));
    dark.setColor(QPalette::ButtonText, QColor(235, 235, 235));
    dark.setColor(QPalette::ToolTipBase, QColor(35, 35, 35));
    dark.setColor(QPalette::ToolTipText, QColor(235, 235, 235));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, QColor(0, 0, 0));
    return dark;
}

class Density : public ::testing::Test {
  protected:
    void SetUp() override {
        versionForm = std::make_unique<TForm_FileVersion>(&form);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        QTest::qWait(200); // let the server draw the last frame
    }
    QRect Place() const { return {form.mapToGlobal(QPoint(0, 0)), form.size()}; }

    TForm_main form;
    std::unique_ptr<TForm_FileVersion> versionForm;
};

TEST_F(Density, KeepsItsLayoutAndDrawsThePicturesForTheDensity) {
    const qreal ratio = form.devicePixelRatioF();
    EXPECT_EQ(form.size(), QSize(419, 263)) << "the layout in the window's units";
    const QImage shot = SaveScreenshot(Place(), ZS_SCREENSHOT_DIR, ShotName("window"));
    EXPECT_EQ(shot.size(), (QSizeF(419, 263) * ratio).toSize());
    for (const QLabel* picture : {form.ui().Image1, form.ui().Image2}) {
        EXPECT_EQ(picture->pixmap().devicePixelRatio(), ratio)
            << picture->objectName().toStdString();
        EXPECT_EQ(picture->pixmap().size(),
                  (picture->pixmap().deviceIndependentSize() * ratio).toSize());
    }
    const QPixmap icon = form.ui().brec->icon().pixmap(form.ui().brec->iconSize(), ratio);
    EXPECT_EQ(icon.size(), (QSizeF(32, 32) * ratio).toSize()) << "not scaled up from 1x";
}

// Every text within its control, in the window's own font at this density and text size, with
// the longest texts the bar shows.
TEST_F(Density, NoTextIsCutOff) {
    for (const QLabel* label : form.findChildren<QLabel*>()) {
        if (label->text().isEmpty()) {
            continue;
        }
        const QRect need = label->fontMetrics().boundingRect(label->text());
        EXPECT_LE(need.width(), label->contentsRect().width()) << label->text().toStdString();
        EXPECT_LE(label->fontMetrics().height(), label->contentsRect().height())
            << label->text().toStdString();
    }
    for (QComboBox* list : form.findChildren<QComboBox*>()) {
        QStyleOptionComboBox option;
        option.initFrom(list);
        const QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                          QStyle::SC_ComboBoxEditField, list);
        for (int i = 0; i < list->count(); ++i) {
            EXPECT_LE(list->fontMetrics().horizontalAdvance(list->itemText(i)), field.width())
                << list->itemText(i).toStdString();
        }
        EXPECT_LE(list->fontMetrics().height(), field.height()) << list->objectName().toStdString();
    }
    for (const QGroupBox* group : form.findChildren<QGroupBox*>()) {
        EXPECT_LT(group->fontMetrics().horizontalAdvance(group->title()), group->width() - 20)
            << group->title().toStdString();
    }
    QProgressBar* bar = form.ui().ProgressBar1;
    for (const QString& text : {QString(TForm_main::SilenceWarning),
                                QString("10:00 / 10:00 – persi 26460000 campioni")}) {
        EXPECT_LE(bar->fontMetrics().horizontalAdvance(text), bar->width() - 4)
            << text.toStdString();
    }
    EXPECT_LE(bar->fontMetrics().height(), bar->height());
}

// In any theme the texts take the theme's colours, the pictures' own ink included; the meter
// shows over the microphone while a tone records.
TEST_F(Density, TextsFollowThePaletteAndTheMeterShows) {
    const QColor text = QApplication::palette().color(QPalette::WindowText);
    for (const QLabel* label : form.findChildren<QLabel*>()) {
        EXPECT_EQ(label->palette().color(label->foregroundRole()), text)
            << label->objectName().toStdString();
    }
    // The logo's name is drawn in the text colour: some of its pixels are that colour.
    const QImage logo = form.ui().Image2->pixmap().toImage();
    int inked = 0;
    for (int y = 0; y < logo.height(); ++y) {
        for (int x = 0; x < logo.width(); ++x) {
            inked +=
                logo.pixelColor(x, y).alpha() == 255 && logo.pixelColor(x, y).rgb() == text.rgb();
        }
    }
    EXPECT_GT(inked, 50);

    const char* setting = std::getenv("ZS_SHOT_NAME");
    const auto folder = std::filesystem::path(std::getenv("ZS_TEST_TMP")) /
                        (std::string("density-") + (setting ? setting : "default"));
    std::filesystem::create_directories(folder);
    TSaveDialog::SetChooseHook(
        [&](const TSaveDialog&) { return QString::fromStdString((folder / "take.wav").string()); });
    TSaveDialog::SetReplaceQuestionHook([](const QString&) { return true; });
    form.ui().formato->setCurrentIndex(1);
    QTest::mouseClick(form.ui().brec, Qt::LeftButton);
    const bool loud = QTest::qWaitFor([&] { return form.LevelMeter()->ShownDb() > -12; }, 20000);
    QTest::qWait(300);
    if (loud) {
        SaveScreenshot(Place(), ZS_SCREENSHOT_DIR, ShotName("recording"));
    }
    QTest::mouseClick(form.ui().bstop, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.ui().brec->isVisible(); }, 20000));
    TSaveDialog::SetChooseHook(nullptr);
    TSaveDialog::SetReplaceQuestionHook(nullptr);
    EXPECT_TRUE(loud);
}

// The theme goes on once the application object is there, before any window.
class Theme : public ::testing::Environment {
  public:
    void SetUp() override {
        if (std::getenv("ZS_DARK_THEME") != nullptr) {
            QApplication::setStyle(QStyleFactory::create("Fusion"));
            QApplication::setPalette(DarkPalette());
        }
        SetShowMessageHook([](const QString&) {});
    }
};

} // namespace

int main(int argc, char** argv) {
    ::testing::AddGlobalTestEnvironment(new Theme);
    return RunTestsOnXServer(argc, argv, [] {
        setenv("ZS_VIRTUAL_CAPTURE", "tone:freq=1000,amp=0.8", 1);
        RefreshInputDevices();
        Application().SetTitle("Registratore audio mp3 e wav");
    });
}
