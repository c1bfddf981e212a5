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

void TArtwork::Show(QLabel* picture, const QString& source) {
    places_.push_back({picture, source});
    Draw(places_.back());
}

void TArtwork::Show(QAbstractButton* button, const QString& source) {
    places_.push_back({button, source});
    Draw(places_.back());
}

QPixmap TArtwork::Render(const QString& source, qreal devicePixelRatio, const QColor& ink) {
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray text = file.readAll();
    text.replace("currentColor", ink.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(text);
    const QSize size = renderer.defaultSize();
    QImage image((QSizeF(size) * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    image.setDevicePixelRatio(devicePixelRatio);
    return QPixmap::fromImage(image);
}

void TArtwork::Draw(const TPlace& place) {
    const qreal ratio = window_->devicePixelRatioF();
    drawnRatio_ = ratio;
    if (auto* button = qobject_cast<QAbstractButton*>(place.widget)) {
        button->setIcon(
            QIcon(Render(place.source, ratio, button->palette().color(QPalette::ButtonText))));
    } else if (auto* picture = qobject_cast<QLabel*>(place.widget)) {
        picture->setPixmap(
            Render(place.source, ratio, picture->palette().color(QPalette::WindowText)));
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
