#include "AlsaCapture.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// libasound prints its own diagnostics to stderr; our callers report failures themselves.
void Silent(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(Silent); });
}

std::string AlsaReason(long error) {
    return snd_strerror(static_cast<int>(error));
}

// The hint's value for `id`, freed by us as libasound asks.
std::string HintValue(const void* hint, const char* id) {
    char* value = snd_device_name_get_hint(hint, id);
    std::string text = value ? value : "";
    std::free(value);
    return text;
}

// The plugin type of a PCM definition ("hw", "pulse", "jack", ...); empty when unknown.
std::string PcmType(const std::string& name) {
    snd_config_t* definition = nullptr;
    if (snd_config_update() < 0 ||
        snd_config_search_definition(snd_config, "pcm", name.c_str(), &definition) < 0) {
        return {};
    }
    std::string type;
    snd_config_t* node = nullptr;
    const char* text = nullptr;
    if (snd_config_search(definition, "type", &node) >= 0 &&
        snd_config_get_string(node, &text) >= 0) {
        type = text;
    }
    snd_config_delete(definition);
    return type;
}

// The hints also name converter plugins and sound servers that are not there; a PCM counts as a
// capture device when it opens, or is only busy now. A JACK PCM is not tried: its client library
// prints to the terminal and may start a JACK server; JACK users reach it through "default".
bool CanCapture(const std::string& name) {
    if (PcmType(name) == "jack") {
        return false;
    }
    snd_pcm_t* pcm = nullptr;
    const int err = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (err == 0) {
        snd_pcm_close(pcm);
    }
    return err == 0 || err == -EBUSY || err == -EAGAIN;
}

struct THwParamsFree {
    void operator()(snd_pcm_hw_params_t* params) const { snd_pcm_hw_params_free(params); }
};

// Applies the capture format, or says why the PCM refuses it.
TOutcome<> Configure(snd_pcm_t* pcm, const TWaveFormat& format, snd_pcm_uframes_t& period,
                     snd_pcm_uframes_t& buffer) {
    snd_pcm_hw_params_t* raw = nullptr;
    if (const int err = snd_pcm_hw_params_malloc(&raw); err < 0) {
        return Failed(AlsaReason(err));
    }
    const std::unique_ptr<snd_pcm_hw_params_t, THwParamsFree> params(raw);
    const auto sampleFormat =
        format.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    int err = snd_pcm_hw_params_any(pcm, raw);
    if (err < 0) {
        return Failed("cannot read what it supports (" + AlsaReason(err) + ")");
    }
    if ((err = snd_pcm_hw_params_set_access(pcm, raw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
        return Failed("interleaved reading is not supported (" + AlsaReason(err) + ")");
    }
    if ((err = snd_pcm_hw_params_set_format(pcm, raw, sampleFormat)) < 0) {
        return Failed(std::to_string(format.wBitsPerSample) + "-bit samples are not supported (" +
                      AlsaReason(err) + ")");
    }
    if ((err = snd_pcm_hw_params_set_channels(pcm, raw, format.nChannels)) < 0) {
        return Failed(std::to_string(format.nChannels) + " channels are not supported (" +
                      AlsaReason(err) + ")");
    }
    if ((err = snd_pcm_hw_params_set_rate(pcm, raw, format.nSamplesPerSec, 0)) < 0) {
        return Failed(std::to_string(format.nSamplesPerSec) + " Hz is not supported (" +
                      AlsaReason(err) + ")");
    }
    // Periods of about 100 ms, about one device buffer at 44.1 kHz stereo: every wake-up costs
    // (through a sound server about as much as the data), and 25 ms periods took three times the
    // CPU. A ring of about half a second rides out a reader that is late by a few buffers.
    unsigned periodUs = 100000;
    unsigned bufferUs = 500000;
    snd_pcm_hw_params_set_period_time_near(pcm, raw, &periodUs, nullptr);
    snd_pcm_hw_params_set_buffer_time_near(pcm, raw, &bufferUs, nullptr);
    if ((err = snd_pcm_hw_params(pcm, raw)) < 0) {
        return Failed("the settings are refused (" + AlsaReason(err) + ")");
    }
    snd_pcm_hw_params_get_period_size(raw, &period, nullptr);
    snd_pcm_hw_params_get_buffer_size(raw, &buffer);
    period = std::max<snd_pcm_uframes_t>(period, 1);
    return {};
}

} // namespace

std::vector<TWaveInDevice> AlsaCaptureDevices() {
    SilenceAlsa();
    std::vector<TWaveInDevice> devices;
    const auto listed = [&](const std::string& name) {
        return std::any_of(devices.begin(), devices.end(),
                           [&](const TWaveInDevice& device) { return device.Name == name; });
    };
    if (CanCapture("default")) {
        devices.push_back({"default", "Default ALSA device", TWaveInBackend::Alsa});
    }
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) == 0) {
        for (void** hint = hints; *hint; ++hint) {
            const auto name = HintValue(*hint, "NAME");
            const auto direction = HintValue(*hint, "IOID"); // empty: both directions
            if (name.empty() || name == "null" || !(direction.empty() || direction == "Input") ||
                listed(name) || !CanCapture(name)) {
                continue;
            }
            // "HDA Intel PCH, ALC892 Analog\nFront microphone": one line for a menu.
            auto description = HintValue(*hint, "DESC");
            std::replace(description.begin(), description.end(), '\n', ' ');
            devices.push_back(
                {name, description.empty() ? name : description, TWaveInBackend::Alsa});
        }
        snd_device_name_free_hint(hints);
    }
    return devices;
}

