#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// What one GET asks for. The port is always 80; the proxy comes from the usual environment
// variables (http_proxy, no_proxy).
struct THttpRequest {
    std::string Host;
    std::string Path; // begins with "/"
    std::string UserName;
    std::string Password;
    std::string Agent = "TWebUpdate";
    // Longest wait for the connection to the server or proxy.
    int ConnectTimeoutMs = 5000;
    // Longest wait without receiving a byte; the exchange then ends as stalled.
    int StallTimeoutMs = 15000;
    // Longest time for the whole exchange, however the bytes trickle in; it ends as timed out.
    // 0: no such limit.
    int DeadlineMs = 30000;
    // When not 0: the least average rate, in bytes a second, over every RateWindowMs of the
    // time spent waiting for the server; a slower exchange ends as too slow.
    int MinBytesPerSecond = 0;
    int RateWindowMs = 30000;
    // Asked between the steps of the transfer (at least every 100 ms); true ends the exchange
    // as cancelled. Called on the thread that drives the exchange.
    std::function<bool()> Cancelled{};
};

enum class THttpState {
    hsReceiving, // more of the body may come
    hsComplete,  // the body ended as the server framed it
    hsFailed,    // the connection or the transfer failed
    hsStalled,   // nothing arrived for StallTimeoutMs
    hsTimedOut,  // the exchange outlasted its deadline
    hsTooSlow,   // less than MinBytesPerSecond arrived over RateWindowMs
    hsCancelled, // Cancelled answered true
};

// One HTTP/1.0 GET on a libcurl easy handle, read the way a caller pulls a body in blocks:
// the request goes out at construction, QueryContentLength waits for the final response's
// headers, Read hands out the body a block at a time. Only http is spoken, also on redirects.
// A host under the reserved top-level domain "invalid" is never asked for: the exchange fails
// at once, without a name look-up or a connection.
// The transfer advances only inside QueryContentLength and Read, so the time a caller spends
// between reads never counts as a stall or against the rate. Destroying the exchange closes the
// connection. One thread at a time.
class THttpExchange {
  public:
    explicit THttpExchange(const THttpRequest& request);
    ~THttpExchange();
    THttpExchange(const THttpExchange&) = delete;
    THttpExchange& operator=(const THttpExchange&) = delete;

    // The Content-Length header of the final response as text, when the response has one that
    // fits the 1024-byte buffer of the query.
    std::optional<std::string> QueryContentLength();

    // Up to `size` bytes of the body; 0 at the end of the body or when the exchange failed
    // (State tells which).
    std::size_t Read(char* buffer, std::size_t size);

    THttpState State() const;
    // The status code of the final response; 0 until its status line has arrived.
    long Status() const;
    // Why the exchange failed, for diagnostics. Never holds the credentials.
    std::string ErrorText() const;

  private:
    struct TTransfer;
    std::unique_ptr<TTransfer> transfer_;
};

// Host and path of an address as the update checker splits it: a leading "http://" (any
// letter case) is removed when the address holds that text anywhere, the host runs up to the
// first "/", the path is the rest. An address without "/" after the host gives an empty host.
void SplitHttpURL(const std::string& url, std::string& host, std::string& path);
