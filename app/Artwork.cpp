/*
 * Draws SVG sources at the window's pixel density and puts them on labels and buttons. Each Show
 * call records its widget and source, then draws at once; a later change of palette, style or
 * screen goes through the recorded places again. Drawing can be started ahead on another thread,
 * in which case the first Show waits for the whole batch and takes its own picture from it,
 * provided density and colour still match.
 */
#include "Artwork.h"

#include <QAbstractButton>
#include <QColor>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>

TArtwork::TArtwork(QWidget* window) : QObject(window), window_(window) {
    window_->installEventFilter(this);
}

// A drawing still under way is waited for by its future's destructor.
TArtwork::~TArtwork() = default;

void TArtwork::Prepare(const std::vector<TInked>& pictures) {
    preparedRatio_ = window_->devicePixelRatioF();
    // The task works on copies of the list and the density and touches no member, so the main
    // thread can go on using this object meanwhile.
    preparing_ = std::async(std::launch::async, [pictures, ratio = preparedRatio_] {
        std::map<QString, TPrepared> drawn;
        for (const TInked& picture : pictures) {
            drawn[picture.source] = {picture.ink, Render(picture.source, ratio, picture.ink)};
        }
        return drawn;
    });
}

void TArtwork::Show(QLabel* picture, const QString& source) {
    places_.push_back({picture, source});
    Draw(places_.back());
}

void TArtwork::Show(QAbstractButton* button, const QString& source) {
    places_.push_back({button, source});
    Draw(places_.back());
}

QImage TArtwork::Render(const QString& source, qreal devicePixelRatio, const QColor& ink) {
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray text = file.readAll();
    // Put into the text before it is parsed. The HexRgb form has no alpha, so a translucent ink
    // loses its transparency.
    text.replace("currentColor", ink.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(text);
    const QSize size = renderer.defaultSize();
    QImage image((QSizeF(size) * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    // Set only after painting, so that the painter fills the image in device pixels: a 24 by 24
    // picture at density 1.5 has 36 by 36 pixels and still measures 24 by 24 units.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QPixmap TArtwork::Picture(const QString& source, qreal ratio, const QColor& ink) {
    // get() blocks until the batch is done and leaves the future invalid, so the batch is
    // collected once.
    if (preparing_.valid()) {
        prepared_ = preparing_.get();
    }
    if (const auto prepared = prepared_.find(source); prepared != prepared_.end()) {
        const TPrepared ready = prepared->second;
        // Taken out even when it does not match, so that later redraws render afresh.
        prepared_.erase(prepared);
        if (preparedRatio_ == ratio && ready.ink == ink) {
            return QPixmap::fromImage(ready.image);
        }
    }
    return QPixmap::fromImage(Render(source, ratio, ink));
}

void TArtwork::Draw(const TPlace& place) {
    const qreal ratio = window_->devicePixelRatioF();
    drawnRatio_ = ratio;
    // A style sheet's colours reach a widget's palette only when it is polished, which a hidden
    // control (stop) otherwise is only when it is first shown.
    place.widget->ensurePolished();
    if (auto* button = qobject_cast<QAbstractButton*>(place.widget)) {
        button->setIcon(
            QIcon(Picture(place.source, ratio, button->palette().color(QPalette::ButtonText))));
    } else if (auto* picture = qobject_cast<QLabel*>(place.widget)) {
        picture->setPixmap(
            Picture(place.source, ratio, picture->palette().color(QPalette::WindowText)));
    }
}

void TArtwork::DrawAll() {
    for (const TPlace& place : places_) {
        Draw(place);
    }
}

bool TArtwork::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_) {
        return false;
    }
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ScreenChangeInternal:
        DrawAll();
        break;
    case QEvent::Show:
        // Shown on another screen than the one it was made for.
        if (window_->devicePixelRatioF() != drawnRatio_) {
            DrawAll();
        }
        break;
    default:
        break;
    }
    return false;
}
