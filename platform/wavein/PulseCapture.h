#pragma once

#include "CaptureDevice.h"

#include <sys/time.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pa_mainloop;
struct pa_context;
struct pa_stream;

// A source of the desktop's sound server (PulseAudio, or PipeWire through pipewire-pulse).
struct TPulseSource {
    std::string Name;        // the server's name for it, stable across restarts
    std::string Description; // as the desktop shows it ("Monitor of Built-in Audio")
    bool Monitor = false;    // what a sink plays
    std::string MonitorOf;   // the sink whose monitor it is
    std::uint32_t Rate = 0;  // the format the source runs at
    std::uint8_t Channels = 0;
};

// The server's sources in its order, and which one is its default.
struct TPulseSources {
    std::vector<TPulseSource> Sources;
    std::string DefaultName;
    std::string DefaultSinkName; // the default output
};

// Asks the sound server (PULSE_SERVER, else the user's own) for its sources; fails when no server
// answers within a few seconds ("the sound server at unix:/run/x: no sound server is running
// (Connection refused)"). Never starts a server.
TOutcome<TPulseSources> PulseListSources();

// Capture from one source through libpulse. The device thread runs a libpulse main loop of its
// own: the stream's read callback copies what the server has sent into the queued buffers and
// hands full buffers back, and does nothing else. What comes while no buffer is queued waits in
// the stream, up to a backlog of a few seconds (servers may send in bursts); beyond it, and in
// the holes the server reports, sound is dropped and counted as lost. A source or server that
// goes away while recording becomes the device's fault, and every queued buffer is handed back
// with what it holds.
class TPulseCapture : public TCaptureDevice {
  public:
    // Opens `source` (empty: the server's default, following it when it changes) in `format`,
    // or says why the server, the source or the format is refused.
    static TOutcome<std::unique_ptr<TPulseCapture>>
    Open(const std::string& source, TWaveInHandle handle, const TWaveFormat& format,
         TWaveInProc callback, std::uintptr_t instance);
    ~TPulseCapture() override;

  protected:
    void Capture() override;
    void Wake() override;
    void OnStart() override;
    void BeforeAdd(std::unique_lock<std::mutex>& lock) override;
    void OnReset(std::unique_lock<std::mutex>& lock) override;
    std::optional<std::chrono::nanoseconds> CaptureDelay() override;

  private:
    struct TLoopFree {
        void operator()(pa_mainloop* loop) const;
    };
    struct TContextFree {
        void operator()(pa_context* context) const;
    };
    struct TStreamFree {
        void operator()(pa_stream* stream) const;
    };
    TPulseCapture(TWaveInHandle handle, const TWaveFormat& format, TWaveInProc callback,
                  std::uintptr_t instance, std::string source);
    // Connects and waits until the stream records (corked), or says why it cannot.
    TOutcome<> Connect();
    static void StreamRead(pa_stream* stream, std::size_t bytes, void* self);
    static void StreamState(pa_stream* stream, void* self);
    // Device thread, under `mutex_`: moves what the stream holds into the queued buffers; those
    // it fills wait in `full_`.
    void Drain();
    // Under `mutex_`: copies up to `bytes` into the queued buffers; how many were taken. The
    // buffers it fills wait in `full_`.
    std::size_t Store(const std::uint8_t* data, std::size_t bytes);
    // Device thread, without `mutex_`: hands back the buffers in `full_`, in order.
    void HandBackFull();
    void CountLostBytes(std::size_t bytes);
    // Under `mutex_`: the source stopped for good (once; the first reason counts).
    void GiveUp(std::unique_lock<std::mutex>& lock, const std::string& reason);
    void Cork(bool cork);

    // Closed after the loop that watches it.
    struct TWakeFd {
        int fd = -1;
        ~TWakeFd();
    };

    const std::string source_;
    std::string connectedSource_; // the source the server gave the stream (the default's, too)
    TWakeFd wake_;
    std::unique_ptr<pa_mainloop, TLoopFree> loop_;
    std::unique_ptr<pa_context, TContextFree> context_;
    std::unique_ptr<pa_stream, TStreamFree> stream_;
    // Filled and off the queue, handed back once `mutex_` is free: the reader and the feeder the
    // callback wakes then find no lock held, instead of waiting for it again at once.
    std::vector<WAVEHDR*> full_;
    std::size_t backlogBytes_ = 0;
    std::size_t pieceDone_ = 0; // bytes of the stream's first piece already stored
    std::size_t pieceUsed_ = 0; // the same while a buffer filled from it is handed back
    timeval uncorkedAt_{};      // when the stream last began to record
    bool soundWaiting_ = false; // the stream holds sound that found no buffer
    bool quietAdd_ = false;     // the buffer being added needs no wake-up
    bool corked_ = true;        // device thread only
    bool capturing_ = false;    // a buffer has been added since the start
    bool failed_ = false;
};
