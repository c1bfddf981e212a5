#include "PulseCapture.h"

#include <cstdlib>

#include "PulseLibrary.h"

#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// The loaded library; only called once PulseLibrary has succeeded, so it is never null.
const TPulseLibrary& Pulse() {
    static const TPulseLibrary* const library = PulseLibrary().Value();
    return *library;
}

// Takes the wake-up requests the device thread has now seen.
void ClearWake(pa_mainloop_api* /*api*/, pa_io_event* /*event*/, int fd,
               pa_io_event_flags_t /*flags*/, void* /*self*/) {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(fd, &count, sizeof count);
}

using namespace std::chrono_literals;

// The name the server shows for our connection (in the desktop's volume control).
const char* const clientName = "Zelto Sonaro";
// A server that answers at all answers in well under a second; a busy machine gets room.
constexpr auto serverLimit = 5s;
// How far the reader may fall behind before sound is dropped (and counted as lost). A sound
// card's ring holds about half a second; a server may send in bursts of two seconds (a network
// or virtual source does), which must not count as lost.
constexpr std::uint32_t backlogMs = 3000;
// How much the server sends at a time. Every wake-up costs, so fewer larger pieces keep the CPU
// low; but the level meter and the status show what has arrived, ten times a second.
constexpr std::uint32_t fragmentMs = 100;

// Runs `loop` until `done()` holds; false when the time is up first or the loop fails.
template <typename Done>
bool RunUntil(pa_mainloop* loop, Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0us || Pulse().mainloop_prepare(loop, static_cast<int>(left.count())) < 0 ||
            Pulse().mainloop_poll(loop) < 0 || Pulse().mainloop_dispatch(loop) < 0) {
            return false;
        }
    }
    return true;
}

bool ContextSettled(pa_context* context) {
    const auto state = Pulse().context_get_state(context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
}

std::string ContextError(pa_context* context) {
    return Pulse().strerror(Pulse().context_errno(context));
}

// Connects `context` without ever starting a server, or says why no server answers.
TOutcome<> ConnectContext(pa_mainloop* loop, pa_context* context) {
    if (Pulse().context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return Failed("no sound server is running (" + ContextError(context) + ")");
    }
    if (!RunUntil(
            loop, [&] { return ContextSettled(context); }, serverLimit)) {
        return Failed("the sound server does not answer");
    }
    if (Pulse().context_get_state(context) != PA_CONTEXT_READY) {
        return Failed("cannot connect to the sound server (" + ContextError(context) + ")");
    }
    return {};
}

struct TListing {
    TPulseSources Found;
    bool ServerDone = false;
    bool SourcesDone = false;
};

void OnServerInfo(pa_context* /*context*/, const pa_server_info* info, void* data) {
    auto* listing = static_cast<TListing*>(data);
    if (info && info->default_source_name) {
        listing->Found.DefaultName = info->default_source_name;
    }
    if (info && info->default_sink_name) {
        listing->Found.DefaultSinkName = info->default_sink_name;
    }
    listing->ServerDone = true;
}

void OnSourceInfo(pa_context* /*context*/, const pa_source_info* info, int last, void* data) {
    auto* listing = static_cast<TListing*>(data);
    if (last != 0) {
        listing->SourcesDone = true;
        return;
    }
    listing->Found.Sources.push_back({info->name, info->description ? info->description : "",
                                      info->monitor_of_sink != PA_INVALID_INDEX,
                                      info->monitor_of_sink_name ? info->monitor_of_sink_name : "",
                                      info->sample_spec.rate, info->sample_spec.channels});
}

// Under a file-size limit (ulimit -f) the library cannot size its shared-memory file and says so
// on stderr ("ftruncate() failed") before going on without it; told not to use shared memory,
// it sends the sound over its socket from the start, without a word.
pa_context* NewContext(pa_mainloop_api* api) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return Pulse().context_new(api, clientName);
    }
    const std::unique_ptr<pa_proplist, void (*)(pa_proplist*)> properties(Pulse().proplist_new(),
                                                                          Pulse().proplist_free);
    Pulse().proplist_sets(properties.get(), PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "yes");
    return Pulse().context_new_with_proplist(api, clientName, properties.get());
}

void Release(pa_operation* operation) {
    if (operation) {
        Pulse().operation_unref(operation);
    }
}

} // namespace

