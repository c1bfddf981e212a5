/*
 * Paints the input level over the microphone picture, with a mark for clipping and a frame for
 * keyboard focus. While started, a timer samples the probe, and Show stores what it read, asks for
 * a repaint and tells assistive technology when the text of the level changes. Painting uses only
 * the stored values, so the picture and the spoken level agree. Start and Stop both bring the
 * level back to the floor, but only Start puts the mark out.
 */
#include "LevelMeter.h"

#include "LevelProbe.h"

#include <QAccessible>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

constexpr int refreshMs = 40;
// The grille and the mark in the microphone picture (app/artwork/make-artwork.sh draws them).
const QRectF grilleInPicture(49, 12, 31, 63);
constexpr double grilleRadius = 15;
const QPointF markInPicture(64.5, 96.5);
constexpr double markRadius = 4.5;

double Fraction(double db) {
    // Linear in dB, from 0 at the floor to 1 at 0 dB; were the floor -60, then -18 would give 42 /
    // 60 = 0.7. Levels beyond either end are clamped.
    return std::clamp((db - TLevelMeter::FloorDb) / -TLevelMeter::FloorDb, 0.0, 1.0);
}

} // namespace

TLevelMeter::TLevelMeter(QLabel* picture, TLevelProbe& probe)
    : QWidget(picture), picture_(picture), probe_(&probe) {
    setObjectName("LevelMeter");
    // The meter covers the picture, so clicks must go through it to reach the label and the
    // filters installed there.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Taken once, so the label needs its final size before the meter is made.
    setGeometry(picture->rect());
    picture->installEventFilter(this);
    timer_.setInterval(refreshMs);
    connect(&timer_, &QTimer::timeout, this, [this] { Sample(); });
    setAccessibleName("Livello d'ingresso");
    setAccessibleDescription(LevelText());
}

void TLevelMeter::Start() {
    Show(FloorDb, false);
    timer_.start();
}

void TLevelMeter::Stop() {
    Sample(); // a clip in the last buffer still lights the mark
    timer_.stop();
    Show(FloorDb, clipShown_);
}

void TLevelMeter::Sample() {
    Show(probe_->MaxPeakDb(), probe_->Clipped());
}

void TLevelMeter::Show(double db, bool clipped) {
    if (db == shownDb_ && clipped == clipShown_) {
        return;
    }
    // Taken before the fields change, as LevelText reads them. From -20.4 to -19.6 dB the bar is
    // repainted, but both read "-20 dB" and nothing is announced.
    const QString before = LevelText();
    shownDb_ = db;
    clipShown_ = clipped;
    update();
    // Told in whole dB: a screen reader gains nothing from 25 changes a second.
    if (LevelText() != before) {
        setAccessibleDescription(LevelText());
        QAccessibleValueChangeEvent changed(this, std::round(std::max(shownDb_, FloorDb)));
        QAccessible::updateAccessibility(&changed);
    }
}

QString TLevelMeter::LevelText() const {
    QString text = shownDb_ > FloorDb ? QString("%1 dB").arg(std::lround(shownDb_))
                                      : QString("sotto %1 dB").arg(std::lround(FloorDb));
    if (clipShown_) {
        text += ", saturazione";
    }
    return text;
}

bool TLevelMeter::eventFilter(QObject* watched, QEvent* event) {
    if (watched != picture_) {
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        // The probe is cleared along with the display, or the next sample could light the mark
        // again.
        probe_->ClearClip();
        Show(shownDb_, false);
    } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        // The focus frame is painted here and not by the label, so a change of focus needs a
        // repaint of the meter.
        update();
    }
    return false;
}

QRectF TLevelMeter::Grille() const {
    // The picture is drawn centred in its label, in the label's units whatever its density.
    const QSizeF picture = picture_->pixmap().deviceIndependentSize();
    // A picture 128 units wide in a label of 140 starts at x = 6, which puts the grille's left
    // edge at 49 + 6 = 55.
    const QPointF origin((width() - picture.width()) / 2.0, (height() - picture.height()) / 2.0);
    return grilleInPicture.translated(origin);
}

QPointF TLevelMeter::MarkCentre() const {
    // The difference of the two corners is the picture's origin in the label, so the mark moves
    // with the grille.
    return markInPicture + Grille().topLeft() - grilleInPicture.topLeft();
}

void TLevelMeter::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (shownDb_ > FloorDb) {
        const QRectF grille = Grille();
        QPainterPath shape;
        shape.addRoundedRect(grille, grilleRadius, grilleRadius);
        // Clips the square bands to the grille's rounded ends.
        painter.setClipPath(shape);
        // Bands from the bottom: green to -18 dBFS, yellow to -6, red above; each as far as
        // the level reaches.
        const struct {
            double from, to;
            QColor colour;
        } bands[] = {{FloorDb, YellowDb, QColor(40, 200, 60, 200)},
                     {YellowDb, RedDb, QColor(240, 210, 30, 210)},
                     {RedDb, 0, QColor(230, 40, 30, 220)}};
        for (const auto& band : bands) {
            // At -10 dB the green band is full, the yellow one stops at -10, and the red one,
            // starting at -6, ends the loop.
            const double top = std::min(shownDb_, band.to);
            if (top <= band.from) {
                break;
            }
            const double y0 = grille.bottom() - grille.height() * Fraction(band.from);
            const double y1 = grille.bottom() - grille.height() * Fraction(top);
            painter.fillRect(QRectF(grille.left(), y1, grille.width(), y0 - y1), band.colour);
        }
        // The mark and the focus frame lie outside the grille and would be cut off.
        painter.setClipping(false);
    }
    if (clipShown_) {
        painter.setPen(QPen(QColor(120, 0, 0), 1));
        painter.setBrush(QColor(255, 20, 20));
        painter.drawEllipse(MarkCentre(), markRadius, markRadius);
    }
    if (picture_->hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        // Moved in by 1, half the pen's width, so that the whole stroke stays inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}
