/*
 * Implements the numbered wave-in calls over virtual, PulseAudio and ALSA devices. One
 * process-wide registry keeps the cached device list and the map from handle to open device, both
 * under its mutex. Calls on a handle take a shared_ptr from the registry and use the device after
 * the lock is released, so a device that is slow or runs the callback does not hold up the others.
 * waveInOpen resolves the number, checks the format and opens the backend before it registers the
 * handle; waveInClose removes the handle before it stops the device.
 */
#include "WaveIn.h"

#include "AlsaCapture.h"
#include "PulseCapture.h"
#include "VirtualCapture.h"
#include "VirtualDeviceEntry.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

struct TDeviceEntry {
    TWaveInDevice Info;
    std::optional<TVirtualEntry> Virtual; // only for a virtual device
};

// The devices of the sound server when one answers, else the ALSA PCMs; when there are none,
// `unavailable` says what was tried.
std::vector<TDeviceEntry> ReadRealDevices(std::string& unavailable) {
    std::vector<TDeviceEntry> devices;
    const auto listed = PulseListSources();
    if (listed.Ok()) {
        const TPulseSources& server = listed.Value();
        // This plain description stays when the server's default name matches none of its sources.
        TWaveInDevice standard{"default", "Default source", TWaveInBackend::Pulse};
        for (const auto& source : server.Sources) {
            if (source.Name == server.DefaultName) {
                standard.Description = "Default source (" + source.Description + ")";
                standard.Monitor = source.Monitor;
                standard.NativeRate = source.Rate;
                standard.NativeChannels = source.Channels;
            }
        }
        devices.push_back({standard, std::nullopt});
        for (const auto& source : server.Sources) {
            devices.push_back({{source.Name, source.Description, TWaveInBackend::Pulse,
                                source.Monitor, source.Rate, source.Channels},
                               std::nullopt});
            // Without the test for an empty MonitorOf, a monitor that names no sink would match a
            // server that names no default sink.
            devices.back().Info.DefaultOutputMonitor = source.Monitor &&
                                                       !source.MonitorOf.empty() &&
                                                       source.MonitorOf == server.DefaultSinkName;
        }
        // A server that answers settles the list, even with no sources: ALSA is not asked, and
        // "default" is still there.
        return devices;
    }
    for (auto& pcm : AlsaCaptureDevices()) {
        devices.push_back({std::move(pcm), std::nullopt});
    }
    // The reason joins both attempts, the server's failure first; one ALSA device is enough to
    // clear it.
    unavailable = devices.empty() ? listed.Reason() + "; ALSA capture devices: none" : "";
    return devices;
}

// The device list and the open devices of the process.
class TRegistry {
  public:
    // Reads whichever list is marked stale and returns a copy, virtual entries first: with two
    // virtual devices the first real one is number 2. Callers index their copy without the lock,
    // and a refresh cannot change it under them. The mutex is held during the reading, so a second
    // caller waits for the result instead of reading again.
    std::vector<TDeviceEntry> Devices() {
        std::lock_guard lock(mutex_);
        if (!virtualListed_) {
            virtual_ = ReadVirtualDevices();
            virtualListed_ = true;
        }
        if (!realListed_) {
            real_ = ReadRealDevices(unavailable_);
            realListed_ = true;
        }
        auto devices = virtual_;
        devices.insert(devices.end(), real_.begin(), real_.end());
        return devices;
    }
    std::string Unavailable() {
        // Fills unavailable_ if the list has not been read yet. It has to come before the lock,
        // because Devices takes the same mutex, which is not recursive.
        Devices();
        std::lock_guard lock(mutex_);
        return unavailable_;
    }
    // Only marks the lists stale; the next Devices call replaces them. A device number from before
    // may then mean another device.
    void Forget(TDeviceScan scan) {
        std::lock_guard lock(mutex_);
        virtualListed_ = false;
        if (scan == TDeviceScan::All) {
            realListed_ = false;
            AlsaReloadConfiguration();
        }
    }
    // The number is given out before the open, because the device is built with its handle. A
    // failed open uses its number up, and counting from 1 keeps 0 invalid.
    TWaveInHandle Reserve() {
        std::lock_guard lock(mutex_);
        return nextHandle_++;
    }
    void Add(TWaveInHandle handle, std::shared_ptr<TCaptureDevice> device) {
        std::lock_guard lock(mutex_);
        open_[handle] = std::move(device);
    }
    // The result shares ownership, so the device outlives a Remove on another thread until the
    // caller lets go.
    std::shared_ptr<TCaptureDevice> Find(TWaveInHandle handle) {
        std::lock_guard lock(mutex_);
        const auto it = open_.find(handle);
        return it == open_.end() ? nullptr : it->second;
    }
    // Finding and erasing happen under one lock, so of two closes of the same handle only one gets
    // the device.
    std::shared_ptr<TCaptureDevice> Remove(TWaveInHandle handle) {
        std::lock_guard lock(mutex_);
        const auto it = open_.find(handle);
        if (it == open_.end()) {
            return nullptr;
        }
        auto device = std::move(it->second);
        open_.erase(it);
        return device;
    }

