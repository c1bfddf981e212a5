#include "HttpExchange.h"

#include "CurlLibrary.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

// The Content-Length query reads into a 1024-byte buffer with room for the terminating NUL.
constexpr std::size_t lengthBufferBytes = 1024;
// Received bytes kept ahead of the reader; beyond this the transfer pauses until the reader
// catches up, so a large file is never held in memory.
constexpr std::size_t aheadLimitBytes = 64 * 1024;
constexpr long maxHttpRedirects = 10;
// Longest single wait inside the transfer loop; the stall deadline is checked after each.
constexpr int pollSliceMs = 100;
// libcurl refuses a header line longer than this, reporting it as out of memory.
constexpr int maxHeaderLineKiB = 100;

std::string Lower(std::string text) {
    // ASCII letters only, whatever the locale.
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A host is used as the address gives it; anything that is not a plain host name (a port,
// user information, another scheme) cannot name a server reachable on port 80.
bool IsPlainHostName(const std::string& host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_';
    });
}

// Names under the top-level domain "invalid" never resolve (RFC 6761): asking for one would only
// tell the network that the program runs.
bool IsReservedInvalid(std::string host) {
    host = Lower(host);
    if (host.ends_with('.')) {
        host.pop_back();
    }
    return host == "invalid" || host.ends_with(".invalid");
}

} // namespace

struct THttpExchange::TTransfer {
    const TCurlLibrary* curl = nullptr;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    int stallTimeoutMs = 0;
    int deadlineMs = 0;
    int minBytesPerSecond = 0;
    int rateWindowMs = 0;
    Clock::time_point started = Clock::now();
    Clock::time_point deadline = Clock::time_point::max();
    std::function<bool()> cancelled;
    // The connection's socket, to see bytes arrive that libcurl keeps until a header line is
    // complete.
    curl_socket_t socket = CURL_SOCKET_BAD;

    // Headers of the response being received; a response that curl follows or that is only
    // provisional is replaced by the next one.
    long status = 0;
    bool locationSeen = false;
    std::optional<std::string> contentLength;
    bool headersComplete = false;

    std::string pending; // received body bytes not yet read, from readPosition on
    std::size_t readPosition = 0;
    bool paused = false;
    // Header and body bytes handed over by libcurl in the current step.
    long long deliveredBytes = 0;
    // Bytes received so far, and the rate window in the time spent driving the transfer (the
    // caller's time between reads does not count).
    long long receivedBytes = 0;
    Clock::duration drivenTime{};
    Clock::duration windowStart{};
    long long windowStartBytes = 0;

    THttpState state = THttpState::hsReceiving;
    std::string error;

    ~TTransfer() {
        if (curl == nullptr) {
            return;
        }
        if (multi != nullptr && easy != nullptr) {
            curl->multi_remove_handle(multi, easy);
        }
        if (easy != nullptr) {
            curl->easy_cleanup(easy);
        }
        if (multi != nullptr) {
            curl->multi_cleanup(multi);
        }
        curl->slist_free_all(headers);
    }

    std::size_t Available() const { return pending.size() - readPosition; }

