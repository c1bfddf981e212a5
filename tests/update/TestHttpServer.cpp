/*
 * Answers HTTP requests on loopback from one background thread, with replies chosen by path. Run
 * accepts a connection and hands it to Handle, which reads the request header, records it, copies
 * the matching route and plays out its behaviour before Run closes the connection. The routes and
 * recorded requests are shared with the test's threads under lock_, while the stop and release
 * flags are atomics. Each flag is paired with a pipe whose byte is never read, so polls on that
 * pipe keep waking once it is written.
 */
#include "TestHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <strings.h>

namespace {

constexpr int requestTimeoutMs = 5000;

void SendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // One send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed
        // connection an error instead of a SIGPIPE that could end the test.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return; // the client went away
        }
        sent += static_cast<std::size_t>(n);
    }
}

std::string PathOf(const std::string& target) {
    if (target.rfind("http://", 0) != 0) {
        return target;
    }
    const auto slash = target.find('/', 7);
    return slash == std::string::npos ? "/" : target.substr(slash);
}

} // namespace

std::string TTestHttpServer::TRequest::Header(const std::string& name) const {
    for (const auto& line : HeaderLines) {
        const auto colon = line.find(':');
        // Comparing lengths first keeps "Content" from matching "Content-Length".
        if (colon != std::string::npos && colon == name.size() &&
            ::strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
            const auto start = line.find_first_not_of(' ', colon + 1);
            return start == std::string::npos ? std::string() : line.substr(start);
        }
    }
    return {};
}

TTestHttpServer::TTestHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left 0, so bind picks a free one and getsockname writes it back into address.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wakePipe_, O_CLOEXEC) != 0 || ::pipe2(releasePipe_, O_CLOEXEC) != 0) {
        throw std::runtime_error("The test HTTP server cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
}

TTestHttpServer::~TTestHttpServer() {
    // Set before the byte is written, so a thread woken by the pipe finds it true. The join must
    // come before the closes because the thread still polls these descriptors.
    stopping_ = true;
    [[maybe_unused]] const auto n = ::write(wakePipe_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    for (const int fd : {wakePipe_[0], wakePipe_[1], releasePipe_[0], releasePipe_[1]}) {
        ::close(fd);
    }
}

void TTestHttpServer::Release() {
    // Set before the write, so that a held reply woken by the pipe sees it and leaves its loop.
    released_ = true;
    [[maybe_unused]] const auto n = ::write(releasePipe_[1], "x", 1);
}

std::string TTestHttpServer::ProxyAddress() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void TTestHttpServer::Serve(const std::string& path, TResponse response) {
    std::lock_guard guard(lock_);
    routes_[path] = std::move(response);
}

std::vector<TTestHttpServer::TRequest> TTestHttpServer::Requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

int TTestHttpServer::RequestCount(const std::string& path) const {
    std::lock_guard guard(lock_);
    int count = 0;
    for (const auto& request : requests_) {
        count += request.Path == path ? 1 : 0;
    }
    return count;
}

void TTestHttpServer::Run() {
    while (!stopping_) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0) {
            continue;
        }
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            Handle(connection);
            ::close(connection);
        }
    }
}