  private:
    static std::vector<TDeviceEntry> ReadVirtualDevices() {
        std::vector<TDeviceEntry> devices;
        if (const char* text = std::getenv("ZS_VIRTUAL_CAPTURE")) {
            for (auto& device : ParseVirtualCapture(text)) {
                // The text is copied here, before the entry is moved into the list. An entry that
                // carries an Error is listed too; only its open fails.
                TWaveInDevice info{device.Text, device.Text, TWaveInBackend::Virtual};
                devices.push_back({std::move(info), std::move(device)});
            }
        }
        return devices;
    }

    std::mutex mutex_;
    bool virtualListed_ = false;
    bool realListed_ = false;
    std::vector<TDeviceEntry> virtual_;
    std::vector<TDeviceEntry> real_;
    std::string unavailable_; // why real_ is empty
    std::map<TWaveInHandle, std::shared_ptr<TCaptureDevice>> open_;
    TWaveInHandle nextHandle_ = 1;
};

TRegistry& Registry() {
    static TRegistry registry;
    return registry;
}

const TOutcome<> InvalidHandle = Failed("the device is not open");

// Whether the service can capture in `format`.
TOutcome<> CheckFormat(const TWaveFormat& format) {
    if (format.wFormatTag != WAVE_FORMAT_PCM) {
        return Failed("only PCM capture is supported (format tag " +
                      std::to_string(format.wFormatTag) + ")");
    }
    if (format.wBitsPerSample != 8 && format.wBitsPerSample != 16) {
        return Failed(std::to_string(format.wBitsPerSample) +
                      "-bit samples are not supported (8 or 16 bits)");
    }
    // Zero channels or a zero rate need their own checks: with sizes of 0 to match they would pass
    // the products below.
    if (format.nChannels < 1) {
        return Failed("a format without channels cannot be captured");
    }
    if (format.nSamplesPerSec < 1) {
        return Failed("a sample rate of 0 Hz cannot be captured");
    }
    // 16-bit stereo at 44100 Hz needs a block of 2 * 16 / 8 = 4 bytes and 176400 bytes per second.
    // TFileSource turns frames into bytes with nBlockAlign, so a wrong value would misplace its
    // reads.
    if (format.nBlockAlign != format.nChannels * format.wBitsPerSample / 8 ||
        format.nAvgBytesPerSec != format.nSamplesPerSec * format.nBlockAlign) {
        return Failed("the format's block size or byte rate does not match its samples");
    }
    return {};
}

// The list index that `deviceId` stands for; -1 when there is no such device. WAVE_MAPPER is the
// system's default capture device: "default" when it is listed, otherwise the first device.
int DeviceIndex(const std::vector<TDeviceEntry>& devices, int deviceId) {
    const int count = static_cast<int>(devices.size());
    if (deviceId == WAVE_MAPPER) {
        for (int i = 0; i < count; ++i) {
            // A virtual device is passed over even if it is called "default". The fallback to
            // number 0 below may still pick a virtual one.
            if (!devices[static_cast<std::size_t>(i)].Virtual &&
                devices[static_cast<std::size_t>(i)].Info.Name == "default") {
                return i;
            }
        }
        return count > 0 ? 0 : -1;
    }
    return deviceId >= 0 && deviceId < count ? deviceId : -1;
}

// A backend's opened device, as the registry keeps it.
template <typename Device>
TOutcome<std::shared_ptr<TCaptureDevice>> Shared(TOutcome<std::unique_ptr<Device>> opened) {
    if (!opened.Ok()) {
        return opened.Failure();
    }
    return std::shared_ptr<TCaptureDevice>(std::move(opened).Value());
}

// Opens the device of `entry` on its backend.
TOutcome<std::shared_ptr<TCaptureDevice>>
OpenBackend(const TDeviceEntry& entry, TWaveInHandle handle, const TWaveFormat& format,
            TWaveInProc callback, std::uintptr_t instance) {
    if (entry.Virtual) {
        if (!entry.Virtual->Error.empty()) {
            return Failed(entry.Virtual->Error);
        }
        auto source = MakeVirtualSource(*entry.Virtual, format);
        if (!source.Ok()) {
            return source.Failure();
        }
        return std::shared_ptr<TCaptureDevice>(std::make_shared<TVirtualCapture>(
            handle, format, callback, instance, *entry.Virtual, std::move(source).Value()));
    }
    if (entry.Info.Backend == TWaveInBackend::Pulse) {
        // "default" is this list's own entry and not a source name of the server, so the name is
        // not passed on.
        const auto source = entry.Info.Name == "default" ? std::string() : entry.Info.Name;
        return Shared(TPulseCapture::Open(source, handle, format, callback, instance));
    }
    return Shared(TAlsaCapture::Open(entry.Info.Name, handle, format, callback, instance));
}

} // namespace

