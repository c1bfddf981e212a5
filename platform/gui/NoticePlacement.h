#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

// Where pop-up notices stand and how they slide, from a screen's geometry and its available
// (work) area. Pure functions, so that placement can be tested for any desktop.

// The side the taskbar is on: the side where the available area falls short of the screen
// most. Bottom when the two are the same.
enum class TTaskbarEdge { Bottom, Top, Left, Right };

TTaskbarEdge FindTaskbarEdge(const QRect& screen, const QRect& available);

// The place of a notice of `size` in the corner of `available` beside the taskbar: startX
// pixels from the side edge, startY pixels from the taskbar edge, and `offset` pixels further
// away from the taskbar (cascading). Nothing when it would not lie wholly inside `available`.
std::optional<QRect> PlaceNotice(TTaskbarEdge edge, const QRect& available, QSize size, int startX,
                                 int startY, int offset);

// The size of a notice along the direction it slides in: its height beside a top or bottom
// taskbar, its width beside a left or right one. Cascaded notices step by this plus the margin.
int SlideExtent(TTaskbarEdge edge, QSize size);

// One frame of a slide: the window's rectangle when `shown` pixels of the notice at `place` have
// come out of its taskbar-side edge, and where the notice's top-left corner lies inside that
// window (the part nearest the far side comes out first).
struct TSlideFrame {
    QRect window;
    QPoint contentOrigin;
};

TSlideFrame SlideFrame(TTaskbarEdge edge, const QRect& place, int shown);