void AlsaReloadConfiguration() {
    snd_config_update_free_global();
}

void TAlsaCapture::TPcmCloser::operator()(_snd_pcm* pcm) const {
    snd_pcm_close(pcm);
}

TOutcome<std::unique_ptr<TAlsaCapture>>
TAlsaCapture::Open(const std::string& name, TWaveInHandle handle, const TWaveFormat& format,
                   TWaveInProc callback, std::uintptr_t instance) {
    SilenceAlsa();
    snd_pcm_t* raw = nullptr;
    // Non-blocking: a busy device fails at once, and reads never block the device thread.
    if (const int err = snd_pcm_open(&raw, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
        err < 0) {
        return Failed(AlsaReason(err));
    }
    std::unique_ptr<_snd_pcm, TPcmCloser> pcm(raw);
    snd_pcm_uframes_t period = 0;
    snd_pcm_uframes_t buffer = 0;
    if (auto configured = Configure(raw, format, period, buffer); !configured.Ok()) {
        return configured.Failure();
    }
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        return Failed(std::string("cannot create a wake-up event: ") + std::strerror(errno));
    }
    std::unique_ptr<TAlsaCapture> device(
        new TAlsaCapture(handle, format, callback, instance, std::move(pcm), wakeFd));
    device->periodFrames_ = period;
    device->bufferFrames_ = buffer;
    return device;
}

TAlsaCapture::TAlsaCapture(TWaveInHandle handle, const TWaveFormat& format, TWaveInProc callback,
                           std::uintptr_t instance, std::unique_ptr<_snd_pcm, TPcmCloser> pcm,
                           int wakeFd)
    : TCaptureDevice(handle, format, callback, instance), pcm_(std::move(pcm)), wakeFd_(wakeFd) {}

TAlsaCapture::~TAlsaCapture() {
    Close();
    close(wakeFd_);
}

void TAlsaCapture::Capture() {
    std::unique_lock lock(mutex_);
    bool failed = false;
    while (!Closing()) {
        if (ServiceReset(lock)) {
            continue;
        }
        if (!Started() || queue_.empty() || failed) {
            changed_.wait(lock);
            continue;
        }
        if (FrontIsFull()) {
            ReturnFront(lock);
            continue;
        }
        lock.unlock();
        const auto got = ReadFront();
        if (got == -EAGAIN) {
            WaitForData();
        }
        lock.lock();
        if (got > 0 && FrontIsFull()) {
            ReturnFront(lock);
        } else if (got == -EPIPE || got == -ESTRPIPE) {
            CountLost(OverrunFrames());
            if (const int err = snd_pcm_recover(pcm_.get(), static_cast<int>(got), 1); err < 0) {
                Fail(lock, "capture stopped after an overrun: " + AlsaReason(err));
                failed = true;
            }
        } else if (got < 0 && got != -EAGAIN) {
            if (snd_pcm_recover(pcm_.get(), static_cast<int>(got), 1) < 0) {
                Fail(lock, "capture failed: " + AlsaReason(got));
                failed = true;
            }
        }
    }
}

