#pragma once

#include <QObject>
#include <QPixmap>
#include <QString>

#include <vector>

class QAbstractButton;
class QColor;
class QLabel;
class QWidget;

// The window's pictures drawn from their vector sources at the screen's pixel density, in the
// window's own text colours where a source asks for `currentColor`. They are drawn again when the
// palette, the style or the screen changes. Main thread only.
class TArtwork : public QObject {
    Q_OBJECT

  public:
    explicit TArtwork(QWidget* window);

    // `source` is a resource path of an SVG picture; its size is the picture's size in the
    // window's units.
    void Show(QLabel* picture, const QString& source);
    void Show(QAbstractButton* button, const QString& source);

    // The picture at `devicePixelRatio` device pixels per unit, `currentColor` painted as `ink`.
    static QPixmap Render(const QString& source, qreal devicePixelRatio, const QColor& ink);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct TPlace {
        QWidget* widget;
        QString source;
    };
    void Draw(const TPlace& place);
    void DrawAll();

    QWidget* const window_;
    std::vector<TPlace> places_;
    qreal drawnRatio_ = 0; // the density the pictures were last drawn at
};