int waveInGetNumDevs() {
    return static_cast<int>(Registry().Devices().size());
}

std::string waveInGetDevName(int deviceId) {
    const auto devices = Registry().Devices();
    const int index = DeviceIndex(devices, deviceId);
    return index < 0 ? std::string() : devices[static_cast<std::size_t>(index)].Info.Name;
}

std::vector<TWaveInDevice> waveInGetDevices() {
    std::vector<TWaveInDevice> devices;
    // The list is a copy made for this call, so moving out of it leaves the registry's entries
    // whole.
    for (auto& entry : Registry().Devices()) {
        devices.push_back(std::move(entry.Info));
    }
    return devices;
}

std::string waveInNoDevicesReason() {
    return Registry().Unavailable();
}

// The first match wins, so a virtual device hides a real one of the same name.
int waveInFindDevice(const std::string& name) {
    const auto devices = Registry().Devices();
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].Info.Name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void waveInRefreshDevices(TDeviceScan scan) {
    Registry().Forget(scan);
}

TOutcome<> waveInOpen(TWaveInHandle& handle, int deviceId, const TWaveFormat& format,
                      TWaveInProc callback, std::uintptr_t instance) {
    // Cleared first, so every failing return below leaves it at 0.
    handle = 0;
    const auto devices = Registry().Devices();
    const int index = DeviceIndex(devices, deviceId);
    if (index < 0) {
        return Failed("there is no such device");
    }
    if (auto checked = CheckFormat(format); !checked.Ok()) {
        return checked;
    }
    const auto& entry = devices[static_cast<std::size_t>(index)];
    const auto reserved = Registry().Reserve();
    auto device = OpenBackend(entry, reserved, format, callback, instance);
    if (!device.Ok()) {
        return device.Failure();
    }
    // Launched before it is registered, so no call by handle can reach a device that has not been
    // launched.
    device.Value()->Launch();
    Registry().Add(reserved, device.Value());
    handle = reserved;
    return {};
}

TOutcome<> waveInStart(TWaveInHandle handle) {
    const auto device = Registry().Find(handle);
    return device ? device->Start() : InvalidHandle;
}

TOutcome<> waveInPrepareHeader(TWaveInHandle handle, WAVEHDR* header) {
    if (!Registry().Find(handle)) {
        return InvalidHandle;
    }
    // While the buffer is queued the device works with it, so its flags are left alone.
    if (header->dwFlags & WaveHeaderFlag::InQueue) {
        return Failed("the buffer is at the device");
    }
    header->dwFlags |= WaveHeaderFlag::Prepared;
    return {};
}

TOutcome<> waveInAddBuffer(TWaveInHandle handle, WAVEHDR* header) {
    const auto device = Registry().Find(handle);
    if (!device) {
        return InvalidHandle;
    }
    if (!(header->dwFlags & WaveHeaderFlag::Prepared)) {
        return Failed("the buffer is not prepared");
    }
    if (header->dwFlags & WaveHeaderFlag::InQueue) {
        return Failed("the buffer is already at the device");
    }
    return device->AddBuffer(header);
}

TOutcome<> waveInUnprepareHeader(TWaveInHandle handle, WAVEHDR* header) {
    if (!Registry().Find(handle)) {
        return InvalidHandle;
    }
    if (header->dwFlags & WaveHeaderFlag::InQueue) {
        return Failed("the buffer is still at the device");
    }
    // Clears this bit only; Done and dwBytesRecorded stay readable.
    header->dwFlags &= ~WaveHeaderFlag::Prepared;
    return {};
}

TOutcome<> waveInReset(TWaveInHandle handle) {
    const auto device = Registry().Find(handle);
    if (!device) {
        return InvalidHandle;
    }
    // Find has released the registry's lock by now, which matters because Reset may run the
    // callback on this thread.
    device->Reset();
    return {};
}

TOutcome<> waveInClose(TWaveInHandle handle) {
    // With the handle gone first, other calls on it fail while Close hands the buffers back. The
    // local pointer keeps the device alive until Close has returned.
    const auto device = Registry().Remove(handle);
    if (!device) {
        return InvalidHandle;
    }
    device->Close();
    return {};
}

std::uint64_t waveInGetLostFrames(TWaveInHandle handle) {
    const auto device = Registry().Find(handle);
    // A handle that is not open also gives 0, so the result alone does not tell it from a device
    // without loss.
    return device ? device->LostFrames() : 0;
}

std::optional<std::chrono::steady_clock::time_point> waveInGetFirstFrameTime(TWaveInHandle handle) {
    const auto device = Registry().Find(handle);
    return device ? device->FirstFrameTime() : std::nullopt;
}

std::string waveInGetFault(TWaveInHandle handle) {
    const auto device = Registry().Find(handle);
    // Empty for a handle that is not open too, just as for a device without a fault.
    return device ? device->Fault() : std::string();
}
