// The live session against tessaline-sim when the world changes under it: a server that hangs
// with its connection open makes the session stale (orders refused, nothing sent) and then
// reconnect; an order made for another account than the one the session now trades on is never
// sent; a gateway error to an order is an unknown outcome until the server's list shows it.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "core/dxtrade/connect.h"
#include "core/session/live_session.h"
#include "tests/e2e/support/fixtures.h"

namespace tessaline::e2e::support {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

constexpr auto k_wait = 60s;

// POSTs to a control route of tessaline-sim; returns the answer's body.
std::string control(unsigned short port, const std::string& target, const std::string& body = "") {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(20s);
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> request{http::verb::post, target, 11};
    request.set(http::field::host, "127.0.0.1");
    request.body() = body;
    request.prepare_payload();
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response.body();
}

bool is_live(const ConnectionState& state, const AccountState&) {
    return std::holds_alternative<conn::Live>(state);
}

OrderRequest limit_buy(std::optional<std::string> account = std::nullopt) {
    OrderRequest order;
    order.symbol = "AAPL";
    order.side = Side::Buy;
    order.order_type = OrderType::Limit;
    order.quantity = 10;
    order.limit_price = 180.25;
    order.time_in_force = TimeInForce::Day;
    order.account_id = std::move(account);
    return order;
}

struct Liveness : ::testing::Test {
    explicit Liveness(const std::string& overrides = "{}")
        : sim(write_scenario(dir, "trading.json", overrides), dir) {
        config.broker.broker_type = BrokerType::Dxtrade;
        config.broker.base_url = sim.base_url();
        config.broker.runtime_username = "demo";
        config.broker.runtime_password = "demo-password-2024";
        config.account.allow_live = false;
    }

    // The push reader probes a quiet server every 5 s (its read timeout), so a session that
    // hears its answers never reaches 8 s of silence.
    std::unique_ptr<LiveSession> start() {
        LiveSessionOptions options;
        options.backoff.first = 200ms;
        options.backoff.cap = 1s;
        options.random = [] { return 0.5; };
        options.stale_after = 8s;
        options.reconnect_after_silence = 16s;
        auto session = std::make_unique<LiveSession>([this] { return connect_dxtrade(config); },
                                                     std::move(options));
        session->start();
        return session;
    }

    std::size_t orders_received() const {
        return requests_to(sim.records(), "/api/orders/single").size();
    }

