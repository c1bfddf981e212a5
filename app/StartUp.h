#pragma once

#include "Outcome.h"

#include <string>
#include <vector>

class QCoreApplication;

// What the program's start depends on in the desktop session, read before Qt starts.
struct TDesktopSession {
    std::string QtPlatform;        // QT_QPA_PLATFORM
    std::string SessionType;       // XDG_SESSION_TYPE
    std::string WaylandDisplay;    // WAYLAND_DISPLAY
    std::string X11Display;        // DISPLAY
    bool PlatformArgument = false; // -platform on the command line
    std::string PlatformValue;     // its value
    std::string PluginFolder;      // QT_QPA_PLATFORM_PLUGIN_PATH, or -platformpluginpath

    static TDesktopSession FromProcess(int argc, char** argv);
};

// The Qt platform to ask for, as a QT_QPA_PLATFORM value: X11 (with Wayland as the fallback) in
// a Wayland session that also offers X11, when the user has not chosen a platform; Wayland lets no
// window place itself, and the recorder is centred and the notice sits at the taskbar corner.
// Empty: leave the choice to Qt.
std::string ChooseQtPlatform(const TDesktopSession& session);

// The platforms Qt will try, in order, as a QT_QPA_PLATFORM value ("xcb;wayland"): the user's
// choice, else ChooseQtPlatform's, else Qt's own (Wayland first in a Wayland session).
std::string QtPlatformToTry(const TDesktopSession& session);

// The platform names that the platform plugins Qt can find offer ("xcb", "wayland", ...): those
// in the session's plugin folder and in the platforms folder below each of Qt's plugin paths.
std::vector<std::string> AvailableQtPlatforms(const TDesktopSession& session);

// Whether Qt can open one of the platforms it will try: its plugin is among `available` (and,
// for X11, the session has a display); when not, the one line that says what to install or set.
// Qt would abort instead, after printing several lines.
TOutcome<> CheckPlatforms(const TDesktopSession& session,
                          const std::vector<std::string>& available);

// CheckPlatforms for the plugins Qt can find, checked the quick way first: at a usual start
// a plugin named for a platform Qt will try is there (libqxcb.so offers "xcb"), and reading the
// metadata of every plugin, about 0.7 ms, is left for when none is.
TOutcome<> CheckQtPlatform(const TDesktopSession& session);

// Loads Qt's Italian texts, so its standard dialogs and buttons match the interface. False when
// they are not installed (the texts then stay English).
bool InstallQtTranslations(QCoreApplication& application);
