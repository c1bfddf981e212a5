#pragma once

#include <QColor>
#include <QFlags>
#include <QFont>
#include <QPixmap>
#include <QString>

// What a pop-up notice looks like and how it behaves; TPopupNotice holds one set and every
// notice it shows takes a copy.

enum class TPopupNoticeOption : unsigned {
    pnAutoOpenURL = 0x01,    // a click on the text opens URL
    pnCascadePopups = 0x02,  // a notice shown while others are open goes beyond them
    pnAllowScroll = 0x04,    // slide in and out (else appear and vanish at once)
    pnAllowHyperlink = 0x08, // the text reacts to the mouse: hover font, cursor, click
    pnSystemFont = 0x10,     // the desktop's font instead of Font / HoverFont / TitleFont
};
Q_DECLARE_FLAGS(TPopupNoticeOptions, TPopupNoticeOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TPopupNoticeOptions)

enum class TGradientOrientation { mbHorizontal, mbVertical };

// The screen a notice appears on: the primary one, or the one under the mouse.
enum class TDefaultMonitor { dmDesktop, dmCursor };

// A font with its colour, as notices draw them.
struct TNoticeFont {
    QFont font;
    QColor color;
};

struct TNoticeSettings {
    QString title;
    QString text; // "\r\n" or "\n" break lines
    QString url;
    TPopupNoticeOptions options;
    int width = 0, height = 0;
    int timeOutSeconds = 0; // 0: stays until clicked
    int scrollSpeed = 0;    // pixels per 25 ms step; 0 or less: no sliding
    QColor gradientColor1, gradientColor2;
    TGradientOrientation gradientOrientation = TGradientOrientation::mbVertical;
    QPixmap iconBitmap;
    int iconLeft = 0, iconTop = 0;
    TNoticeFont font, hoverFont, titleFont;
    Qt::Alignment textAlignment = Qt::AlignHCenter;
    Qt::CursorShape textCursor = Qt::ArrowCursor;
    int popupMarge = 0;
    int popupStartX = 0, popupStartY = 0;
    TDefaultMonitor defaultMonitor = TDefaultMonitor::dmDesktop;
    QPixmap backgroundImage; // drawn instead of the gradient when set
};
