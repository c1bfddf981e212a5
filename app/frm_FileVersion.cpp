#include "frm_FileVersion.h"

#include "ui_frm_FileVersion.h"

#include "Application.h"
#include "FixedFileInfo.h"
#include "GuiApplication.h"

#include <filesystem>
#include <system_error>

TForm_FileVersion::TForm_FileVersion(QWidget* formMain, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TForm_FileVersion>()), formMain_(formMain) {
    ui_->setupUi(this);
    connect(ui_->Button1, &QPushButton::clicked, this, Guarded([this](bool) { Button1Click(); }));
    connect(ui_->Button2, &QPushButton::clicked, this, Guarded([this](bool) { Button2Click(); }));
    FormCreate();
}

TForm_FileVersion::~TForm_FileVersion() = default;

void TForm_FileVersion::FormCreate() {
    Button1Click();
}

void TForm_FileVersion::Button1Click() {
    ui_->lblfileversion->setText(QString::fromStdString(FileVersionText(ProgramFileName())));
    formMain_->setWindowTitle("Zelto Sonaro - " + ui_->lblfileversion->text());
}

void TForm_FileVersion::Button2Click() {
    // The folder with its closing separator, then the field's text as it stands.
    const std::string program = ProgramFileName();
    const std::string named = std::filesystem::path(program).parent_path().string() + "/" +
                              ui_->Edit1->text().toStdString();
    // On this platform the named installer usually does not exist; the program then stands for
    // the installed version, or every offer would look new.
    std::error_code error;
    const bool exists = std::filesystem::exists(named, error);
    ui_->lblfileversion->setText(QString::fromStdString(FileVersionText(exists ? named : program)));
}