TOutcome<TPulseSources> PulseListSources() {
    const char* address = std::getenv("PULSE_SERVER");
    const std::string server = address != nullptr && *address != '\0'
                                   ? std::string("the sound server at ") + address
                                   : std::string("the user's sound server");
    if (auto library = PulseLibrary(); !library.Ok()) {
        return Failed(server + ": " + library.Reason());
    }
    const std::unique_ptr<pa_mainloop, void (*)(pa_mainloop*)> loop(Pulse().mainloop_new(),
                                                                    Pulse().mainloop_free);
    if (!loop) {
        return Failed(server + ": out of memory");
    }
    const std::unique_ptr<pa_context, void (*)(pa_context*)> context(
        NewContext(Pulse().mainloop_get_api(loop.get())), [](pa_context* c) {
            Pulse().context_disconnect(c);
            Pulse().context_unref(c);
        });
    if (!context) {
        return Failed(server + ": out of memory");
    }
    if (auto connected = ConnectContext(loop.get(), context.get()); !connected.Ok()) {
        return Failed(server + ": " + connected.Reason());
    }
    TListing listing;
    Release(Pulse().context_get_server_info(context.get(), OnServerInfo, &listing));
    Release(Pulse().context_get_source_info_list(context.get(), OnSourceInfo, &listing));
    if (!RunUntil(
            loop.get(), [&] { return listing.ServerDone && listing.SourcesDone; }, serverLimit)) {
        return Failed(server + ": it does not list its sources");
    }
    return std::move(listing.Found);
}

void TPulseCapture::TLoopFree::operator()(pa_mainloop* loop) const {
    Pulse().mainloop_free(loop);
}

void TPulseCapture::TContextFree::operator()(pa_context* context) const {
    Pulse().context_disconnect(context);
    Pulse().context_unref(context);
}

void TPulseCapture::TStreamFree::operator()(pa_stream* stream) const {
    // Disconnecting reports a state change; nobody is there to hear it any more.
    Pulse().stream_set_state_callback(stream, nullptr, nullptr);
    Pulse().stream_set_read_callback(stream, nullptr, nullptr);
    Pulse().stream_disconnect(stream);
    Pulse().stream_unref(stream);
}

TOutcome<std::unique_ptr<TPulseCapture>>
TPulseCapture::Open(const std::string& source, TWaveInHandle handle, const TWaveFormat& format,
                    TWaveInProc callback, std::uintptr_t instance) {
    std::unique_ptr<TPulseCapture> device(
        new TPulseCapture(handle, format, callback, instance, source));
    if (auto connected = device->Connect(); !connected.Ok()) {
        return connected.Failure();
    }
    return device;
}

TPulseCapture::TPulseCapture(TWaveInHandle handle, const TWaveFormat& format, TWaveInProc callback,
                             std::uintptr_t instance, std::string source)
    : TCaptureDevice(handle, format, callback, instance), source_(std::move(source)) {}

TPulseCapture::~TPulseCapture() {
    Close();
}

TPulseCapture::TWakeFd::~TWakeFd() {
    if (fd >= 0) {
        ::close(fd);
    }
}

