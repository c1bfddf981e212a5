#pragma once

#include <string>

// The capture devices as zeltosonaro-rec offers them.

// One line per device: number, name, description.
std::string DeviceListText();

// The device number that -D names: a number, or a device's name. Empty: device 0, the system's
// default. Raises TUsageError when no such device exists.
int ResolveDevice(const std::string& text);
