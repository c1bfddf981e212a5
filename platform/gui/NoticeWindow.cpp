/*
 * Draws one notice and runs its life: sliding in, staying, sliding out, closing. Start applies the
 * first frame, then the slide timer drives Step until the notice is fully out; the stay timer then
 * calls StartLeaving, which sets the slide timer going in the other direction. While sliding, the
 * window itself grows or shrinks, and contentOrigin_ ties window coordinates to the notice's own,
 * for painting and for mouse hits alike. A click ends this at any phase.
 */
#include "NoticeWindow.h"

#include "GuiApplication.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

constexpr int iconSize = 32;
constexpr int padding = 6;

} // namespace

TNoticeWindow::TNoticeWindow(const TNoticeSettings& settings,
                             std::function<void(const std::string&)> opener, TTaskbarEdge edge,
                             const QRect& place, int stackOffset)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
      settings_(settings), opener_(std::move(opener)), edge_(edge), place_(place),
      stackOffset_(stackOffset) {
    setObjectName("PopupNotice");
    // Closing deletes the object, so it must be created with new and not used by others after it
    // closes. Qt defers the deletion to the event loop, so a handler that calls close() can still
    // read members until it returns.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_QuitOnClose, false); // a notice closing never ends the program
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, Qt sends move events only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setWindowTitle(settings_.title);

    // The text's box under either font, so that hovering does not flicker at its edges.
    const QRect area = TextArea();
    const QString text = DisplayText();
    if (!text.isEmpty()) {
        textRect_ = QFontMetrics(FontOf(settings_.font)).boundingRect(area, TextFlags(), text) |
                    QFontMetrics(FontOf(settings_.hoverFont)).boundingRect(area, TextFlags(), text);
        // Long text can measure larger than its area; the part that reacts to the mouse is cut to
        // what can be drawn.
        textRect_ &= area;
    }

    slideTimer_.setInterval(slideIntervalMs);
    slideTimer_.setTimerType(Qt::PreciseTimer);
    connect(&slideTimer_, &QTimer::timeout, this, &TNoticeWindow::Step);
    stayTimer_.setSingleShot(true);
    connect(&stayTimer_, &QTimer::timeout, this, &TNoticeWindow::StartLeaving);
}

void TNoticeWindow::Start() {
    const int extent = SlideExtent(edge_, place_.size());
    const bool slides =
        settings_.options.testFlag(TPopupNoticeOption::pnAllowScroll) && settings_.scrollSpeed > 0;
    phase_ = Phase::SlidingIn;
    shown_ = 0;
    if (!slides) {
        // Starting at the full extent makes the Step below complete the phase at once and start
        // the stay timer, so the slide timer is not needed.
        shown_ = extent;
    }
    // Runs before show(), so that the window already has its first frame's geometry when it
    // appears.
    Step();
    show();
    if (phase_ == Phase::SlidingIn) {
        slideTimer_.start();
    }
}

void TNoticeWindow::Step() {
    const int extent = SlideExtent(edge_, place_.size());
    // Start also calls Step when the speed is 0 or less, so a minimum of 1 applies here.
    const int speed = std::max(settings_.scrollSpeed, 1);
    if (phase_ == Phase::SlidingIn) {
        // With an extent of 121 and a speed of 9, thirteen steps reach 117 and the fourteenth is
        // cut to 121. The equality test below relies on this cut.
        shown_ = std::min(shown_ + speed, extent);
        ApplyFrame();
        if (shown_ == extent) {
            slideTimer_.stop();
            phase_ = Phase::Staying;
            if (settings_.timeOutSeconds > 0) {
                // The stay is counted from the moment the notice is fully out, not from Start.
                stayTimer_.start(settings_.timeOutSeconds * 1000);
            }
        }
    } else if (phase_ == Phase::SlidingOut) {
        shown_ -= speed;
        // A frame with nothing showing is never applied; the window closes instead. From 121 at
        // speed 9, the thirteenth step leaves 4 and the fourteenth gives -5, which closes it.
        if (shown_ <= 0) {
            slideTimer_.stop();
            close();
            return;
        }
        ApplyFrame();
    }
}

void TNoticeWindow::StartLeaving() {
    if (!settings_.options.testFlag(TPopupNoticeOption::pnAllowScroll) ||
        settings_.scrollSpeed <= 0) {
        close();
        return;
    }
    // shown_ still holds the full extent from sliding in, so the way out begins there.
    phase_ = Phase::SlidingOut;
    slideTimer_.start();
}

void TNoticeWindow::ApplyFrame() {
    const TSlideFrame frame = SlideFrame(edge_, place_, shown_);
    contentOrigin_ = frame.contentOrigin;
    setGeometry(frame.window);
    // The content can shift inside the window, so the whole picture is requested again, not just
    // newly uncovered parts.
    update();
}