// Only the device thread fills the first buffer and takes buffers off the queue, so the first
// one stays this thread's while it reads without the lock.
long TAlsaCapture::ReadFront() {
    auto* header = queue_.front();
    const auto room = (header->dwBufferLength - header->dwBytesRecorded) / format_.nBlockAlign;
    // At most one period per read: a larger read from some plugins loses data.
    const auto got = snd_pcm_readi(pcm_.get(), header->lpData + header->dwBytesRecorded,
                                   std::min<snd_pcm_uframes_t>(room, periodFrames_));
    if (got > 0) {
        header->dwBytesRecorded += static_cast<std::uint32_t>(got * format_.nBlockAlign);
    }
    return got;
}

bool TAlsaCapture::FrontIsFull() const {
    const auto* header = queue_.front();
    return header->dwBufferLength - header->dwBytesRecorded < format_.nBlockAlign;
}

void TAlsaCapture::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
}

void TAlsaCapture::OnReset(std::unique_lock<std::mutex>& lock) {
    // What the device has recorded up to now still goes into the buffers, then the rest of the
    // ring is dropped.
    while (Started() && !queue_.empty() && ReadFront() > 0) {
        if (FrontIsFull()) {
            ReturnFront(lock);
        }
    }
    snd_pcm_drop(pcm_.get());
    snd_pcm_prepare(pcm_.get());
}

std::optional<std::chrono::nanoseconds> TAlsaCapture::CaptureDelay() {
    // Frames the device has captured that no read has taken yet.
    snd_pcm_sframes_t frames = 0;
    if (snd_pcm_delay(pcm_.get(), &frames) < 0 || frames < 0) {
        return {};
    }
    return std::chrono::nanoseconds(std::int64_t{frames} * 1'000'000'000 /
                                    std::max<std::uint32_t>(format_.nSamplesPerSec, 1));
}

void TAlsaCapture::WaitForData() {
    const int count = snd_pcm_poll_descriptors_count(pcm_.get());
    std::vector<pollfd> fds(static_cast<std::size_t>(std::max(count, 0)) + 1);
    fds[0] = {wakeFd_, POLLIN, 0};
    snd_pcm_poll_descriptors(pcm_.get(), fds.data() + 1, static_cast<unsigned>(count));
    // The time-out only guards against a plugin whose descriptors never signal.
    poll(fds.data(), fds.size(), 500);
    std::uint64_t wakes = 0;
    [[maybe_unused]] const auto drained = read(wakeFd_, &wakes, sizeof wakes);
}

std::uint64_t TAlsaCapture::OverrunFrames() {
    snd_pcm_status_t* status = nullptr;
    snd_pcm_status_alloca(&status);
    std::uint64_t frames = bufferFrames_;
    if (snd_pcm_status(pcm_.get(), status) == 0 &&
        snd_pcm_status_get_state(status) == SND_PCM_STATE_XRUN) {
        snd_timestamp_t now{};
        snd_timestamp_t overrun{};
        snd_pcm_status_get_tstamp(status, &now);
        snd_pcm_status_get_trigger_tstamp(status, &overrun);
        const double seconds = static_cast<double>(now.tv_sec - overrun.tv_sec) +
                               static_cast<double>(now.tv_usec - overrun.tv_usec) / 1e6;
        if (overrun.tv_sec != 0 && seconds > 0) {
            frames += static_cast<std::uint64_t>(seconds * format_.nSamplesPerSec);
        }
    }
    return frames;
}
