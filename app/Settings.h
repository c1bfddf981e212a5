#pragma once

#include <QStandardPaths>
#include <QString>

// The program's settings file, in the user's config folder (an INI file).
// Read from the environment at every use (not once per process, as QSettings' own default
// location is), so a changed XDG_CONFIG_HOME or HOME is honoured.
inline QString SettingsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           "/zeltosonaro/zeltosonaro.conf";
}
