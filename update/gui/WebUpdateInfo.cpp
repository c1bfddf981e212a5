/*
 * Shows an information page in a modal dialog and reports whether the user accepted it. Navigate
 * fetches the page text itself and gives it to a text view whose document answers every request
 * for a picture or style sheet with a blank, so showing the page causes no further loading. The
 * caller sets captions, check box and page first, then calls ShowModal and may read the check box
 * afterwards.
 */
#include "WebUpdateInfo.h"

#include "BlockTransfer.h"
#include "ui_WebUpdateInfo.h"

#include <QEvent>
#include <QFont>
#include <QImage>
#include <QScreen>
#include <QTextBrowser>
#include <QTextDocument>

namespace {

// A page document that loads nothing the page refers to: no file, no address, no data: URL.
// Every picture is a blank pixel, since the view would read a missing one from the named path
// itself; style sheets and the rest are empty.
class TInertDocument : public QTextDocument {
  public:
    using QTextDocument::QTextDocument;

  protected:
    // The base version would pass the request on to the parent view, which can read local files;
    // answering here cuts that path.
    QVariant loadResource(int type, const QUrl&) override {
        if (type == QTextDocument::ImageResource) {
            QImage blank(1, 1, QImage::Format_ARGB32);
            // A new QImage holds uninitialised pixels, so it has to be filled.
            blank.fill(Qt::transparent);
            return blank;
        }
        return QString();
    }
};

// The page's text, or an explanation of why there is none.
QString FetchPage(const std::string& url) {
    THttpRequest request;
    SplitHttpURL(url, request.Host, request.Path);
    const TFetchedText page = FetchText(request, maxPageBytes);
    // Text wins over an error: whatever did arrive is shown, and the explanation appears only when
    // there is nothing else. It is escaped because Navigate hands the result to setHtml, where a
    // "<" in the error would be read as markup.
    if (!page.Error.empty() && page.Text.empty()) {
        return QObject::tr("The page could not be loaded. %1")
            .arg(QString::fromStdString(page.Error))
            .toHtmlEscaped();
    }
    return QString::fromUtf8(page.Text.data(), static_cast<qsizetype>(page.Text.size()));
}

} // namespace

Tfrm_ShowInfoUpdate::Tfrm_ShowInfoUpdate(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::frm_ShowInfoUpdate>()) {
    ui_->setupUi(this);
    // A caption without system menu or close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    // Outer size 530 by 453 with the frame.
    setFixedSize(522, 426);

    webBrowser_ = new QTextBrowser(ui_->Panel1);
    // Set before any page is loaded, so every page goes through the inert document. The view is
    // its parent and deletes it.
    webBrowser_->setDocument(new TInertDocument(webBrowser_));
    webBrowser_->setObjectName(QStringLiteral("WebBrowser"));
    // A click on a link neither leaves the page nor opens a browser.
    webBrowser_->setOpenLinks(false);
    ui_->Panel1->layout()->addWidget(webBrowser_);

    connect(ui_->btn_OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->btn_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The panel's resize events go to the panel, not to this dialog, so a filter is needed to see
    // them. The call below places the buttons for the first time.
    ui_->Panel_Bottom->installEventFilter(this);
    Panel_BottomResize();
}

Tfrm_ShowInfoUpdate::~Tfrm_ShowInfoUpdate() = default;

void Tfrm_ShowInfoUpdate::SetCheckForUpdate(bool checked) {
    ui_->chk_FutureUpdate->setChecked(checked);
}

bool Tfrm_ShowInfoUpdate::CheckForUpdate() const {
    return ui_->chk_FutureUpdate->isChecked();
}

void Tfrm_ShowInfoUpdate::SetCaptions(const std::string& okButton, const std::string& cancelButton,
                                      const std::string& checkForUpdate) {
    ui_->btn_OK->setText(QString::fromStdString(okButton));
    ui_->btn_Cancel->setText(QString::fromStdString(cancelButton));
    ui_->chk_FutureUpdate->setText(QString::fromStdString(checkForUpdate));
}

void Tfrm_ShowInfoUpdate::Navigate(const std::string& url) {
    // Returns only when the fetch is over, so the caller waits for the network here.
    webBrowser_->setHtml(FetchPage(url));
}

bool Tfrm_ShowInfoUpdate::ShowModal() {
    // True only for OK; Cancel and the Escape key both count as a refusal.
    return exec() == QDialog::Accepted;
}

bool Tfrm_ShowInfoUpdate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->Panel_Bottom && event->type() == QEvent::Resize) {
        Panel_BottomResize();
    }
    // The event is passed on, so the panel still handles its own resize.
    return QDialog::eventFilter(watched, event);
}

void Tfrm_ShowInfoUpdate::showEvent(QShowEvent* event) {
    if (const QScreen* screen = this->screen()) {
        // Centres the outer frame, title bar included, in the part of the screen that task bars
        // leave free; move also places the frame, so the two agree.
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    QDialog::showEvent(event);
}

void Tfrm_ShowInfoUpdate::Panel_BottomResize() {
    QPushButton* ok = ui_->btn_OK;
    QPushButton* cancel = ui_->btn_Cancel;
    // With a panel 522 wide and buttons of 75 each, left is (522 - 156) / 2 = 183, which puts OK
    // at 183 and Cancel at 261. Only the horizontal positions change.
    const int left = (ui_->Panel_Bottom->width() - (ok->width() + cancel->width() + 6)) / 2;
    ok->move(left, ok->y());
    cancel->move(left + ok->width() + 3, cancel->y());
}
