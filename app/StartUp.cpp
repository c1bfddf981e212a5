#include "StartUp.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdlib>
#include <string_view>

namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

} // namespace

TDesktopSession TDesktopSession::FromProcess(int argc, char** argv) {
    TDesktopSession session;
    session.QtPlatform = Variable("QT_QPA_PLATFORM");
    session.SessionType = Variable("XDG_SESSION_TYPE");
    session.WaylandDisplay = Variable("WAYLAND_DISPLAY");
    session.X11Display = Variable("DISPLAY");
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        session.PlatformArgument |= argument == "-platform" || argument == "--platform";
    }
    return session;
}

std::string ChooseQtPlatform(const TDesktopSession& session) {
    const bool userChose = !session.QtPlatform.empty() || session.PlatformArgument;
    const bool wayland = session.SessionType == "wayland" || !session.WaylandDisplay.empty();
    if (userChose || !wayland || session.X11Display.empty()) {
        return {};
    }
    return "xcb;wayland";
}

bool InstallQtTranslations(QCoreApplication& application) {
    auto* translator = new QTranslator(&application);
    if (!translator->load("qtbase_it", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