TOutcome<> TPulseCapture::Connect() {
    if (auto library = PulseLibrary(); !library.Ok()) {
        return library.Failure();
    }
    loop_.reset(Pulse().mainloop_new());
    if (!loop_) {
        return Failed("cannot start the sound server's client");
    }
    // pa_mainloop_wakeup only interrupts a poll under way: one asked for while the loop prepares
    // is lost, and a close could then wait for ever on a source that sends nothing. An eventfd
    // in the poll set keeps the request until the loop has seen it.
    wake_.fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    pa_mainloop_api* api = Pulse().mainloop_get_api(loop_.get());
    if (wake_.fd < 0 ||
        api->io_new(api, wake_.fd, PA_IO_EVENT_INPUT, ClearWake, nullptr) == nullptr) {
        return Failed("cannot start the sound server's client");
    }
    context_.reset(NewContext(api));
    if (!context_) {
        return Failed("cannot start the sound server's client");
    }
    if (auto connected = ConnectContext(loop_.get(), context_.get()); !connected.Ok()) {
        return connected;
    }
    pa_sample_spec sampleFormat{};
    sampleFormat.format = format_.wBitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    sampleFormat.rate = format_.nSamplesPerSec;
    sampleFormat.channels = static_cast<std::uint8_t>(std::min<unsigned>(format_.nChannels, 255));
    if (format_.nChannels > PA_CHANNELS_MAX || !Pulse().sample_spec_valid(&sampleFormat)) {
        return Failed("the sound server cannot record " + std::to_string(format_.nChannels) +
                      " channels at " + std::to_string(format_.nSamplesPerSec) + " Hz");
    }
    pa_channel_map map{};
    Pulse().channel_map_init_extend(&map, sampleFormat.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_.reset(Pulse().stream_new(context_.get(), "Registrazione", &sampleFormat, &map));
    if (!stream_) {
        return Failed("the sound server refuses the format (" + ContextError(context_.get()) + ")");
    }
    Pulse().stream_set_read_callback(stream_.get(), StreamRead, this);
    full_.reserve(64); // more buffers than one piece of sound fills: no allocation while recording
    backlogBytes_ = std::size_t{format_.nAvgBytesPerSec} * backlogMs / 1000;
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = std::max<std::uint32_t>(format_.nSamplesPerSec * fragmentMs / 1000, 1) *
                    format_.nBlockAlign;
    // The source a recording starts on stays its source: when it goes, the recording ends
    // instead of going on from another input, whose sound (often silence from a monitor or a
    // built-in microphone) would join the file unnoticed. That holds for the default's source
    // too; a new default is taken at the next recording.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                       PA_STREAM_DONT_MOVE | PA_STREAM_AUTO_TIMING_UPDATE);
    if (Pulse().stream_connect_record(stream_.get(), source_.empty() ? nullptr : source_.c_str(),
                                      &attr, flags) < 0) {
        return Failed("the sound server refuses to record (" + ContextError(context_.get()) + ")");
    }
    const auto settled = [&] {
        const auto state = Pulse().stream_get_state(stream_.get());
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    };
    if (!RunUntil(loop_.get(), settled, serverLimit)) {
        return Failed("the sound server does not answer");
    }
    if (Pulse().stream_get_state(stream_.get()) != PA_STREAM_READY) {
        if (Pulse().context_errno(context_.get()) == PA_ERR_NOENTITY) {
            return Failed(source_.empty() ? "the sound server has no source to record from"
                                          : "the sound server has no source '" + source_ + "'");
        }
        return Failed("the sound server refuses to record (" + ContextError(context_.get()) + ")");
    }
    if (const char* connected = Pulse().stream_get_device_name(stream_.get())) {
        connectedSource_ = connected;
    }
    // From here on a failure is the recording's, reported through the fault.
    Pulse().stream_set_state_callback(stream_.get(), StreamState, this);
    return {};
}

void TPulseCapture::Capture() {
    std::unique_lock lock(mutex_);
    bool loopBroken = false;
    while (!Closing()) {
        if (ServiceReset(lock)) {
            continue;
        }
        if (loopBroken) {
            changed_.wait(lock);
            continue;
        }
        const bool record = Started() && !failed_;
        if (record == corked_) {
            Cork(!record);
        }
        lock.unlock();
        // Runs the stream's callbacks; Wake interrupts it.
        const int result = Pulse().mainloop_iterate(loop_.get(), 1, nullptr);
        lock.lock();
        if (result < 0) {
            loopBroken = true;
            GiveUp(lock, "the connection to the sound server broke");
        } else if (soundWaiting_) {
            Drain(); // what waited for a buffer, when one has come
            if (!full_.empty()) {
                lock.unlock();
                HandBackFull();
                lock.lock();
            }
        }
    }
}

void TPulseCapture::Wake() {
    // A buffer added while nothing waits for one is filled by the next read callback anyway;
    // waking the thread for it would cost a round of the loop per buffer.
    if (quietAdd_) {
        quietAdd_ = false;
        return;
    }
    if (wake_.fd >= 0) { // none when the open failed early
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_.fd, &one, sizeof one);
    }
}

void TPulseCapture::OnStart() {
    capturing_ = !queue_.empty();
}

void TPulseCapture::BeforeAdd(std::unique_lock<std::mutex>& /*lock*/) {
    capturing_ = capturing_ || Started();
    quietAdd_ = !soundWaiting_;
}

void TPulseCapture::OnReset(std::unique_lock<std::mutex>& /*lock*/) {
    if (!failed_) {
        Cork(true);
        Release(Pulse().stream_flush(stream_.get(), nullptr, nullptr));
        // What has reached us already belongs to the recording that ends here.
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (Pulse().stream_peek(stream_.get(), &data, &bytes) == 0 && bytes > 0) {
            Pulse().stream_drop(stream_.get());
        }
        pieceDone_ = 0;
    }
    capturing_ = false;
}

std::optional<std::chrono::nanoseconds> TPulseCapture::CaptureDelay() {
    // The server's latency reaches from the source to the end of what we have not dropped yet;
    // what follows the buffer in the stream came later. Only a timing update taken since the
    // stream was uncorked tells it: one from before was seen to be off by tens of milliseconds.
    const pa_timing_info* timing = Pulse().stream_get_timing_info(stream_.get());
    pa_usec_t latency = 0;
    int negative = 0;
    if (timing == nullptr || timing->timestamp.tv_sec < uncorkedAt_.tv_sec ||
        (timing->timestamp.tv_sec == uncorkedAt_.tv_sec &&
         timing->timestamp.tv_usec <= uncorkedAt_.tv_usec) ||
        Pulse().stream_get_latency(stream_.get(), &latency, &negative) != 0 || negative != 0) {
        return std::nullopt;
    }
    const std::size_t readable = Pulse().stream_readable_size(stream_.get());
    const std::size_t after = readable == static_cast<std::size_t>(-1) || readable < pieceUsed_
                                  ? 0
                                  : readable - pieceUsed_;
    const auto usec =
        static_cast<std::int64_t>(latency) - static_cast<std::int64_t>(after) * 1'000'000 /
                                                 std::max<std::int64_t>(format_.nAvgBytesPerSec, 1);
    return std::chrono::microseconds(std::max<std::int64_t>(usec, 0));
}

