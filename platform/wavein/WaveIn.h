#pragma once

#include "Outcome.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The wave-in service: numbered capture devices that fill the buffers handed to them, in the
// order they were added, and hand each filled buffer back through a callback.
//
// Device numbers: first the virtual devices listed in ZS_VIRTUAL_CAPTURE (see
// VirtualDeviceEntry.h), then "default", the system's default capture device, then the real
// ones. With a desktop sound server (PulseAudio, or PipeWire through pipewire-pulse) these are
// its sources in its order, monitors (what a sink plays) included, and "default" follows the
// server's default source. Without one they are the ALSA capture PCMs of the device hints in
// their order, and "default" is ALSA's (listed when it can be opened). The list is read at the
// first call and kept; waveInRefreshDevices reads it again. This header has no Qt: the window
// and the command-line recorder share it.
//
// Threads: any thread may call these functions, but one device is driven by one thread at a time
// (open and start on one, the buffers and close on another is fine when they hand over in order);
// unpreparing a buffer that has come back, and asking for lost frames or the fault, may happen
// on another thread meanwhile.
// The callback runs on the device's own thread, or on the caller's inside waveInAddBuffer (a
// virtual device catching up with its clock), waveInReset or waveInClose; so it must not block,
// must not call back into this service, and the caller must not hold the callback's lock while it
// calls these functions.

// The 16-byte PCM format record handed to waveInOpen.
struct TWaveFormat {
    std::uint16_t wFormatTag = 0;
    std::uint16_t nChannels = 0;
    std::uint32_t nSamplesPerSec = 0;
    std::uint32_t nAvgBytesPerSec = 0;
    std::uint16_t nBlockAlign = 0;
    std::uint16_t wBitsPerSample = 0;
};
constexpr std::uint16_t WAVE_FORMAT_PCM = 1;

// A capture buffer, owned by the caller; the device fills lpData and sets dwBytesRecorded.
// lpNext is the caller's: the device never touches it.
struct WAVEHDR {
    std::uint8_t* lpData = nullptr;
    std::uint32_t dwBufferLength = 0;
    std::uint32_t dwBytesRecorded = 0;
    std::uintptr_t dwUser = 0;
    std::uint32_t dwFlags = 0;
    WAVEHDR* lpNext = nullptr;
};

// dwFlags bits set by the service.
namespace WaveHeaderFlag {
constexpr std::uint32_t Done = 0x01;     // handed back by the device
constexpr std::uint32_t Prepared = 0x02; // between waveInPrepareHeader and waveInUnprepareHeader
constexpr std::uint32_t InQueue = 0x10;  // at the device
} // namespace WaveHeaderFlag

// The callback's message for a filled buffer: param1 is the WAVEHDR*.
constexpr unsigned WIM_DATA = 0x3C0;

// 0 is never a valid handle.
using TWaveInHandle = std::uintptr_t;

using TWaveInProc = void (*)(TWaveInHandle device, unsigned message, std::uintptr_t instance,
                             std::uintptr_t param1, std::uintptr_t param2);

// The device number that stands for the system's default capture device: the "default" entry
// (the sound server's default source, or ALSA's) when it is listed, otherwise device 0.
constexpr int WAVE_MAPPER = -1;

enum class TWaveInBackend { Virtual, Alsa, Pulse };

// One entry of the device list.
struct TWaveInDevice {
    // Stable across runs and replugging, so a remembered choice can be found again: "default",
    // the server's source name ("alsa_input.usb-…", "nullsink.monitor"), the ALSA PCM name
    // ("hw:CARD=PCH,DEV=0") or the virtual entry as written ("ramp:speed=0").
    std::string Name;
    // As the desktop shows it ("Monitor of Built-in Audio Analog Stereo", "HDA Intel PCH, ALC892
    // Analog"); for "default" the description of what it stands for now.
    std::string Description;
    TWaveInBackend Backend = TWaveInBackend::Alsa;
    bool Monitor = false; // a server's monitor source: what the computer plays
    // The format the device itself runs at, when the backend knows it (0 otherwise); a recording
    // in another format is converted by the server.
    std::uint32_t NativeRate = 0;
    std::uint16_t NativeChannels = 0;
    // The monitor of the server's default output: what the computer plays now.
    bool DefaultOutputMonitor = false;
};

int waveInGetNumDevs();
// The device's name ("default", "hw:CARD=PCH,DEV=0", "ramp:speed=0"); empty for no such device.
std::string waveInGetDevName(int deviceId);
// The whole list, in device-number order.
std::vector<TWaveInDevice> waveInGetDevices();
// When there is no real capture device: what was tried and why it gave none ("the sound server at
// unix:/run/x: no sound server is running (Connection refused); ALSA capture devices: none").
// Empty when there are real devices.
std::string waveInNoDevicesReason();
// The number of the device called `name`; -1 when there is none.
int waveInFindDevice(const std::string& name);
// What waveInRefreshDevices reads again: ZS_VIRTUAL_CAPTURE only (cheap), or that and the real
// devices: the sound server's sources, or the ALSA configuration with its PCMs (a server or a
// device that has come since is then found).
enum class TDeviceScan { Virtual, All };
// Only while no device is open.
void waveInRefreshDevices(TDeviceScan scan = TDeviceScan::All);

// Every call answers success or the reason it failed, in words for the user.
// Opens device `deviceId` for capture in `format`; `handle` is 0 when the open fails. Buffers
// come back through `callback` with `instance` as its third argument.
TOutcome<> waveInOpen(TWaveInHandle& handle, int deviceId, const TWaveFormat& format,
                      TWaveInProc callback, std::uintptr_t instance);
// Starts capturing into the added buffers. Sound is taken from the first buffer on.
TOutcome<> waveInStart(TWaveInHandle handle);
TOutcome<> waveInPrepareHeader(TWaveInHandle handle, WAVEHDR* header);
TOutcome<> waveInAddBuffer(TWaveInHandle handle, WAVEHDR* header);
TOutcome<> waveInUnprepareHeader(TWaveInHandle handle, WAVEHDR* header);
// Stops capturing and hands back every added buffer, in order, before it returns: the one being
// filled with what it holds, the rest empty. waveInStart starts again.
TOutcome<> waveInReset(TWaveInHandle handle);
// Stops the device, hands back any buffer still added, and frees the handle.
TOutcome<> waveInClose(TWaveInHandle handle);

// Frames the device dropped since it was opened because no buffer was there to take them (an
// overrun). Counted from the first buffer after a start.
std::uint64_t waveInGetLostFrames(TWaveInHandle handle);
// When the first frame handed back since the start was captured, on the steady clock (the
// device's latency taken off); unset before a buffer with sound has come back.
std::optional<std::chrono::steady_clock::time_point> waveInGetFirstFrameTime(TWaveInHandle handle);
// Why the device stopped delivering, when it failed while running; empty otherwise.
std::string waveInGetFault(TWaveInHandle handle);
