#include "Devices.h"

#include "CommandLine.h"
#include "WaveIn.h"

#include <algorithm>
#include <cctype>

std::string DeviceListText() {
    std::string text;
    const int count = waveInGetNumDevs();
    for (int i = 0; i < count; ++i) {
        text += std::to_string(i) + "\t" + waveInGetDevName(i) + "\n";
    }
    return text;
}

int ResolveDevice(const std::string& text) {
    if (text.empty()) {
        return 0;
    }
    const int count = waveInGetNumDevs();
    const bool number =
        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    if (number) {
        if (text.size() < 6 && std::stoi(text) < count) {
            return std::stoi(text);
        }
        throw TUsageError("--device: there is no capture device " + text + " (see --list-devices)");
    }
    for (int i = 0; i < count; ++i) {
        if (waveInGetDevName(i) == text) {
            return i;
        }
    }
    throw TUsageError("--device: no capture device is named '" + text + "' (see --list-devices)");
}
