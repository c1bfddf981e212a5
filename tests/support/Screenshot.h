#pragma once

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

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
