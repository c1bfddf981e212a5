/*
 * Works out which platforms Qt will try and whether one of them can open, from a snapshot of the
 * environment and the command line. QtPlatformToTry turns the snapshot into an ordered list, which
 * the quick check by file name and the slower one by metadata both walk. CheckQtPlatform runs the
 * quick one first and leaves the rest, with the wording of a failure, to CheckPlatforms. The list
 * includes ChooseQtPlatform's answer, so the caller must hand that same answer to Qt for the check
 * to hold. Installing the translations is separate and needs the application object.
 */
#include "StartUp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QTranslator>

#include <QLibraryInfo>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace {

// An unset variable reads as empty, since a std::string cannot be built from null.
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// "wayland:option;xcb" -> wayland, xcb
std::vector<std::string> PlatformNames(const std::string& value) {
    std::vector<std::string> names;
    for (const QString& entry : QString::fromStdString(value).split(';', Qt::SkipEmptyParts)) {
        // Only the part before the colon names the platform. Lower case matches the names that
        // AddPlatformsOfFolder collects.
        names.push_back(entry.section(':', 0, 0).trimmed().toLower().toStdString());
    }
    return names;
}

void AddPlatformsOfFolder(const QString& folder, std::vector<std::string>& platforms) {
    const QDir dir(folder);
    // A folder that does not exist lists no files, and a library without plugin metadata adds no
    // names.
    for (const QString& file : dir.entryList({"*.so"}, QDir::Files)) {
        // The plugin's metadata is read from the file; the library itself is not loaded.
        const QJsonObject meta =
            QPluginLoader(dir.filePath(file)).metaData().value("MetaData").toObject();
        for (const auto& key : meta.value("Keys").toArray()) {
            platforms.push_back(key.toString().toLower().toStdString());
        }
    }
}

// The session's plugin folder, then the platforms folder below each of Qt's plugin paths.
QStringList PlatformFolders(const TDesktopSession& session) {
    QStringList folders;
    if (!session.PluginFolder.empty()) {
        folders << QString::fromStdString(session.PluginFolder);
    }
    for (const QString& path : QCoreApplication::libraryPaths()) {
        folders << path + "/platforms";
    }
    return folders;
}

// Qt's own plugins carry their platform's name: libqxcb.so offers "xcb".
bool NamedPluginFound(const TDesktopSession& session) {
    const QStringList folders = PlatformFolders(session);
    for (const std::string& name : PlatformNames(QtPlatformToTry(session))) {
        // Without a display the xcb plugin cannot connect, so finding its file would prove
        // nothing; a later name may still do.
        if (name == "xcb" && session.X11Display.empty()) {
            continue;
        }
        const QString file = "/libq" + QString::fromStdString(name) + ".so";
        if (std::any_of(folders.begin(), folders.end(),
                        [&](const QString& folder) { return QFileInfo::exists(folder + file); })) {
            return true;
        }
    }
    // Not yet a failure: a plugin may offer a platform that its file name does not spell, and the
    // metadata shows that.
    return false;
}

} // namespace

TDesktopSession TDesktopSession::FromProcess(int argc, char** argv) {
    TDesktopSession session;
    session.QtPlatform = Variable("QT_QPA_PLATFORM");
    session.SessionType = Variable("XDG_SESSION_TYPE");
    session.WaylandDisplay = Variable("WAYLAND_DISPLAY");
    session.X11Display = Variable("DISPLAY");
    session.PluginFolder = Variable("QT_QPA_PLATFORM_PLUGIN_PATH");
    // A later option replaces an earlier one, and the plugin path replaces the environment's. A
    // closing -platform without a value still counts as the user's choice, with an empty value; a
    // closing -platformpluginpath is ignored.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "-platform" || argument == "--platform") {
            session.PlatformArgument = true;
            session.PlatformValue = hasValue ? argv[i + 1] : "";
        } else if ((argument == "-platformpluginpath" || argument == "--platformpluginpath") &&
                   hasValue) {
            session.PluginFolder = argv[i + 1];
        }
    }
    return session;
}

