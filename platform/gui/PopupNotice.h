#pragma once

#include "NoticeSettings.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <string>
#include <vector>

class TNoticeWindow;

// A screen's whole rectangle and its available (work) area, the part the taskbar leaves free.
struct TScreenAreas {
    QRect screen;
    QRect available;
};

// The pop-up notice component: holds the settings, and ShowNotice puts a notice with them
// beside the taskbar (see TNoticeWindow for how one behaves). Its defaults are those of the
// program's update notice. Main thread only. Notices still open when it is destroyed go with it.
class TPopupNotice : public QObject {
    Q_OBJECT
  public:
    explicit TPopupNotice(QObject* owner = nullptr);
    ~TPopupNotice() override;

    // Shows one notice with the current settings, without taking the focus; answers false and
    // shows nothing when no room is left beside the taskbar.
    bool ShowNotice();

    // Opens an address for a click on the text (the desktop's handler); nothing when unset.
    void SetURLOpener(std::function<void(const std::string& url)> opener) {
        opener_ = std::move(opener);
    }
    // Where notices go; by default the areas of the DefaultMonitor screen.
    void SetScreenAreasProvider(std::function<TScreenAreas()> provider) {
        screenAreas_ = std::move(provider);
    }

    // The notices of every TPopupNotice now on the screen, oldest first.
    static std::vector<TNoticeWindow*> OpenNotices();

    const QString& Title() const { return s_.title; }
    void SetTitle(const QString& v) { s_.title = v; }
    const QString& Text() const { return s_.text; }
    void SetText(const QString& v) { s_.text = v; }
    const QString& URL() const { return s_.url; }
    void SetURL(const QString& v) { s_.url = v; }
    TPopupNoticeOptions Options() const { return s_.options; }
    void SetOptions(TPopupNoticeOptions v) { s_.options = v; }
    // Described only: the program keeps the defaults of the settings below.
    int Width() const { return s_.width; }
    void SetWidth(int v) { s_.width = v; }
    int Height() const { return s_.height; }
    void SetHeight(int v) { s_.height = v; }
    int TimeOut() const { return s_.timeOutSeconds; }
    void SetTimeOut(int seconds) { s_.timeOutSeconds = seconds; }
    int ScrollSpeed() const { return s_.scrollSpeed; }
    void SetScrollSpeed(int pixelsPerStep) { s_.scrollSpeed = pixelsPerStep; }
    QColor GradientColor1() const { return s_.gradientColor1; }
    void SetGradientColor1(const QColor& v) { s_.gradientColor1 = v; }
    QColor GradientColor2() const { return s_.gradientColor2; }
    void SetGradientColor2(const QColor& v) { s_.gradientColor2 = v; }
    TGradientOrientation GradientOrientation() const { return s_.gradientOrientation; }
    void SetGradientOrientation(TGradientOrientation v) { s_.gradientOrientation = v; }
    const QPixmap& IconBitmap() const { return s_.iconBitmap; }
    void SetIconBitmap(const QPixmap& v) { s_.iconBitmap = v; }
    int IconLeft() const { return s_.iconLeft; }
    void SetIconLeft(int v) { s_.iconLeft = v; }
    int IconTop() const { return s_.iconTop; }
    void SetIconTop(int v) { s_.iconTop = v; }
    const TNoticeFont& Font() const { return s_.font; }
    void SetFont(const TNoticeFont& v) { s_.font = v; }
    const TNoticeFont& HoverFont() const { return s_.hoverFont; }
    void SetHoverFont(const TNoticeFont& v) { s_.hoverFont = v; }
    const TNoticeFont& TitleFont() const { return s_.titleFont; }
    void SetTitleFont(const TNoticeFont& v) { s_.titleFont = v; }
    Qt::Alignment TextAlignment() const { return s_.textAlignment; }
    void SetTextAlignment(Qt::Alignment v) { s_.textAlignment = v; }
    Qt::CursorShape TextCursor() const { return s_.textCursor; }
    void SetTextCursor(Qt::CursorShape v) { s_.textCursor = v; }
    int PopupMarge() const { return s_.popupMarge; }
    void SetPopupMarge(int v) { s_.popupMarge = v; }
    int PopupStartX() const { return s_.popupStartX; }
    void SetPopupStartX(int v) { s_.popupStartX = v; }
    int PopupStartY() const { return s_.popupStartY; }
    void SetPopupStartY(int v) { s_.popupStartY = v; }
    TDefaultMonitor DefaultMonitor() const { return s_.defaultMonitor; }
    void SetDefaultMonitor(TDefaultMonitor v) { s_.defaultMonitor = v; }
    const QPixmap& BackgroundImage() const { return s_.backgroundImage; }
    void SetBackgroundImage(const QPixmap& v) { s_.backgroundImage = v; }

  private:
    TScreenAreas CurrentScreenAreas() const;

    TNoticeSettings s_;
    std::function<void(const std::string&)> opener_;
    std::function<TScreenAreas()> screenAreas_;
    std::vector<QPointer<TNoticeWindow>> shown_;
};

// Our notice picture, 32 by 32.
QPixmap NoticeIcon();