// Measured from the full place, not the current window, so the text does not reflow during a
// slide. With iconTop 8 and a 200 by 121 notice, top is 8 + 32 + 6 = 46 and the area 188 by 69. An
// icon placed far above the notice leaves the text starting at the padding.
QRect TNoticeWindow::TextArea() const {
    const int top = std::max(settings_.iconTop + iconSize, 0) + padding;
    return QRect(padding, top, place_.width() - 2 * padding, place_.height() - top - padding);
}

int TNoticeWindow::TextFlags() const {
    return static_cast<int>(settings_.textAlignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter |
           Qt::TextWordWrap;
}

QString TNoticeWindow::DisplayText() const {
    QString text = settings_.text;
    return text.replace("\r\n", "\n");
}

QFont TNoticeWindow::FontOf(const TNoticeFont& font) const {
    if (!settings_.options.testFlag(TPopupNoticeOption::pnSystemFont)) {
        return font.font;
    }
    // Family and size come from the desktop, but bold and underline are kept, so the title and the
    // hovered text still stand out.
    QFont system = QApplication::font();
    system.setBold(font.font.bold());
    system.setUnderline(font.font.underline());
    return system;
}

void TNoticeWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Everything below is drawn in the notice's own coordinates at full size; the window cuts off
    // what has not come out yet.
    painter.translate(contentOrigin_);
    const QRect whole(QPoint(0, 0), place_.size());
    if (!settings_.backgroundImage.isNull()) {
        painter.drawPixmap(whole, settings_.backgroundImage);
    } else {
        const bool vertical = settings_.gradientOrientation == TGradientOrientation::mbVertical;
        QLinearGradient gradient(0, 0, vertical ? 0 : whole.width(), vertical ? whole.height() : 0);
        gradient.setColorAt(0, settings_.gradientColor1);
        gradient.setColorAt(1, settings_.gradientColor2);
        painter.fillRect(whole, gradient);
    }
    painter.setPen(settings_.gradientColor2.darker(150));
    // A one-pixel outline reaches one pixel past the rectangle's width and height, so both are
    // reduced to keep the right and bottom lines visible.
    painter.drawRect(whole.adjusted(0, 0, -1, -1));

    if (!settings_.iconBitmap.isNull()) {
        painter.drawPixmap(QRect(settings_.iconLeft, settings_.iconTop, iconSize, iconSize),
                           settings_.iconBitmap);
    }
    const int titleLeft = settings_.iconLeft + iconSize + padding;
    const QRect titleArea(titleLeft, settings_.iconTop, whole.width() - titleLeft - padding,
                          iconSize);
    const QFont titleFont = FontOf(settings_.titleFont);
    painter.setFont(titleFont);
    painter.setPen(settings_.titleFont.color);
    painter.drawText(
        titleArea, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(titleFont).elidedText(settings_.title, Qt::ElideRight, titleArea.width()));

    const TNoticeFont& textFont = hovered_ ? settings_.hoverFont : settings_.font;
    painter.setFont(FontOf(textFont));
    painter.setPen(textFont.color);
    painter.drawText(TextArea(), TextFlags(), DisplayText());
}

bool TNoticeWindow::OverText(QPoint windowPos) const {
    // With the origin at (0, -112) during a slide from the top, window row 5 is notice row 117.
    return settings_.options.testFlag(TPopupNoticeOption::pnAllowHyperlink) &&
           textRect_.contains(windowPos - contentOrigin_);
}

void TNoticeWindow::SetHovered(bool hovered) {
    // Mouse moves arrive in quick succession; only a real change touches the cursor and repaints.
    if (hovered == hovered_) {
        return;
    }
    hovered_ = hovered;
    if (hovered) {
        setCursor(settings_.textCursor);
    } else {
        unsetCursor();
    }
    update();
}

void TNoticeWindow::mouseMoveEvent(QMouseEvent* event) {
    SetHovered(OverText(event->position().toPoint()));
}

void TNoticeWindow::leaveEvent(QEvent*) {
    SetHovered(false);
}

void TNoticeWindow::mousePressEvent(QMouseEvent* event) {
    const bool onText = OverText(event->position().toPoint());
    // Closed first: the opener may take a while, and the notice has done its job.
    slideTimer_.stop();
    stayTimer_.stop();
    close();
    if (onText && settings_.options.testFlag(TPopupNoticeOption::pnAutoOpenURL) && opener_ &&
        !settings_.url.isEmpty()) {
        // Caught here so that a failing opener is reported and its exception does not travel on
        // through Qt's event delivery.
        try {
            opener_(settings_.url.toStdString());
        } catch (...) {
            ReportHandlerException(std::current_exception());
        }
    }
}
