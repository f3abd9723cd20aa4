/*
 * Tests the pieces of the push channel's WebSocket setup. connector_url maps an http or https base
 * to ws or wss and appends the fixed connector query. handshake_host extracts the host and port of
 * the base. PushChannel::open must fail with a WebSocketError, either before connecting when the
 * request cannot be built or when the connection is refused. read_wait limits a read's timeout to
 * the time left before a deadline.
 */
#include "core/dxtrade/push_channel.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

// The query is appended after any path of the base, and each case compares the whole URL.
constexpr const char* k_query =
    "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
    "&sessionState=dx-new&guest-mode=false";

TEST(ConnectorUrl, SchemeBecomesWebSocketScheme) {
    struct Case {
        const char* base;
        std::string url;
    };
    // https becomes wss and http becomes ws; the host, port and path are kept in front of the
    // query.
    const Case cases[] = {
        {"https://trade.example.com", std::string("wss://trade.example.com") + k_query},
        {"http://127.0.0.1:8080", std::string("ws://127.0.0.1:8080") + k_query},
        {"https://h.example/app", std::string("wss://h.example/app") + k_query},
    };
    for (const auto& c : cases) EXPECT_EQ(connector_url(c.base), c.url) << c.base;
}

TEST(HandshakeHost, AuthorityOfTheBase) {
    struct Case {
        const char* base;
        const char* host;
    };
    // The port and IPv6 brackets are kept and any path is dropped. A base with no scheme still
    // yields its host.
    const Case cases[] = {
        {"https://trade.example.com", "trade.example.com"},
        {"http://127.0.0.1:8080/app/x", "127.0.0.1:8080"},
        {"https://[::1]:8443", "[::1]:8443"},
        {"trade.example.com/app", "trade.example.com"},
        {"trade.example.com", "trade.example.com"},
    };
    for (const auto& c : cases) EXPECT_EQ(handshake_host(c.base), c.host) << c.base;
}

TEST(PushChannelOpen, UnbuildableRequestsFailBeforeConnecting) {
    struct Case {
        const char* base;
        const char* cookie;
    };
    // Each base or cookie must be rejected while building the request, with the "Failed to build
    // WS request: " prefix; the last case puts CRLF into the cookie header.
    const Case cases[] = {
        {"ftp://h.example", ""},                // neither ws:// nor wss:// after the scheme change
        {"http://", ""},                        // no host
        {"http://h.example:80x", ""},           // port not a number
        {"http://127.0.0.1:70000", ""},         // port out of range
        {"http://127.0.0.1:1", "a=1\r\nX: y"},  // header injection
    };
    for (const auto& c : cases) {
        const auto opened = PushChannel::open(c.base, c.cookie);
        ASSERT_FALSE(opened) << c.base;
        EXPECT_EQ(opened.error().kind(), BrokerError::Kind::WebSocketError);
        EXPECT_TRUE(opened.error().text().starts_with("Failed to build WS request: "))
            << opened.error().text();
    }
}

TEST(PushChannelOpen, RefusedConnectionIsAWebSocketError) {
    // Nothing is expected to listen on loopback port 1, so the connect fails; only the error kind
    // is checked, not its text.
    const auto opened = PushChannel::open("http://127.0.0.1:1", "");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), BrokerError::Kind::WebSocketError);
}

}  // namespace
}  // namespace tessaline

namespace tessaline {
namespace {

// read_wait returns the smaller of the timeout and the time left, and never less than zero. For
// example, 500 ms with 2 s left gives 500 ms, and a deadline 1 s in the past gives 0.
TEST(ReadWait, NeverPastTheDeadline) {
    using namespace std::chrono_literals;
    // A fixed point 100 s past the clock's epoch, so now plus a negative left is still a valid
    // time point.
    const auto now = std::chrono::steady_clock::time_point{} + 100s;
    struct Case {
        std::chrono::milliseconds timeout;
        std::chrono::milliseconds left;
        std::chrono::milliseconds wait;
    };
    const Case cases[] = {
        {15'000ms, 12'000ms, 12'000ms},  // a quiet phase ends at its deadline, not 15 s later
        {15'000ms, 3'000ms, 3'000ms},   {500ms, 2'000ms, 500ms},
        {500ms, 200ms, 200ms},          {5'000ms, 0ms, 0ms},
        {5'000ms, -1'000ms, 0ms},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_wait(c.timeout, now + c.left, now), c.wait)
            << c.timeout.count() << " " << c.left.count();
}

}  // namespace
}  // namespace tessaline
