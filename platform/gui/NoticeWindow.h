#pragma once

#include "NoticePlacement.h"
#include "NoticeSettings.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

// One notice on the screen: a frameless, always-on-top tool window that never takes the focus.
// It slides out of its taskbar-side edge, stays, slides back and deletes itself; a click on its
// text opens the address, any click closes it. Main thread only.
class TNoticeWindow : public QWidget {
    Q_OBJECT
  public:
    static constexpr int slideIntervalMs = 25;

    TNoticeWindow(const TNoticeSettings& settings, std::function<void(const std::string&)> opener,
                  TTaskbarEdge edge, const QRect& place, int stackOffset);

    // Shows the first frame and starts sliding.
    void Start();

    TTaskbarEdge Edge() const { return edge_; }
    // Where the notice stands when fully out.
    QRect Place() const { return place_; }
    // Its distance beyond the first place, away from the taskbar.
    int StackOffset() const { return stackOffset_; }
    // Where the text is drawn, in the notice's own coordinates (fully out: the window's).
    QRect TextRect() const { return textRect_; }
    bool TextHovered() const { return hovered_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    enum class Phase { SlidingIn, Staying, SlidingOut };

    void Step();
    void StartLeaving();
    void ApplyFrame();
    bool OverText(QPoint windowPos) const;
    void SetHovered(bool hovered);
    QFont FontOf(const TNoticeFont& font) const;
    QRect TextArea() const;
    int TextFlags() const;
    QString DisplayText() const;

    const TNoticeSettings settings_;
    const std::function<void(const std::string&)> opener_;
    const TTaskbarEdge edge_;
    const QRect place_;
    const int stackOffset_;
    QRect textRect_;
    QPoint contentOrigin_;
    Phase phase_ = Phase::SlidingIn;
    int shown_ = 0;
    bool hovered_ = false;
    QTimer slideTimer_;
    QTimer stayTimer_;
};
