#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A loopback HTTP/1.0 server for tests, reached as the HTTP proxy: point http_proxy at
// ProxyAddress() and requests for any host on port 80 arrive here with their absolute address.
// Serves canned responses by path and misbehaves on command. One connection at a time, on a
// thread of its own; stops with the object.
class TTestHttpServer {
  public:
    enum class TBehaviour {
        Normal,           // headers, then the whole body, then close
        NoContentLength,  // as Normal without a Content-Length header
        WrongLength,      // announces AnnouncedLength, sends the whole body
        Truncate,         // announces the body, sends its first CutAfter bytes, then closes
        Stall,            // sends the headers and CutAfter bytes of the body, then nothing
        StallBeforeReply, // reads the request and answers nothing
        CloseAtOnce,      // closes the connection without an answer
        Trickle,          // sends TrickleLines extra header lines, one per TrickleIntervalMs,
                          // then the rest as Normal
        TrickleHead,      // sends the status line and headers one byte per TrickleIntervalMs,
                          // then the body
        TrickleBody,      // sends the headers, announcing AnnouncedLength when it is not 0,
                          // then the body one byte per TrickleIntervalMs
        Held,             // reads the request and answers as Normal once Release is called
    };

    struct TResponse {
        std::string Body{};
        std::string Status = "200 OK";
        std::vector<std::string> Headers{}; // further header lines, e.g. "Location: ..."
        TBehaviour Behaviour = TBehaviour::Normal;
        long long AnnouncedLength = 0; // WrongLength and TrickleBody
        std::size_t CutAfter = 0;      // Truncate and Stall
        int TrickleLines = 0;
        int TrickleIntervalMs = 0; // Trickle, TrickleHead and TrickleBody
    };

    struct TRequest {
        std::string RequestLine;
        std::vector<std::string> HeaderLines;
        std::string Path; // the request's path, without scheme and host
        // The value of the first header of that name (any letter case), empty when none.
        std::string Header(const std::string& name) const;
    };

    TTestHttpServer();
    ~TTestHttpServer();
    TTestHttpServer(const TTestHttpServer&) = delete;
    TTestHttpServer& operator=(const TTestHttpServer&) = delete;

    int Port() const { return port_; }
    std::string ProxyAddress() const;

    // Answers requests for `path` (e.g. "/info.html") with `response`; other paths get 404.
    void Serve(const std::string& path, TResponse response);
    void Serve(const std::string& path, const std::string& body) { Serve(path, TResponse{body}); }

    std::vector<TRequest> Requests() const;
    int RequestCount(const std::string& path) const;

    // Lets held responses go out, now and from then on.
    void Release();

  private:
    void Run();
    void Handle(int connection);
    void WaitForClientToClose(int connection);
    // Waits up to timeoutMs (-1: without limit) for the server to stop or the client to send
    // or close; false when the server stops or the client has gone.
    bool Pause(int connection, int timeoutMs);

    int listener_ = -1;
    int wakePipe_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> released_{false};
    int releasePipe_[2] = {-1, -1};
    mutable std::mutex lock_;
    std::map<std::string, TResponse> routes_;
    std::vector<TRequest> requests_;
    std::thread thread_;
};