void TTestHttpServer::Handle(int connection) {
    std::string received;
    // Reads up to the blank line and does not wait for a request body. A client that closes or
    // falls silent before that line is not recorded.
    while (received.find("\r\n\r\n") == std::string::npos) {
        pollfd fd{connection, POLLIN, 0};
        char buffer[4096];
        if (::poll(&fd, 1, requestTimeoutMs) <= 0) {
            return;
        }
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    TRequest request;
    std::size_t start = 0;
    for (;;) {
        const auto end = received.find("\r\n", start);
        if (end == start || end == std::string::npos) {
            break;
        }
        const std::string line = received.substr(start, end - start);
        if (request.RequestLine.empty()) {
            request.RequestLine = line;
        } else {
            request.HeaderLines.push_back(line);
        }
        start = end + 2;
    }
    const auto first = request.RequestLine.find(' ');
    const auto second = request.RequestLine.find(' ', first + 1);
    request.Path = PathOf(request.RequestLine.substr(first + 1, second - first - 1));

    TResponse response{"Not found", "404 Not Found"};
    {
        // Recorded before any reply goes out, so a client that has its answer is already in
        // Requests. Copying the route means the lock is not held during slow replies.
        std::lock_guard guard(lock_);
        requests_.push_back(request);
        if (const auto route = routes_.find(request.Path); route != routes_.end()) {
            response = route->second;
        }
    }
    if (response.Behaviour == TBehaviour::CloseAtOnce) {
        return;
    }
    if (response.Behaviour == TBehaviour::StallBeforeReply) {
        WaitForClientToClose(connection);
        return;
    }
    while (response.Behaviour == TBehaviour::Held && !released_) {
        pollfd fds[3] = {
            {connection, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}, {releasePipe_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) <= 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        char buffer[256];
        // Further bytes from the client are read and dropped; left unread, they would make poll
        // return at once again and again.
        if ((fds[0].revents & POLLIN) != 0 && ::recv(connection, buffer, sizeof buffer, 0) <= 0) {
            return; // the client went away
        }
    }
    std::string head = "HTTP/1.0 " + response.Status + "\r\n";
    if (response.Behaviour == TBehaviour::Trickle) {
        SendAll(connection, head);
        head.clear();
        for (int line = 0; line < response.TrickleLines; ++line) {
            if (!Pause(connection, response.TrickleIntervalMs)) {
                return;
            }
            SendAll(connection, "X-Trickle: " + std::to_string(line) + "\r\n");
        }
    }
    for (const auto& header : response.Headers) {
        head += header + "\r\n";
    }
    switch (response.Behaviour) {
    case TBehaviour::NoContentLength:
        break;
    case TBehaviour::WrongLength:
        head += "Content-Length: " + std::to_string(response.AnnouncedLength) + "\r\n";
        break;
    case TBehaviour::TrickleBody:
        head += "Content-Length: " +
                std::to_string(response.AnnouncedLength != 0
                                   ? response.AnnouncedLength
                                   : static_cast<long long>(response.Body.size())) +
                "\r\n";
        break;
    // Truncate and Stall land here too: a 10 byte body with CutAfter 4 announces 10 and sends 4,
    // so the client can tell that the body is incomplete.
    default:
        head += "Content-Length: " + std::to_string(response.Body.size()) + "\r\n";
        break;
    }
    head += "\r\n";
    if (response.Behaviour == TBehaviour::TrickleHead ||
        response.Behaviour == TBehaviour::TrickleBody) {
        const bool wholeHead = response.Behaviour == TBehaviour::TrickleBody;
        if (wholeHead) {
            SendAll(connection, head);
        }
        // TrickleHead sends the head byte by byte and the body in one piece afterwards;
        // TrickleBody has already sent its head and has nothing left to send after the loop.
        for (const char byte : wholeHead ? response.Body : head) {
            if (!Pause(connection, response.TrickleIntervalMs)) {
                return;
            }
            SendAll(connection, std::string(1, byte));
        }
        SendAll(connection, wholeHead ? std::string() : response.Body);
        return;
    }
    const bool cut =
        response.Behaviour == TBehaviour::Truncate || response.Behaviour == TBehaviour::Stall;
    SendAll(connection, head + (cut ? response.Body.substr(0, response.CutAfter) : response.Body));
    if (response.Behaviour == TBehaviour::Stall) {
        WaitForClientToClose(connection);
    }
}

bool TTestHttpServer::Pause(int connection, int timeoutMs) {
    pollfd fds[2] = {{connection, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    // Only a full timeout returns here. Bytes from the client also give true below, but they end
    // the pause early.
    if (::poll(fds, 2, timeoutMs) == 0) {
        return true;
    }
    char buffer[256];
    return (fds[1].revents & POLLIN) == 0 && (fds[0].revents & POLLIN) != 0 &&
           ::recv(connection, buffer, sizeof buffer, 0) > 0;
}

void TTestHttpServer::WaitForClientToClose(int connection) {
    // Keeps the connection open and silent, discarding whatever the client sends until it closes
    // or the server stops.
    while (!stopping_) {
        pollfd fds[2] = {{connection, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        char buffer[256];
        if (::recv(connection, buffer, sizeof buffer, 0) <= 0) {
            return;
        }
    }
}