std::string ChooseQtPlatform(const TDesktopSession& session) {
    const bool userChose = !session.QtPlatform.empty() || session.PlatformArgument;
    // Either sign is enough: with WAYLAND_DISPLAY set and DISPLAY ":0" the result is "xcb;wayland"
    // even when the session type is empty.
    const bool wayland = session.SessionType == "wayland" || !session.WaylandDisplay.empty();
    if (userChose || !wayland || session.X11Display.empty()) {
        return {};
    }
    return "xcb;wayland";
}

std::string QtPlatformToTry(const TDesktopSession& session) {
    // The command line outranks the environment, as it does in Qt.
    if (session.PlatformArgument) {
        return session.PlatformValue;
    }
    if (!session.QtPlatform.empty()) {
        return session.QtPlatform;
    }
    if (std::string chosen = ChooseQtPlatform(session); !chosen.empty()) {
        return chosen;
    }
    const bool wayland = session.SessionType == "wayland" || !session.WaylandDisplay.empty();
    // A Wayland session gets here only without an X11 display, because ChooseQtPlatform has
    // answered otherwise.
    return wayland ? "wayland;xcb" : "xcb";
}

std::vector<std::string> AvailableQtPlatforms(const TDesktopSession& session) {
    std::vector<std::string> platforms;
    for (const QString& folder : PlatformFolders(session)) {
        AddPlatformsOfFolder(folder, platforms);
    }
    // unique drops only neighbouring duplicates, so the sort must come first; the same plugin may
    // lie in several folders.
    std::sort(platforms.begin(), platforms.end());
    platforms.erase(std::unique(platforms.begin(), platforms.end()), platforms.end());
    return platforms;
}

TOutcome<> CheckPlatforms(const TDesktopSession& session,
                          const std::vector<std::string>& available) {
    const std::string toTry = QtPlatformToTry(session);
    const std::vector<std::string> names = PlatformNames(toTry);
    const auto installed = [&](const std::string& name) {
        return std::find(available.begin(), available.end(), name) != available.end();
    };
    for (const std::string& name : names) {
        // One usable name is enough, as Qt goes on to the next when a platform fails to open.
        if (installed(name) && (name != "xcb" || !session.X11Display.empty())) {
            return {};
        }
    }
    // A value such as ";" holds no names; its raw text then goes into the message.
    const std::string first = names.empty() ? toTry : names.front();
    // With xcb installed, the loop above can only have passed it over for want of a display, so
    // naming a missing plugin would mislead.
    if (first == "xcb" && installed(first)) {
        return Failed("zeltosonaro: nessun display X11 a cui collegarsi (DISPLAY non è impostata): "
                      "avviare il programma dalla sessione grafica");
    }
    std::string text = "zeltosonaro: manca il plugin di piattaforma Qt «" + first + "»";
    // The prefix also covers variants such as "wayland-egl".
    if (first.starts_with("wayland")) {
        return Failed(text + ": installare il pacchetto qt6-wayland, oppure avviare con "
                             "QT_QPA_PLATFORM=xcb per usare XWayland");
    }
    std::string offered;
    for (const std::string& name : available) {
        // The comma goes before each name but the first: offscreen and xcb give "offscreen, xcb".
        offered += (offered.empty() ? "" : ", ") + name;
    }
    return Failed(text + ": indicare con QT_QPA_PLATFORM una delle piattaforme installate (" +
                  (offered.empty() ? "nessuna: installare il pacchetto qt6-qpa-plugins" : offered) +
                  ")");
}

TOutcome<> CheckQtPlatform(const TDesktopSession& session) {
    if (NamedPluginFound(session)) {
        return {};
    }
    return CheckPlatforms(session, AvailableQtPlatforms(session));
}

bool InstallQtTranslations(QCoreApplication& application) {
    // installTranslator does not take ownership, so the application is made the parent and keeps
    // the texts as long as it lives; a translator that failed to load is deleted at once.
    auto* translator = new QTranslator(&application);
    if (!translator->load("qtbase_it", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
