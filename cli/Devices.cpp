#include "Devices.h"

#include "CommandLine.h"
#include "WaveIn.h"

#include <charconv>

std::string DeviceListText() {
    std::string text;
    int number = 0;
    for (const TWaveInDevice& device : waveInGetDevices()) {
        text += std::to_string(number++) + "\t" + device.Name + "\t" + device.Description + "\n";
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
    if (const int named = waveInFindDevice(text); named >= 0) {
        return named;
    }
    throw TUsageError("--device: no capture device is named '" + text + "' (see --list-devices)");
}
