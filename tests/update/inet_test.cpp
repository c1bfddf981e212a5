/*
 * Checks how one HTTP exchange behaves towards a loopback server reached as the proxy. A test
 * serves a path, builds an exchange from a request, may ask for the length, reads until nothing
 * comes and then looks at the state. The state matters because an exchange that failed, stalled or
 * ran out of time ends its reading just as a complete one does. The later tests cover the time
 * limits, cancelling and hosts that must be refused before anything is sent.
 */
#include "HttpExchange.h"
#include "TestHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

using TBehaviour = TTestHttpServer::TBehaviour;

class HttpExchangeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("http_proxy", server.ProxyAddress().c_str(), 1);
        unsetenv("no_proxy");
        unsetenv("NO_PROXY");
    }

    // Host and path are given apart and without a scheme; tests change the remaining fields on the
    // returned copy.
    THttpRequest Request(const std::string& path) {
        THttpRequest request;
        request.Host = "updates.test";
        request.Path = path;
        return request;
    }

    // Reads the whole body in blocks of `blockBytes`.
    static std::string ReadAll(THttpExchange& exchange, std::size_t blockBytes = 1025) {
        std::string body;
        std::string block(blockBytes, '\0');
        // Zero ends the loop for a complete body and for a broken one alike, so callers look at
        // State() to tell them apart.
        while (const std::size_t n = exchange.Read(block.data(), block.size())) {
            EXPECT_LE(n, blockBytes);
            body.append(block.data(), n);
        }
        return body;
    }

    TTestHttpServer server;
};

TEST_F(HttpExchangeTest, RequestCarriesTheDescribedLineAndHeaders) {
    server.Serve("/dl/info.html", "page");
    THttpRequest request = Request("/dl/info.html");
    request.UserName = "zelto";
    request.Password = "s3cret";
    THttpExchange exchange(request);
    // Asking for the length first takes nothing away from the body read afterwards.
    EXPECT_EQ(exchange.QueryContentLength(), "4");
    EXPECT_EQ(ReadAll(exchange), "page");
    EXPECT_EQ(exchange.State(), THttpState::hsComplete);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    // The full address stands in the request line because the request goes to a proxy.
    EXPECT_EQ(r.RequestLine, "GET http://updates.test/dl/info.html HTTP/1.0");
    EXPECT_EQ(r.Header("Host"), "updates.test");
    EXPECT_EQ(r.Header("User-Agent"), "TWebUpdate");
    EXPECT_EQ(r.Header("Accept"), "*/*");
    EXPECT_EQ(r.Header("Pragma"), "no-cache");
    EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(r.Header("Authorization"), "Basic emVsdG86czNjcmV0"); // zelto:s3cret
}

TEST_F(HttpExchangeTest, NoCredentialsMeansNoAuthorization) {
    server.Serve("/p", "x");
    THttpExchange exchange(Request("/p"));
    ReadAll(exchange);
    // A header that was not sent reads as an empty string; at(0) throws if no request arrived at
    // all.
    EXPECT_EQ(server.Requests().at(0).Header("Authorization"), "");
}

TEST_F(HttpExchangeTest, LargeBodyArrivesWholeAndInOrder) {
    // 3145745 bytes is not a multiple of the 1025-byte block, so the end of the body cannot fill a
    // last block exactly.
    std::string body(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        // The first term alone would repeat after 256 bytes; the second shifts it, so that byte 0
        // is 0 but byte 256 is 1. A lost or swapped block therefore shows.
        body[i] = static_cast<char>(i * 7 + i / 251);
    }
    server.Serve("/big.bin", body);
    THttpExchange exchange(Request("/big.bin"));
    EXPECT_EQ(exchange.QueryContentLength(), std::to_string(body.size()));
    // Comparing inside EXPECT_TRUE keeps a failure from printing both bodies.
    EXPECT_TRUE(ReadAll(exchange) == body);
    EXPECT_EQ(exchange.State(), THttpState::hsComplete);
}

TEST_F(HttpExchangeTest, LengthIsUnknownWithoutTheHeader) {
    server.Serve("/p", {"body", "200 OK", {}, TBehaviour::NoContentLength});
    THttpExchange exchange(Request("/p"));
    // An unknown length is nullopt and not zero, and the body is still read to its end.
    EXPECT_EQ(exchange.QueryContentLength(), std::nullopt);
    EXPECT_EQ(ReadAll(exchange), "body");
}

TEST_F(HttpExchangeTest, FollowsHttpRedirectsOnly) {
    server.Serve("/old", {"moved", "302 Found", {"Location: http://updates.test/new"}});
    server.Serve("/new", "fresh");
    {
        THttpExchange exchange(Request("/old"));
        // Both bodies are 5 bytes long, so it is the text read next that shows the redirect was
        // followed.
        EXPECT_EQ(exchange.QueryContentLength(), "5");
        EXPECT_EQ(ReadAll(exchange), "fresh");
    }
    // A redirect to another scheme ends in failure, and the redirecting answer's own length is not
    // reported either.
    server.Serve("/secure", {"", "302 Found", {"Location: ftp://updates.test/file"}});
    THttpExchange exchange(Request("/secure"));
    EXPECT_EQ(exchange.QueryContentLength(), std::nullopt);
    EXPECT_EQ(ReadAll(exchange), "");
    EXPECT_EQ(exchange.State(), THttpState::hsFailed);
}

// An error page is delivered like any other body, so whoever uses the exchange must not take a
// readable body for success.
TEST_F(HttpExchangeTest, StatusIsNotExamined) {
    server.Serve("/missing", TTestHttpServer::TResponse{"gone", "404 Not Found"});
    THttpExchange exchange(Request("/missing"));
    EXPECT_EQ(exchange.QueryContentLength(), "4");
    EXPECT_EQ(ReadAll(exchange), "gone");
}