    void Fail(THttpState failure, const std::string& reason) {
        state = failure;
        error = reason;
    }

    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
        auto& t = *static_cast<TTransfer*>(self);
        const std::string line(data, size * count);
        t.deliveredBytes += static_cast<long long>(line.size());
        if (line.rfind("HTTP/", 0) == 0) {
            t.status = 0;
            t.locationSeen = false;
            t.contentLength.reset();
            t.headersComplete = false;
            const auto space = line.find(' ');
            if (space != std::string::npos) {
                t.status = std::strtol(line.c_str() + space + 1, nullptr, 10);
            }
        } else if (Trim(line).empty()) {
            const bool followed = t.status >= 300 && t.status < 400 && t.locationSeen;
            const bool provisional = t.status >= 100 && t.status < 200;
            t.headersComplete = !followed && !provisional;
        } else if (const auto colon = line.find(':'); colon != std::string::npos) {
            const std::string name = Lower(Trim(line.substr(0, colon)));
            if (name == "content-length") {
                t.contentLength = Trim(line.substr(colon + 1));
            } else if (name == "location") {
                t.locationSeen = true;
            }
        }
        return size * count;
    }

    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
        auto& t = *static_cast<TTransfer*>(self);
        if (t.Available() >= aheadLimitBytes) {
            t.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (t.readPosition > 0 && t.readPosition >= t.pending.size() / 2) {
            t.pending.erase(0, t.readPosition);
            t.readPosition = 0;
        }
        t.pending.append(data, size * count);
        t.headersComplete = true;
        t.deliveredBytes += static_cast<long long>(size * count);
        return size * count;
    }

    static int OnSocketOpened(void* self, curl_socket_t socket, curlsocktype) {
        static_cast<TTransfer*>(self)->socket = socket;
        return CURL_SOCKOPT_OK;
    }

    static int OnSocketClosing(void* self, curl_socket_t socket) {
        auto& t = *static_cast<TTransfer*>(self);
        if (t.socket == socket) {
            t.socket = CURL_SOCKET_BAD;
        }
        return ::close(socket);
    }

    // Bytes waiting at the socket that libcurl is about to read: they count as arrived even
    // when they only lengthen a header line that is not complete yet, which libcurl keeps.
    long long WaitingAtSocket() const {
        int waiting = 0;
        return !paused && socket != CURL_SOCKET_BAD && ::ioctl(socket, FIONREAD, &waiting) == 0
                   ? waiting
                   : 0;
    }

    // Advances the transfer until `ready` holds, the transfer ends, nothing has arrived for the
    // stall time-out, the rate falls below the least one, the exchange's deadline passes or the
    // caller cancels.
    template <typename Ready> void Drive(Ready ready) {
        const auto entered = Clock::now();
        const auto drivenBefore = drivenTime;
        auto stallDeadline = entered + std::chrono::milliseconds(stallTimeoutMs);
        while (state == THttpState::hsReceiving && !ready()) {
            if (cancelled && cancelled()) {
                Fail(THttpState::hsCancelled, "The transfer was cancelled");
                break;
            }
            if (Clock::now() >= deadline) {
                Fail(THttpState::hsTimedOut, "The server did not finish its answer within " +
                                                 std::to_string(deadlineMs) + " ms");
                break;
            }
            drivenTime = drivenBefore + (Clock::now() - entered);
            if (CheckRate(); state != THttpState::hsReceiving) {
                break;
            }
            int running = 0;
            const long long waiting = WaitingAtSocket();
            deliveredBytes = 0;
            if (curl->multi_perform(multi, &running) != CURLM_OK) {
                Fail(THttpState::hsFailed, "The transfer could not continue");
                break;
            }
            receivedBytes += std::max(waiting, deliveredBytes);
            CollectResult();
            if (state != THttpState::hsReceiving || ready()) {
                break;
            }
            if (waiting > 0 || deliveredBytes > 0) {
                stallDeadline = Clock::now() + std::chrono::milliseconds(stallTimeoutMs);
                continue;
            }
            const auto now = Clock::now();
            if (now >= stallDeadline) {
                Fail(THttpState::hsStalled,
                     "The server sent nothing for " + std::to_string(stallTimeoutMs) + " ms");
                break;
            }
            const auto left = std::min(stallDeadline, deadline) - now;
            const auto leftMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
            curl->multi_poll(multi, nullptr, 0,
                             static_cast<int>(std::min<long long>(leftMs, pollSliceMs)), nullptr);
        }
        drivenTime = drivenBefore + (Clock::now() - entered);
    }

    // Each rate window that has passed must have brought its share of bytes.
    void CheckRate() {
        if (minBytesPerSecond <= 0 || drivenTime - windowStart < RateWindow()) {
            return;
        }
        const long long needed = static_cast<long long>(minBytesPerSecond) * rateWindowMs / 1000;
        if (receivedBytes - windowStartBytes < needed) {
            Fail(THttpState::hsTooSlow,
                 "The server is too slow: less than " + std::to_string(minBytesPerSecond) +
                     " bytes a second over " + std::to_string(rateWindowMs) + " ms");
            return;
        }
        windowStart = drivenTime;
        windowStartBytes = receivedBytes;
    }

    Clock::duration RateWindow() const { return std::chrono::milliseconds(rateWindowMs); }

    void CollectResult() {
        int queued = 0;
        while (CURLMsg* message = curl->multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            const CURLcode result = message->data.result;
            if (result == CURLE_OK) {
                state = THttpState::hsComplete;
            } else if (result == CURLE_OUT_OF_MEMORY && !headersComplete) {
                Fail(THttpState::hsFailed, "The server sent a header line longer than " +
                                               std::to_string(maxHeaderLineKiB) +
                                               " KiB; the answer is refused");
            } else {
                Fail(THttpState::hsFailed,
                     errorBuffer[0] != '\0' ? errorBuffer : curl->easy_strerror(result));
            }
        }
    }
};

