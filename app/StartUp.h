#pragma once

#include <string>

class QCoreApplication;

// What the program's start depends on in the desktop session, read before Qt starts.
struct TDesktopSession {
    std::string QtPlatform;        // QT_QPA_PLATFORM
    std::string SessionType;       // XDG_SESSION_TYPE
    std::string WaylandDisplay;    // WAYLAND_DISPLAY
    std::string X11Display;        // DISPLAY
    bool PlatformArgument = false; // -platform on the command line

    static TDesktopSession FromProcess(int argc, char** argv);
};

// The Qt platform to ask for, as a QT_QPA_PLATFORM value: X11 (with Wayland as the fallback) in
// a Wayland session that also offers X11, when the user has not chosen a platform; Wayland lets no
// window place itself, and the recorder is centred and the notice sits at the taskbar corner.
// Empty: leave the choice to Qt.
std::string ChooseQtPlatform(const TDesktopSession& session);

// Loads Qt's Italian texts, so its standard dialogs and buttons match the interface. False when
// they are not installed (the texts then stay English).
bool InstallQtTranslations(QCoreApplication& application);
