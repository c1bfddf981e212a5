#pragma once

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <string>

// Saves what the screen shows at `place` as `folder`/`name` (PNG) and answers the saved picture
// as read back from the file; a null picture when it could not be saved.
inline QImage SaveScreenshot(const QRect& place, const std::filesystem::path& folder,
                             const std::string& name) {
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
        0, place.x(), place.y(), place.width(), place.height());
    std::filesystem::create_directories(folder);
    const QString file = QString::fromStdString((folder / name).string());
    if (!shot.save(file, "PNG")) {
        return {};
    }
    std::printf("screenshot: %s\n", file.toStdString().c_str());
    return QImage(file);
}

// What the screen shows at `place` now.
inline QImage ScreenAt(const QRect& place) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, place.x(), place.y(), place.width(), place.height())
        .toImage();
}

// Waits until what the screen shows at `place` passes `shown`: the server draws in its own time.
template <typename Check> bool WaitForScreen(const QRect& place, Check shown, int limitMs = 20000) {
    return QTest::qWaitFor([&] { return shown(ScreenAt(place)); }, limitMs);
}

// Whether the screen at `place` shows exactly what `widget` draws in its own `area` (the widget's
// coordinates; its whole rectangle by default).
inline bool ScreenShows(const QRect& place, QWidget& widget, const QRect& area = QRect()) {
    const QImage drawn = widget.grab(area.isNull() ? widget.rect() : area).toImage();
    return ScreenAt(place).convertToFormat(QImage::Format_RGB32) ==
           drawn.convertToFormat(QImage::Format_RGB32);
}
