/*
 * Holds the settings for notices and places each new one beside the taskbar. ShowNotice takes the
 * screen areas, finds the taskbar's edge, steps past notices already open there, and creates a
 * window only if the place fits. Windows own themselves and are watched through QPointers in two
 * lists: one per component, for clean-up, and one for the process, for cascading.
 */
#include "PopupNotice.h"

#include "NoticePlacement.h"
#include "NoticeWindow.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

#include <algorithm>

namespace {

// Every notice on the screen, whichever component showed it, so that they cascade together.
std::vector<QPointer<TNoticeWindow>>& OpenList() {
    static std::vector<QPointer<TNoticeWindow>> open;
    // A QPointer turns null when its window is destroyed; such entries are dropped at each access,
    // so callers meet no null pointers. A closed notice still counts until Qt has actually deleted
    // it.
    std::erase_if(open, [](const QPointer<TNoticeWindow>& w) { return w.isNull(); });
    return open;
}

TNoticeFont MakeFont(int pixelSize, QColor color, bool bold, bool underline) {
    QFont font;
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setUnderline(underline);
    return {font, color};
}

} // namespace

QPixmap NoticeIcon() {
    return QPixmap(":/zs/gui/notice-icon.png");
}

// Fonts, a pixmap and the palette are used here, so the application object must exist first.
TPopupNotice::TPopupNotice(QObject* owner) : QObject(owner) {
    s_.options = TPopupNoticeOption::pnAutoOpenURL | TPopupNoticeOption::pnCascadePopups |
                 TPopupNoticeOption::pnAllowScroll | TPopupNoticeOption::pnAllowHyperlink;
    s_.width = 200;
    s_.height = 121;
    s_.timeOutSeconds = 10;
    s_.scrollSpeed = 9;
    s_.gradientColor1 = Qt::white;
    s_.gradientColor2 = QColor(255, 128, 0);
    s_.iconBitmap = NoticeIcon();
    s_.iconLeft = 8;
    s_.iconTop = 8;
    s_.font = MakeFont(11, Qt::black, false, false);
    s_.hoverFont = MakeFont(11, Qt::red, false, true);
    s_.titleFont =
        MakeFont(13, QGuiApplication::palette().color(QPalette::WindowText), true, false);
    s_.popupMarge = 2;
    s_.popupStartX = 16;
    s_.popupStartY = 2;
}

TPopupNotice::~TPopupNotice() {
    for (const QPointer<TNoticeWindow>& window : shown_) {
        // Entries for notices already gone are null, and deleting null does nothing. The
        // process-wide list's pointers to these windows become null by themselves.
        delete window.data();
    }
}

TScreenAreas TPopupNotice::CurrentScreenAreas() const {
    if (screenAreas_) {
        return screenAreas_();
    }
    QScreen* screen = s_.defaultMonitor == TDefaultMonitor::dmCursor
                          ? QGuiApplication::screenAt(QCursor::pos())
                          : nullptr;
    // Reached for dmDesktop, and also when the mouse position lies on no screen.
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        // Empty areas hold no notice, so without a screen ShowNotice answers false.
        return {};
    }
    return {screen->geometry(), screen->availableGeometry()};
}

bool TPopupNotice::ShowNotice() {
    const TScreenAreas areas = CurrentScreenAreas();
    const TTaskbarEdge edge = FindTaskbarEdge(areas.screen, areas.available);
    int offset = 0;
    if (s_.options.testFlag(TPopupNoticeOption::pnCascadePopups)) {
        // Takes the farthest reach, not a count: with notices 121 high and a margin of 2, the
        // second stands at offset 123 and the third at 246. If the first then closes, the next
        // still goes beyond the third, at 369. Notices at another edge are ignored.
        for (TNoticeWindow* other : OpenNotices()) {
            if (other->Edge() == edge) {
                offset =
                    std::max(offset, other->StackOffset() +
                                         SlideExtent(edge, other->Place().size()) + s_.popupMarge);
            }
        }
    }
    const std::optional<QRect> place = PlaceNotice(edge, areas.available, {s_.width, s_.height},
                                                   s_.popupStartX, s_.popupStartY, offset);
    if (!place) {
        return false;
    }
    auto* window = new TNoticeWindow(s_, opener_, edge, *place, offset);
    // Pruned at each show, so the list does not grow with every notice ever shown.
    std::erase_if(shown_, [](const QPointer<TNoticeWindow>& w) { return w.isNull(); });
    shown_.emplace_back(window);
    OpenList().emplace_back(window);
    window->Start();
    return true;
}

// The order is that of showing. The pointers are for immediate use, since the event loop may
// delete closed notices.
std::vector<TNoticeWindow*> TPopupNotice::OpenNotices() {
    std::vector<TNoticeWindow*> windows;
    for (const QPointer<TNoticeWindow>& w : OpenList()) {
        windows.push_back(w.data());
    }
    return windows;
}
