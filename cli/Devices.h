#pragma once

#include <string>

// The capture devices as zeltosonaro-rec offers them.

// Prints one line per device on stdout (number, name, description, and "monitor" for a sound
// server's monitor of what the computer plays) and gives exitRecorded; with
// no device at all, says on stderr what was tried and gives exitFailed.
int ListDevices();

// The device number that -D names: a number, or a device's name. Empty: device 0, the system's
// default. Raises TUsageError when no such device exists, and Exception saying what was tried when
// there is no device at all.
int ResolveDevice(const std::string& text);
