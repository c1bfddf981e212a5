#pragma once

#include "CaptureDevice.h"

#include <memory>
#include <string>
#include <vector>

struct _snd_pcm;

// The capture PCMs of this machine: "default", then the capture-capable PCMs of the device hints
// in their order, each when it opens for capture or is busy. "null" is never listed. Their
// descriptions are the hints' (card name first).
std::vector<TWaveInDevice> AlsaCaptureDevices();
// Makes the next listing or open read the ALSA configuration again (a sound server that has
// started since is then found). Only while no PCM is open.
void AlsaReloadConfiguration();

// An ALSA capture PCM. The device thread reads interleaved frames with snd_pcm_readi, one period
// at a time, straight into the first queued buffer. Overruns are recovered and counted.
class TAlsaCapture : public TCaptureDevice {
  public:
    // Opens `name` in `format`, or says why the PCM or the format is refused.
    static TOutcome<std::unique_ptr<TAlsaCapture>>
    Open(const std::string& name, TWaveInHandle handle, const TWaveFormat& format,
         TWaveInProc callback, std::uintptr_t instance);
    ~TAlsaCapture() override;

  protected:
    void Capture() override;
    void Wake() override;
    void OnReset(std::unique_lock<std::mutex>& lock) override;
    std::optional<std::chrono::nanoseconds> CaptureDelay() override;

  private:
    struct TPcmCloser {
        void operator()(_snd_pcm* pcm) const;
    };
    TAlsaCapture(TWaveInHandle handle, const TWaveFormat& format, TWaveInProc callback,
                 std::uintptr_t instance, std::unique_ptr<_snd_pcm, TPcmCloser> pcm, int wakeFd);
    // Reads what the PCM has, up to one period, into the first queued buffer; the frames read or
    // a negative error.
    long ReadFront();
    bool FrontIsFull() const;
    // Blocks until the PCM has data or Wake is called.
    void WaitForData();
    // Frames an overrun has dropped: what filled the ring, plus what came until now.
    std::uint64_t OverrunFrames();

    std::unique_ptr<_snd_pcm, TPcmCloser> pcm_;
    const int wakeFd_;
    unsigned long periodFrames_ = 0;
    unsigned long bufferFrames_ = 0;
};