    TempDir dir;
    SimServer sim;
    Config config;
};

TEST_F(Liveness, AHungServerMakesTheSessionStaleThenItReconnectsAndIsLiveAgain) {
    auto session = start();
    ASSERT_TRUE(session->wait_until(is_live, k_wait)) << session->describe(SessionClock::now());
    // Quiet but answering: the server sends nothing after the snapshot, and the answers to the
    // probes hold the connection past the longer bound (16 s of silence would replace it).
    std::this_thread::sleep_for(20s);
    EXPECT_TRUE(session->wait_until(is_live, k_wait)) << session->describe(SessionClock::now());
    EXPECT_EQ(session->connects(), 1);

    // The channel hangs with its connection open; REST still answers.
    EXPECT_EQ(control(sim.port(), "/sim/freeze"), R"({"channels":1})");
    ASSERT_TRUE(session->wait_until(
        [](const ConnectionState& state, const AccountState&) {
            return std::holds_alternative<conn::Stale>(state);
        },
        k_wait))
        << session->describe(SessionClock::now());
    const auto placed = session->place_order(limit_buy());
    ASSERT_FALSE(placed.has_value());
    EXPECT_NE(placed.error().text().find("the session is not live (stale for"), std::string::npos)
        << placed.error().display();
    EXPECT_FALSE(session->close_position("AAPL-1", "AAPL").has_value());
    EXPECT_EQ(orders_received(), 0u);
    EXPECT_TRUE(requests_to(sim.records(), "/api/positions/close").empty());
    EXPECT_TRUE(session->sent_orders().empty());

    // The silence outlasts the longer bound: a new connection, which is not frozen.
    ASSERT_TRUE(session->wait_until(
        [&](const ConnectionState& state, const AccountState&) {
            return std::holds_alternative<conn::Live>(state) && session->connects() == 2;
        },
        k_wait))
        << session->describe(SessionClock::now());
    const auto after = session->place_order(limit_buy());
    EXPECT_TRUE(after.has_value()) << after.error().display();
    EXPECT_EQ(orders_received(), 1u);
    session->stop();
    control(sim.port(), "/sim/thaw");
}

// The server makes the live account current over the push channel; the back end still trades
// on the paper account it selected. An order made for either account sends nothing: the one
// for the paper account meets the session's check, the one for the live account the back
// end's.
TEST_F(Liveness, AnOrderForAnotherAccountThanTheOneTradedOnIsNotSent) {
    auto session = start();
    ASSERT_TRUE(session->wait_until(is_live, k_wait));
    ASSERT_EQ(session->state().state->current_account_id(), "1058813");

    const auto made_for_live = session->place_order(limit_buy("1058814"));
    ASSERT_FALSE(made_for_live.has_value());
    EXPECT_EQ(made_for_live.error().text(),
              "the order is for account 1058814, but the session now trades on account 1058813: "
              "nothing was sent");

    const std::string paper =
        R"({"id":"1058813","accountCode":"TSL-PAPER-01","paperMoney":true,"cashType":"MARGIN",)"
        R"("tradeAssetTypes":["STOCK","OPTION"],"currency":"USD"})";
    const std::string live =
        R"({"id":"1058814","accountCode":"TSL-LIVE-01","paperMoney":false,"cashType":"CASH",)"
        R"("tradeAssetTypes":["STOCK"],"currency":"USD"})";
    EXPECT_EQ(control(sim.port(), "/sim/push",
                      R"({"type":"ACCOUNTS","body":{"availableAccounts":[)" + paper + "," + live +
                          R"(],"currentAccount":)" + live + "}}"),
              R"({"channels":1})");
    ASSERT_TRUE(session->wait_until(
        [](const ConnectionState&, const AccountState& state) {
            return state.current_account_id() == "1058814";
        },
        k_wait));

    const auto made_for_paper = session->place_order(limit_buy("1058813"));
    ASSERT_FALSE(made_for_paper.has_value());
    EXPECT_EQ(made_for_paper.error().text(),
              "the order is for account 1058813, but the session now trades on account 1058814: "
              "nothing was sent");
    const auto made_for_new = session->place_order(limit_buy("1058814"));
    ASSERT_FALSE(made_for_new.has_value());
    EXPECT_EQ(made_for_new.error().text(),
              "the order is for account 1058814, but the session now trades on account 1058813: "
              "nothing was sent");
    const auto cancelled = session->cancel_order("1058813", "9001");
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_NE(cancelled.error().text().find("nothing was sent"), std::string::npos);

    EXPECT_EQ(orders_received(), 0u);
    EXPECT_TRUE(requests_to(sim.records(), "/api/prospectiveMetrics/orders/single").empty());
    EXPECT_TRUE(requests_to(sim.records(), "/api/orders/cancel").empty());
    session->stop();
}

struct GatewayError : Liveness {
    GatewayError()
        : Liveness(R"({"order_entry": {"order": {"status": 502, "text": "Bad Gateway",
                                                  "taken": true}}})") {}
};

TEST_F(GatewayError, ABadGatewayToAnOrderIsAnUnknownOutcomeUntilTheListShowsTheOrder) {
    auto session = start();
    ASSERT_TRUE(session->wait_until(is_live, k_wait));
    const auto placed = session->place_order(limit_buy("1058813"));
    ASSERT_FALSE(placed.has_value());
    EXPECT_TRUE(placed.error().outcome_unknown()) << placed.error().display();
    EXPECT_NE(placed.error().text().find("HTTP 502"), std::string::npos) << placed.error().text();
    auto sent = session->sent_orders();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, SentOrderStatus::Unknown);
    EXPECT_EQ(orders_received(), 1u);

    // The next connection's snapshot lists the order the server took under its client id.
    EXPECT_EQ(control(sim.port(), "/sim/drop"), R"({"channels":1})");
    ASSERT_TRUE(session->wait_until(
        [&](const ConnectionState&, const AccountState&) {
            return session->sent_orders()[0].status == SentOrderStatus::Listed;
        },
        k_wait))
        << sent_order_status_text(session->sent_orders()[0].status);
    sent = session->sent_orders();
    EXPECT_EQ(sent[0].order_id, "9001");
    EXPECT_EQ(orders_received(), 1u) << "nothing was sent again";
    session->stop();
}

}  // namespace
}  // namespace tessaline::e2e::support