void TPulseCapture::StreamRead(pa_stream* /*stream*/, std::size_t /*bytes*/, void* self) {
    auto* device = static_cast<TPulseCapture*>(self);
    {
        std::unique_lock lock(device->mutex_);
        device->Drain();
    }
    device->HandBackFull();
}

void TPulseCapture::StreamState(pa_stream* stream, void* self) {
    auto* device = static_cast<TPulseCapture*>(self);
    const auto state = Pulse().stream_get_state(stream);
    if (PA_STREAM_IS_GOOD(state)) {
        return;
    }
    const auto error = Pulse().context_errno(Pulse().stream_get_context(stream));
    const std::string& connected = device->connectedSource_;
    const std::string name = !device->source_.empty() ? "'" + device->source_ + "'"
                             : connected.empty()      ? "the default source"
                                                      : "'" + connected + "' (the default source)";
    std::unique_lock lock(device->mutex_);
    if (error == PA_ERR_KILLED || error == PA_ERR_NOENTITY) {
        device->GiveUp(lock, "the sound source " + name + " has gone (unplugged or removed)");
    } else {
        device->GiveUp(lock, "the sound server stopped recording from " + name + " (" +
                                 Pulse().strerror(error) + ")");
    }
}

void TPulseCapture::Drain() {
    soundWaiting_ = false;
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (!failed_ && Pulse().stream_peek(stream_.get(), &data, &bytes) == 0 && bytes > 0) {
        const std::size_t left = bytes - pieceDone_;
        // A hole: the server dropped this much before it reached us.
        const bool hole = data == nullptr;
        if (!Started()) {
            // Before the start or after a reset: nobody is recording this.
        } else if (!hole && !queue_.empty()) {
            pieceDone_ += Store(static_cast<const std::uint8_t*>(data) + pieceDone_, left);
            if (pieceDone_ < bytes) {
                continue; // the buffers ran out; the rest waits for the next one
            }
        } else if (!hole && Pulse().stream_readable_size(stream_.get()) <= backlogBytes_) {
            soundWaiting_ = true;
            return; // kept for the next buffer
        } else {
            CountLostBytes(left); // a hole, or the reader is too far behind
        }
        Pulse().stream_drop(stream_.get());
        pieceDone_ = 0;
    }
}

std::size_t TPulseCapture::Store(const std::uint8_t* data, std::size_t bytes) {
    std::size_t stored = 0;
    while (stored < bytes && !queue_.empty()) {
        // Only this thread takes buffers off the queue, so the first one stays ours.
        auto* header = queue_.front();
        const std::size_t room = (header->dwBufferLength - header->dwBytesRecorded) /
                                 format_.nBlockAlign * format_.nBlockAlign;
        const std::size_t count = std::min(room, bytes - stored);
        std::memcpy(header->lpData + header->dwBytesRecorded, data + stored, count);
        header->dwBytesRecorded += static_cast<std::uint32_t>(count);
        stored += count;
        if (count == room) {
            // How much of the piece this buffer took, for the latency of its last frame.
            pieceUsed_ = pieceDone_ + stored;
            NoteHandBack(*header);
            full_.push_back(header);
            queue_.pop_front();
        }
    }
    return stored;
}

void TPulseCapture::HandBackFull() {
    for (WAVEHDR* header : full_) {
        Deliver(header);
    }
    full_.clear();
}

void TPulseCapture::CountLostBytes(std::size_t bytes) {
    if (capturing_) {
        CountLost(bytes / format_.nBlockAlign);
    }
}

void TPulseCapture::GiveUp(std::unique_lock<std::mutex>& lock, const std::string& reason) {
    if (!failed_) {
        failed_ = true;
        Fail(lock, reason);
    }
}
void TPulseCapture::Cork(bool cork) {
    if (!cork) {
        gettimeofday(&uncorkedAt_, nullptr);
    }
    Release(Pulse().stream_cork(stream_.get(), cork ? 1 : 0, nullptr, nullptr));
    corked_ = cork;
}
