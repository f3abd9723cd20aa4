// tessaline-sim's connection faults and quote streams, seen by a bare HTTP and WebSocket client:
// a drop cuts every push channel (and refuses connections for a while), a restart makes the old
// session's cookies fail as a request without a session does while a new login works, and
// quotes follow the snapshot on the channel; a pushed message reaches every channel, and a freeze
// holds the channels still (no pong, no push) while REST answers.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/support/fixtures.h"

namespace tessaline::e2e::support {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Login body posted to /api/auth/login; login() expects the simulator to accept it with a 200 and
// session cookies.
constexpr const char* k_login = R"({"username":"demo","password":"demo-password-2024"})";

// Result of one request(): the HTTP status, the body text, and the session cookies ready to send
// back.
struct Answer {
    unsigned status = 0;
    std::string body;
    std::string cookie;  // the session cookies it set, as a Cookie header value
};

// The simulator is always reached on the IPv4 loopback; only the port changes between tests.
tcp::endpoint endpoint(unsigned short port) { return {asio::ip::make_address("127.0.0.1"), port}; }

// One request on a connection of its own.
Answer request(unsigned short port, http::verb method, const std::string& target,
               const std::string& cookie = "", const std::string& body = "") {
    // Each call builds its own io_context and stream, so no connection is reused. The single 20 s
    // expiry bounds connect, write and read together, so a silent server fails the call instead of
    // hanging it.
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(20s);
    stream.connect(endpoint(port));
    // 11 is HTTP/1.1; prepare_payload() below sets the length headers from whatever body was put
    // in.
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (!cookie.empty()) req.set(http::field::cookie, cookie);
    if (!body.empty()) req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    Answer answer{res.result_int(), res.body(), {}};
    // Each Set-Cookie value keeps only its name=value part before the first ';'. Only JSESSIONID
    // and DXT_AUTH are kept, joined with "; ". Example: "JSESSIONID=a; Path=/" and "DXT_AUTH=b;
    // HttpOnly" give "JSESSIONID=a; DXT_AUTH=b"; any other cookie is dropped.
    for (auto [it, end] = res.equal_range(http::field::set_cookie); it != end; ++it) {
        const std::string value(it->value());
        const std::string pair = value.substr(0, value.find(';'));
        // rfind(prefix, 0) == 0 tests whether the pair starts with that name.
        if (pair.rfind("JSESSIONID=", 0) == 0 || pair.rfind("DXT_AUTH=", 0) == 0) {
            answer.cookie += (answer.cookie.empty() ? "" : "; ") + pair;
        }
    }
    return answer;
}

// EXPECT rather than ASSERT, so a failed login still returns and the caller sees an empty cookie
// string.
std::string login(unsigned short port) {
    const Answer answer = request(port, http::verb::post, "/api/auth/login", "", k_login);
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return answer.cookie;
}

// A push channel of a session.
class Channel {
  public:
    // The error_code overload of handshake() stores a refused upgrade in error_ instead of
    // throwing. Tests can then check a 401 answer on an object that was still constructed. The
    // decorator adds the session cookie to the upgrade request.
    Channel(unsigned short port, const std::string& cookie) : ws_(io_) {
        beast::get_lowest_layer(ws_).expires_after(20s);
        beast::get_lowest_layer(ws_).connect(endpoint(port));
        ws_.set_option(websocket::stream_base::decorator(
            [cookie](websocket::request_type& req) { req.set(http::field::cookie, cookie); }));
        ws_.handshake(handshake_, "127.0.0.1", "/client/connector", error_);
        // The pong counter is installed before any read, because pongs are only seen while a read
        // runs.
        count_pongs();
    }
    // The handshake's failure, with the server's answer to the upgrade.
    beast::error_code error() const { return error_; }
    const websocket::response_type& handshake() const { return handshake_; }

