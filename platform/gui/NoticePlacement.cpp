/*
 * Works out which side of a screen the taskbar takes, where a notice fits beside it, and which
 * part of the notice shows at each moment of a slide. The edge found first steers the other
 * calculations, since it decides the axis along which distances and sliding are measured. Nothing
 * here keeps state.
 */
#include "NoticePlacement.h"

#include <algorithm>

// Compares the strip missing on each side. A screen 1080 high with an available height of 1040
// from the top gives bottom = 1079 - 1039 = 40 and 0 elsewhere, so Bottom. The comparisons are
// strict, so a tie keeps the side tested earlier: Bottom, Top, Left, Right.
TTaskbarEdge FindTaskbarEdge(const QRect& screen, const QRect& available) {
    const int bottom = screen.bottom() - available.bottom();
    const int top = available.top() - screen.top();
    const int left = available.left() - screen.left();
    const int right = screen.right() - available.right();
    TTaskbarEdge edge = TTaskbarEdge::Bottom;
    int most = bottom;
    if (top > most) {
        edge = TTaskbarEdge::Top;
        most = top;
    }
    if (left > most) {
        edge = TTaskbarEdge::Left;
        most = left;
    }
    if (right > most) {
        edge = TTaskbarEdge::Right;
    }
    return edge;
}

std::optional<QRect> PlaceNotice(TTaskbarEdge edge, const QRect& available, QSize size, int startX,
                                 int startY, int offset) {
    if (size.isEmpty()) {
        return std::nullopt;
    }
    const int right = available.right() + 1; // first column past the area
    const int bottom = available.bottom() + 1;
    QPoint corner;
    // For an area of 1920 by 1040 at (0, 0), a 200 by 121 notice, startX 16, startY 2 and offset
    // 0, Bottom gives the corner (1920 - 16 - 200, 1040 - 2 - 121) = (1704, 917). Beside a left or
    // right taskbar the two distances swap axes: startY and offset run horizontally, startX
    // vertically from the bottom.
    switch (edge) {
    case TTaskbarEdge::Bottom:
        corner = {right - startX - size.width(), bottom - startY - offset - size.height()};
        break;
    case TTaskbarEdge::Top:
        corner = {right - startX - size.width(), available.top() + startY + offset};
        break;
    case TTaskbarEdge::Left:
        corner = {available.left() + startY + offset, bottom - startX - size.height()};
        break;
    case TTaskbarEdge::Right:
        corner = {right - startY - offset - size.width(), bottom - startX - size.height()};
        break;
    }
    const QRect place(corner, size);
    if (!available.contains(place)) {
        return std::nullopt;
    }
    return place;
}

int SlideExtent(TTaskbarEdge edge, QSize size) {
    return edge == TTaskbarEdge::Left || edge == TTaskbarEdge::Right ? size.width() : size.height();
}

TSlideFrame SlideFrame(TTaskbarEdge edge, const QRect& place, int shown) {
    // Clamping keeps the frame within the notice, whatever step the caller has reached.
    shown = std::clamp(shown, 0, SlideExtent(edge, place.size()));
    const int hidden = SlideExtent(edge, place.size()) - shown;
    // With 9 of 121 rows shown, Bottom gives a window over the lowest 9 rows of the place, holding
    // the notice's top 9 rows. Top keeps the window at the place's top and moves the content up by
    // 112, so the notice's last 9 rows show.
    switch (edge) {
    case TTaskbarEdge::Bottom:
        return {QRect(place.left(), place.bottom() + 1 - shown, place.width(), shown), {0, 0}};
    case TTaskbarEdge::Top:
        return {QRect(place.left(), place.top(), place.width(), shown), {0, -hidden}};
    case TTaskbarEdge::Left:
        return {QRect(place.left(), place.top(), shown, place.height()), {-hidden, 0}};
    case TTaskbarEdge::Right:
        return {QRect(place.right() + 1 - shown, place.top(), shown, place.height()), {0, 0}};
    }
    return {place, {0, 0}};
}
