#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QString>

#include <future>
#include <map>
#include <vector>

class QAbstractButton;
class QLabel;
class QWidget;

// The window's pictures drawn from their vector sources at the screen's pixel density, in the
// window's own text colours where a source asks for `currentColor`. They are drawn again when the
// palette, the style or the screen changes. Main thread only; what Prepare starts is drawn on
// threads of its own.
class TArtwork : public QObject {
    Q_OBJECT

  public:
    explicit TArtwork(QWidget* window);
    ~TArtwork() override;

    // A picture's source and the colour its `currentColor` is drawn in.
    struct TInked {
        QString source;
        QColor ink;
    };
    // Starts drawing `pictures` at the window's density on another thread, for the Show calls
    // that follow: the window's controls can be built meanwhile. A Show that finds another
    // density or colour draws anew.
    void Prepare(const std::vector<TInked>& pictures);

    // `source` is a resource path of an SVG picture; its size is the picture's size in the
    // window's units.
    void Show(QLabel* picture, const QString& source);
    void Show(QAbstractButton* button, const QString& source);

    // The picture at `devicePixelRatio` device pixels per unit, `currentColor` painted as `ink`.
    // Any thread.
    static QImage Render(const QString& source, qreal devicePixelRatio, const QColor& ink);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct TPlace {
        QWidget* widget;
        QString source;
    };
    struct TPrepared {
        QColor ink;
        QImage image;
    };
    void Draw(const TPlace& place);
    void DrawAll();
    // The prepared drawing when it matches, else a new one.
    QPixmap Picture(const QString& source, qreal ratio, const QColor& ink);

    QWidget* const window_;
    std::vector<TPlace> places_;
    qreal preparedRatio_ = 0;
    std::future<std::map<QString, TPrepared>> preparing_;
    std::map<QString, TPrepared> prepared_; // by source, until its Show
    qreal drawnRatio_ = 0;                  // the density the pictures were last drawn at
};