    // The next message without its "len|" prefix, or nullopt when the channel ended (`ended`
    // says how); waits 20 s at most.
    std::optional<std::string> read(beast::error_code* ended = nullptr) {
        // Each read gets a fresh 20 s expiry. read_for() sets expires_never, so the expiry must be
        // set again here.
        beast::get_lowest_layer(ws_).expires_after(20s);
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws_.read(buffer, ec);
        if (ec) {
            if (ended) *ended = ec;
            return std::nullopt;
        }
        const std::string text = beast::buffers_to_string(buffer.data());
        // Everything up to and including the first '|' is cut off. With no '|', find gives npos
        // and npos + 1 wraps to 0, so the whole text comes back.
        return text.substr(text.find('|') + 1);
    }
    // Sends a WebSocket ping; pongs() counts the pongs seen by reads since.
    void ping() { ws_.ping({}); }
    // The count lives behind a shared_ptr. The control callback copied into the stream and this
    // Channel therefore see the same counter.
    int pongs() const { return *pongs_; }
    // Starts a read and runs the channel for `span`: the message, when one came in that time.
    // The read stays pending otherwise and finish_read() waits for it.
    std::optional<std::string> read_for(std::chrono::milliseconds span) {
        // The read may stay pending after run_for() returns, so no timer may end it. The handler
        // holds its own shared_ptr to Pending, so the buffer outlives any later replacement of
        // pending_.
        beast::get_lowest_layer(ws_).expires_never();
        pending_ = std::make_shared<Pending>();
        ws_.async_read(pending_->buffer, [pending = pending_](beast::error_code ec, std::size_t) {
            pending->done = true;
            pending->error = ec;
        });
        // restart() is needed because a context whose run ended for lack of work stays stopped and
        // would not run again.
        io_.restart();
        io_.run_for(span);
        return pending_->done ? pending_text() : std::nullopt;
    }
    // The message of the read read_for() started; 20 s at most.
    std::optional<std::string> finish_read() {
        // Needs a read started by read_for(). An expired 20 s wait leaves done false, and the
        // result is nullopt.
        run_until([this] { return pending_->done; });
        return pending_->done ? pending_text() : std::nullopt;
    }
    // Runs the channel (with a read pending) until a pong has come in; 20 s at most.
    bool wait_for_pong() {
        // Pongs only arrive through a running read, so a read is started with a zero span when
        // none is pending. The wait also stops when that read completes, since no read is then
        // left to see a pong.
        if (!pending_ || pending_->done) read_for(0ms);
        run_until([this] { return *pongs_ > 0 || pending_->done; });
        return *pongs_ > 0;
    }
    // Reads until the channel ends and returns how it ended.
    beast::error_code read_to_end() {
        beast::error_code ended;
        // Messages are discarded; only the error that ends the loop matters.
        while (read(&ended)) {
        }
        return ended;
    }

  private:
    // Shared between the Channel and the async_read handler, which writes done and error when the
    // read finishes.
    struct Pending {
        beast::flat_buffer buffer;
        bool done = false;
        beast::error_code error;
    };
    template <class Done>
    void run_until(Done done) {
        // Runs in 50 ms slices, so done() is checked between slices and the whole wait stops at 20
        // s.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            io_.restart();
            io_.run_for(50ms);
        }
    }
    std::optional<std::string> pending_text() const {
        // A read that ended in an error yields nullopt. Otherwise the "len|" prefix is stripped
        // the same way read() strips it.
        if (pending_->error) return std::nullopt;
        const std::string text = beast::buffers_to_string(pending_->buffer.data());
        return text.substr(text.find('|') + 1);
    }
    void count_pongs() {
        // Beast calls this for ping, pong and close frames met during a read; only pongs are
        // counted.
        ws_.control_callback([pongs = pongs_](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::pong) ++*pongs;
        });
    }

    // io_ is declared before ws_, so the stream is built on a live context and destroyed before
    // it.
    asio::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
    websocket::response_type handshake_;
    beast::error_code error_;
    std::shared_ptr<int> pongs_ = std::make_shared<int>(0);
    std::shared_ptr<Pending> pending_;
};

// Only connection_refused counts. A successful connect or any other error gives false.
bool connection_refused(unsigned short port) {
    asio::io_context io;
    tcp::socket socket(io);
    beast::error_code ec;
    socket.connect(endpoint(port), ec);
    return ec == asio::error::connection_refused;
}