TEST_F(HttpExchangeTest, HostsThatAreNotPlainNamesFailWithoutEchoingThem) {
    // An empty host, one with credentials, one with a port and a bare scheme are refused alike;
    // none of them reaches the server.
    for (const char* host : {"", "user:secret@updates.test", "updates.test:8080", "https:"}) {
        THttpRequest request = Request("/p");
        request.Host = host;
        THttpExchange exchange(request);
        EXPECT_EQ(exchange.QueryContentLength(), std::nullopt) << host;
        char byte = 0;
        EXPECT_EQ(exchange.Read(&byte, 1), 0u) << host;
        EXPECT_EQ(exchange.State(), THttpState::hsFailed) << host;
        // The error text may be shown or logged, so it must not repeat credentials that were
        // written into the host.
        EXPECT_EQ(exchange.ErrorText().find("secret"), std::string::npos);
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpExchangeTest, StallEndsTheExchangeAfterTheTimeout) {
    struct {
        TTestHttpServer::TResponse response;
        std::string expectedBody;
    } const cases[] = {
        {{"abcdef", "200 OK", {}, TBehaviour::Stall, 0, 3}, "abc"},
        {{"abcdef", "200 OK", {}, TBehaviour::StallBeforeReply}, ""},
    };
    for (const auto& c : cases) {
        server.Serve("/slow", c.response);
        // Timing starts before the exchange is built, so that time spent waiting in any of its
        // calls is included.
        const auto start = std::chrono::steady_clock::now();
        THttpRequest request = Request("/slow");
        request.StallTimeoutMs = 400;
        THttpExchange exchange(request);
        // The result does not matter here, but in the second case the call may itself sit out the
        // silence.
        exchange.QueryContentLength();
        EXPECT_EQ(ReadAll(exchange), c.expectedBody);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(exchange.State(), THttpState::hsStalled);
        // Only the lower bound is checked, as a busy machine may take longer.
        EXPECT_GE(elapsed, std::chrono::milliseconds(400));
    }
}

// A server that keeps sending a little, never enough, is bounded by the exchange's deadline
// though every byte restarts the stall time-out; so is one that never answers.
TEST_F(HttpExchangeTest, DeadlineEndsAnExchangeThatTrickles) {
    server.Serve("/trickle", {"abcdef", "200 OK", {}, TBehaviour::Trickle, 0, 0, 100, 100});
    THttpRequest request = Request("/trickle");
    // Far longer than the deadline, so the stall limit cannot be what ends the exchange.
    request.StallTimeoutMs = 60000;
    request.DeadlineMs = 600;
    THttpExchange exchange(request);
    EXPECT_EQ(exchange.QueryContentLength(), std::nullopt);
    EXPECT_EQ(ReadAll(exchange), "");
    EXPECT_EQ(exchange.State(), THttpState::hsTimedOut);
    EXPECT_NE(exchange.ErrorText().find("600 ms"), std::string::npos) << exchange.ErrorText();
}

TEST_F(HttpExchangeTest, CancellingEndsAnExchangeThatWaits) {
    server.Serve("/silent", {"", "200 OK", {}, TBehaviour::StallBeforeReply});
    THttpRequest request = Request("/silent");
    request.StallTimeoutMs = 60000;
    request.DeadlineMs = 60000;
    int asked = 0;
    // Says no three times and yes from the fourth call on, which shows that the exchange keeps
    // asking while it waits.
    request.Cancelled = [&] { return ++asked > 3; };
    THttpExchange exchange(request);
    EXPECT_EQ(exchange.QueryContentLength(), std::nullopt);
    EXPECT_EQ(exchange.State(), THttpState::hsCancelled);
}

TEST_F(HttpExchangeTest, ReservedInvalidHostsAreNeverAsked) {
    // The reserved ending is recognised alone, in capitals and with a trailing dot.
    for (const char* host : {"updates.zeltosonaro.invalid", "invalid", "x.INVALID", "x.invalid."}) {
        THttpRequest request = Request("/p");
        request.Host = host;
        THttpExchange exchange(request);
        EXPECT_EQ(exchange.QueryContentLength(), std::nullopt) << host;
        EXPECT_EQ(exchange.State(), THttpState::hsFailed) << host;
    }
    // Must come before the request below, which the server does record.
    EXPECT_TRUE(server.Requests().empty());
    // Only the top-level domain counts.
    server.Serve("/p", "ok");
    THttpRequest request = Request("/p");
    request.Host = "invalid.example";
    THttpExchange exchange(request);
    EXPECT_EQ(ReadAll(exchange), "ok");
}

TEST_F(HttpExchangeTest, UnreachableProxyFails) {
    // Replaces the server's address for this test; SetUp sets it again for the next one.
    setenv("http_proxy", "http://127.0.0.1:1", 1);
    THttpExchange exchange(Request("/p"));
    EXPECT_EQ(exchange.QueryContentLength(), std::nullopt);
    EXPECT_EQ(exchange.State(), THttpState::hsFailed);
    EXPECT_FALSE(exchange.ErrorText().empty());
}

TEST_F(HttpExchangeTest, SplitsAddressesAsTheCheckerDoes) {
    std::string host;
    std::string path;
    SplitHttpURL("http://updates.test/a/b", host, path);
    EXPECT_EQ(host, "updates.test");
    EXPECT_EQ(path, "/a/b");
    SplitHttpURL("noslash", host, path);
    // Without a slash there is no host to be found, and the whole text is not taken for one.
    EXPECT_EQ(host, "");
}

} // namespace