THttpExchange::THttpExchange(const THttpRequest& request)
    : transfer_(std::make_unique<TTransfer>()) {
    TTransfer& t = *transfer_;
    t.stallTimeoutMs = request.StallTimeoutMs;
    t.deadlineMs = request.DeadlineMs;
    if (request.DeadlineMs > 0) {
        t.deadline = t.started + std::chrono::milliseconds(request.DeadlineMs);
    }
    t.minBytesPerSecond = request.MinBytesPerSecond;
    t.rateWindowMs = request.RateWindowMs;
    t.cancelled = request.Cancelled;
    if (!IsPlainHostName(request.Host)) {
        // Echoing the host could show user information written into the address.
        t.Fail(THttpState::hsFailed, "The address names no host that can be reached");
        return;
    }
    if (IsReservedInvalid(request.Host)) {
        t.Fail(THttpState::hsFailed, "The host " + request.Host + " is reserved and never exists");
        return;
    }
    const auto library = CurlLibrary();
    if (!library.Ok()) {
        t.Fail(THttpState::hsFailed, library.Reason());
        return;
    }
    t.curl = library.Value();
    const TCurlLibrary& curl = *t.curl;
    t.easy = curl.easy_init();
    t.multi = curl.multi_init();
    if (t.easy == nullptr || t.multi == nullptr) {
        throw std::runtime_error("Cannot start an HTTP exchange: out of memory");
    }
    const std::string url = "http://" + request.Host + request.Path;
    CURL* e = t.easy;
    curl.easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
    curl.easy_setopt(e, CURLOPT_URL, url.c_str());
    curl.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
    curl.easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl.easy_setopt(e, CURLOPT_MAXREDIRS, maxHttpRedirects);
    curl.easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl.easy_setopt(e, CURLOPT_USERAGENT, request.Agent.c_str());
    curl.easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.ConnectTimeoutMs));
    curl.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    for (const char* header : {"Accept: */*", "Pragma: no-cache", "Cache-Control: no-cache"}) {
        t.headers = curl.slist_append(t.headers, header);
    }
    curl.easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
    if (!request.UserName.empty() || !request.Password.empty()) {
        curl.easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl.easy_setopt(e, CURLOPT_USERNAME, request.UserName.c_str());
        curl.easy_setopt(e, CURLOPT_PASSWORD, request.Password.c_str());
    }
    curl.easy_setopt(e, CURLOPT_HEADERFUNCTION, &TTransfer::OnHeader);
    curl.easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl.easy_setopt(e, CURLOPT_WRITEFUNCTION, &TTransfer::OnBody);
    curl.easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl.easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &TTransfer::OnSocketOpened);
    curl.easy_setopt(e, CURLOPT_SOCKOPTDATA, &t);
    curl.easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &TTransfer::OnSocketClosing);
    curl.easy_setopt(e, CURLOPT_CLOSESOCKETDATA, &t);
    if (curl.multi_add_handle(t.multi, e) != CURLM_OK) {
        t.Fail(THttpState::hsFailed, "The request could not be sent");
    }
}

THttpExchange::~THttpExchange() = default;

std::optional<std::string> THttpExchange::QueryContentLength() {
    TTransfer& t = *transfer_;
    t.Drive([&t] { return t.headersComplete; });
    if (!t.headersComplete || !t.contentLength || t.contentLength->size() >= lengthBufferBytes) {
        return std::nullopt;
    }
    return t.contentLength;
}

std::size_t THttpExchange::Read(char* buffer, std::size_t size) {
    TTransfer& t = *transfer_;
    if (t.Available() == 0) {
        if (t.paused) {
            t.paused = false;
            t.curl->easy_pause(t.easy, CURLPAUSE_CONT);
        }
        t.Drive([&t] { return t.Available() > 0; });
    }
    const std::size_t n = std::min(size, t.Available());
    std::memcpy(buffer, t.pending.data() + t.readPosition, n);
    t.readPosition += n;
    return n;
}

THttpState THttpExchange::State() const {
    return transfer_->state;
}

long THttpExchange::Status() const {
    return transfer_->status;
}

std::string THttpExchange::ErrorText() const {
    return transfer_->error;
}

void SplitHttpURL(const std::string& url, std::string& host, std::string& path) {
    std::string rest = url;
    if (Lower(url).find("http://") != std::string::npos) {
        rest.erase(0, std::min<std::size_t>(7, rest.size()));
    }
    const auto slash = rest.find('/');
    if (slash == std::string::npos) {
        host.clear();
        path = rest;
        return;
    }
    host = rest.substr(0, slash);
    path = rest.substr(slash);
}
