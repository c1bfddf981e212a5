#include "Devices.h"

#include "CommandLine.h"
#include "WaveIn.h"

#include <charconv>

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
    int number = 0;
    const char* end = text.data() + text.size();
    if (const auto read = std::from_chars(text.data(), end, number);
        read.ec == std::errc() && read.ptr == end) {
        if (number >= 0 && number < count) {
            return number;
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
