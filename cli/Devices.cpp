/*
 * Prints the capture devices as tab-separated lines and turns the text of -D into a number below
 * the device count, trying it as a number before trying it as a name.
 */
#include "Devices.h"

#include "CommandLine.h"
#include "Exception.h"
#include "Recorder.h"
#include "WaveIn.h"

#include <charconv>
#include <cstdio>

int ListDevices() {
    const auto devices = waveInGetDevices();
    if (devices.empty()) {
        std::fprintf(stderr, "zeltosonaro-rec: no capture devices: %s\n",
                     waveInNoDevicesReason().c_str());
        return exitFailed;
    }
    int number = 0;
    for (const TWaveInDevice& device : devices) {
        // A fourth field marks a monitor: what the computer plays, to record beside a microphone.
        std::printf("%d\t%s\t%s%s\n", number++, device.Name.c_str(), device.Description.c_str(),
                    device.Monitor ? "\tmonitor" : "");
    }
    return exitRecorded;
}

int ResolveDevice(const std::string& text) {
    const int count = waveInGetNumDevs();
    if (count == 0) {
        throw Exception("no capture device to record from: " + waveInNoDevicesReason());
    }
    // Only after the count check, so device 0 exists.
    if (text.empty()) {
        return 0;
    }
    int number = 0;
    const char* end = text.data() + text.size();
    // The whole text must parse: "2" is a number, while "2nd mic" stops early and is looked up as
    // a name, as are digits too large for an int.
    if (const auto read = std::from_chars(text.data(), end, number);
        read.ec == std::errc() && read.ptr == end) {
        // With three devices, "3" and "-1" raise here without being tried as names.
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