// Ends without a time-out: the server cut the connection.
void expect_cut(const beast::error_code& ended, const std::string& label) {
    // A cut must end the channel with an error that is neither a time-out nor a clean close frame.
    EXPECT_TRUE(ended) << label;
    EXPECT_NE(ended, beast::error::timeout) << label;
    EXPECT_NE(ended, websocket::error::closed) << label << ": a close frame, not a cut";
}

struct FaultCase {
    std::string label;
    std::string overrides;  // the scheduled form; empty: the control route
};

// Both a /sim/drop command and a drop scheduled at 1000 ms must cut two channels of one session,
// while the same cookie can open a new channel afterwards.
TEST(SimFaults, ADropCutsEveryPushChannelAndTheSessionLivesOn) {
    const std::vector<FaultCase> cases = {
        {"command", "{}"},
        {"schedule", R"({"push": {"drop_after_ms": 1000}})"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        SimServer sim(write_scenario(dir, "demo.json", c.overrides), dir);
        const std::string cookie = login(sim.port());
        Channel first(sim.port(), cookie);
        Channel second(sim.port(), cookie);
        ASSERT_FALSE(first.error()) << c.label << " " << first.error().message();
        // One message is read from each channel before the drop, so both are known to be live when
        // it happens.
        ASSERT_TRUE(first.read()) << c.label;
        ASSERT_TRUE(second.read()) << c.label;
        if (c.label == "command") {
            const Answer dropped = request(sim.port(), http::verb::post, "/sim/drop");
            // The count of 2 shows the drop reached both channels of the one session.
            EXPECT_EQ(dropped.body, R"({"channels":2})");
        }
        expect_cut(first.read_to_end(), c.label);
        expect_cut(second.read_to_end(), c.label);
        Channel again(sim.port(), cookie);
        EXPECT_FALSE(again.error()) << c.label;
        EXPECT_TRUE(again.read()) << c.label;
    }
}

TEST(SimFaults, ConnectionsAreRefusedForTheTimeADropAsks) {
    TempDir dir;
    SimServer sim(scenario_path("demo.json"), dir);
    // refuse_ms=1000 asks the server to refuse connections for that long after the drop.
    const Answer dropped = request(sim.port(), http::verb::post, "/sim/drop?refuse_ms=1000");
    EXPECT_EQ(dropped.status, 200u);
    EXPECT_TRUE(connection_refused(sim.port()));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Polls every 50 ms, for 20 s at most, until connections are accepted again. Then a login must
    // succeed.
    while (connection_refused(sim.port()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(login(sim.port()).empty());
}

TEST(SimFaults, ARestartRefusesTheOldSessionAsOneWithoutCookiesAndANewLoginWorks) {
    const std::vector<FaultCase> cases = {
        {"command", "{}"},
        {"schedule", R"({"push": {"restart_after_ms": 300}})"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        SimServer sim(write_scenario(dir, "demo.json", c.overrides), dir);
        const std::string old_cookie = login(sim.port());
        Channel channel(sim.port(), old_cookie);
        ASSERT_TRUE(channel.read()) << c.label;
        if (c.label == "command") {
            EXPECT_EQ(request(sim.port(), http::verb::post, "/sim/restart").body,
                      R"({"channels":1})");
        }
        expect_cut(channel.read_to_end(), c.label);

        // A request with no cookie is the reference. After the restart, the old cookie must get
        // exactly the same 401 status and body.
        const Answer anonymous = request(sim.port(), http::verb::get, "/api/users/settings");
        const Answer old = request(sim.port(), http::verb::get, "/api/users/settings", old_cookie);
        EXPECT_EQ(old.status, 401u) << c.label;
        EXPECT_EQ(old.status, anonymous.status) << c.label;
        EXPECT_EQ(old.body, anonymous.body) << c.label;
        Channel refused(sim.port(), old_cookie);
        // The upgrade with the old cookie is declined, and the answer to it is a 401.
        EXPECT_EQ(refused.error(), websocket::error::upgrade_declined) << c.label;
        EXPECT_EQ(refused.handshake().result_int(), 401u) << c.label;

        const std::string new_cookie = login(sim.port());
        // The new login must yield different cookies from the session the restart ended.
        EXPECT_NE(new_cookie, old_cookie);
        EXPECT_EQ(request(sim.port(), http::verb::get, "/api/users/settings", new_cookie).status,
                  200u)
            << c.label;
        Channel fresh(sim.port(), new_cookie);
        EXPECT_FALSE(fresh.error()) << c.label;
        EXPECT_TRUE(fresh.read()) << c.label;
    }
}

// One scripted quote after 50 ms, then 4 streamed quotes 2 ms apart, alternating the two listed
// symbols: 5 quotes in all.
TEST(SimFaults, ScriptedQuotesThenTheSteadyStreamFollowTheSnapshot) {
    TempDir dir;
    SimServer sim(write_scenario(dir, "demo.json", R"({"push": {
        "quotes": [{"delay_ms": 50, "message": {"type": "QUOTE", "body": [{"symbol": "GME"}]}}],
        "quote_stream_count": 4, "quote_stream_interval_us": 2000,
        "quote_stream_symbols": ["AAPL", "MSFT"]}})"),
                  dir);
    Channel channel(sim.port(), login(sim.port()));
    std::vector<std::string> quotes;
    bool snapshot_seen = false;
    // USER_SETTINGS is taken as the end of the snapshot. The flag is set after the quote check, so
    // a quote arriving before that message fails the expectation.
    while (quotes.size() < 5) {
        auto message = channel.read();
        ASSERT_TRUE(message) << "after " << quotes.size() << " quotes";
        if (message->find("\"type\":\"QUOTE\"") != std::string::npos) {
            EXPECT_TRUE(snapshot_seen) << "a quote before the snapshot's end";
            quotes.push_back(*message);
        }
        if (message->find("\"type\":\"USER_SETTINGS\"") != std::string::npos) snapshot_seen = true;
    }
    // Each symbol's second streamed quote has its bid 0.01 higher than the first, e.g. AAPL 100.00
    // then 100.01. Ask is bid + 0.02, markPrice is bid + 0.01, and date rises by 1 per streamed
    // quote.
    const std::vector<std::string> expected = {
        R"({"type":"QUOTE","body":[{"symbol":"GME"}]})",
        R"({"type":"QUOTE","body":[{"symbol":"AAPL","bid":100.00,"ask":100.02,"markPrice":100.01,"date":1765929600000}]})",
        R"({"type":"QUOTE","body":[{"symbol":"MSFT","bid":110.00,"ask":110.02,"markPrice":110.01,"date":1765929600001}]})",
        R"({"type":"QUOTE","body":[{"symbol":"AAPL","bid":100.01,"ask":100.03,"markPrice":100.02,"date":1765929600002}]})",
        R"({"type":"QUOTE","body":[{"symbol":"MSFT","bid":110.01,"ask":110.03,"markPrice":110.02,"date":1765929600003}]})",
    };
    EXPECT_EQ(quotes, expected);
}

// Reads until `marker` arrives (what came before is the snapshot); false when the channel ends.
bool read_until(Channel& channel, const std::string& marker) {
    while (auto message = channel.read()) {
        if (message->find(marker) != std::string::npos) return true;
    }
    return false;
}

// A QUOTE whose symbol serves as a marker that read_until() finds by substring.
std::string marker_message(const std::string& symbol) {
    return R"({"type":"QUOTE","body":[{"symbol":")" + symbol + R"(","bid":1.5}]})";
}

TEST(SimControl, APushedMessageReachesEveryChannelAfterItsSnapshotAndBadJsonIsRefused) {
    TempDir dir;
    SimServer sim(scenario_path("demo.json"), dir);
    const std::string cookie = login(sim.port());
    Channel first(sim.port(), cookie);
    // The second channel has a login of its own, so the push must reach channels of two separate
    // sessions.
    Channel second(sim.port(), login(sim.port()));
    // Written over several lines: it goes out compact, as one message.
    const Answer pushed = request(sim.port(), http::verb::post, "/sim/push", "",
                                  "{\"type\": \"QUOTE\",\n \"body\": [{\"symbol\": \"ZZZ\"}]}");
    EXPECT_EQ(pushed.body, R"({"channels":2})");
    for (Channel* channel : {&first, &second}) {
        bool snapshot_seen = false;
        std::optional<std::string> message;
        // Stops at the pushed message. If the channel ends first, message is nullopt and the
        // ASSERT below fails.
        while ((message = channel->read())) {
            if (message->find("USER_SETTINGS") != std::string::npos) snapshot_seen = true;
            if (message->find("ZZZ") != std::string::npos) break;
        }
        ASSERT_TRUE(message);
        EXPECT_EQ(*message, R"({"type":"QUOTE","body":[{"symbol":"ZZZ"}]})");
        EXPECT_TRUE(snapshot_seen) << "the push came before the snapshot's end";
    }
    // Truncated JSON is refused with a 400.
    const Answer bad = request(sim.port(), http::verb::post, "/sim/push", "", "{\"type\":");
    EXPECT_EQ(bad.status, 400u);
}

TEST(SimControl, AFrozenChannelAnswersNoPingAndPushesNothingUntilTheThawWhileRestAnswers) {
    TempDir dir;
    SimServer sim(scenario_path("demo.json"), dir);
    const std::string cookie = login(sim.port());
    Channel channel(sim.port(), cookie);
    request(sim.port(), http::verb::post, "/sim/push", "", marker_message("BEFORE"));
    // The snapshot and a marker are read first, so the channel is known to be live before the
    // freeze.
    ASSERT_TRUE(read_until(channel, "BEFORE"));

    EXPECT_EQ(request(sim.port(), http::verb::post, "/sim/freeze").body, R"({"channels":1})");
    // This ping's pong must not arrive while the channel is frozen.
    channel.ping();
    // REST answers during the freeze, and the push it asks for waits.
    EXPECT_EQ(request(sim.port(), http::verb::get, "/api/users/settings", cookie).status, 200u);
    EXPECT_EQ(request(sim.port(), http::verb::post, "/sim/push", "", marker_message("HELD")).body,
              R"({"channels":1})");
    // A server that is not frozen answers within milliseconds; this window can only let a
    // broken freeze pass, never fail a working one.
    EXPECT_EQ(channel.read_for(500ms), std::nullopt);
    // read_for() ran a read for 500 ms, so a pong sent in that time would have been counted.
    EXPECT_EQ(channel.pongs(), 0);

    EXPECT_EQ(request(sim.port(), http::verb::post, "/sim/thaw").body, R"({"channels":1})");
    // The read that read_for() left pending now receives the held message.
    const auto held = channel.finish_read();
    ASSERT_TRUE(held);
    EXPECT_NE(held->find("HELD"), std::string::npos) << *held;
    // The pending read has completed, so wait_for_pong() starts a new one to see the pong
    // answering the earlier ping.
    EXPECT_TRUE(channel.wait_for_pong());
}

TEST(SimControl, AFreezeWithALengthEndsByItselfAndADropStillCutsAFrozenChannel) {
    TempDir dir;
    SimServer sim(scenario_path("demo.json"), dir);
    const std::string cookie = login(sim.port());
    {
        Channel channel(sim.port(), cookie);
        request(sim.port(), http::verb::post, "/sim/push", "", marker_message("BEFORE"));
        ASSERT_TRUE(read_until(channel, "BEFORE"));
        EXPECT_EQ(request(sim.port(), http::verb::post, "/sim/freeze?ms=300").body,
                  R"({"channels":1})");
        request(sim.port(), http::verb::post, "/sim/push", "", marker_message("LATER"));
        // The 300 ms freeze ends by itself within read()'s 20 s wait, and the held message then
        // arrives.
        EXPECT_TRUE(read_until(channel, "LATER"));
    }
    Channel frozen(sim.port(), cookie);
    request(sim.port(), http::verb::post, "/sim/push", "", marker_message("BEFORE"));
    ASSERT_TRUE(read_until(frozen, "BEFORE"));
    request(sim.port(), http::verb::post, "/sim/freeze");
    EXPECT_EQ(request(sim.port(), http::verb::post, "/sim/drop").body, R"({"channels":1})");
    expect_cut(frozen.read_to_end(), "frozen");
    // A length that is not a number is refused with a 400.
    EXPECT_EQ(request(sim.port(), http::verb::post, "/sim/freeze?ms=x").status, 400u);
}

}  // namespace
}  // namespace tessaline::e2e::support
