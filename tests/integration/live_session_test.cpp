// The live session against both simulators: it stays up across drops and restarts, takes a
// fresh snapshot and asks for its quotes again, gives up at once on what only the user can fix,
// refuses orders while it is not live, and finds out what became of an order whose answer was
// lost.
#include "core/session/live_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "core/dxtrade/connect.h"
#include "core/ibkr/broker.h"
#include "core/ibkr/client.h"
#include "core/ibkr/connect.h"
#include "core/ibkr/messages.h"
#include "tests/e2e/support/fixtures.h"
#include "tests/e2e/support/tws_sim.h"

namespace tessaline::e2e::support {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

constexpr auto k_wait = 30s;

// POSTs a control request to tessaline-sim and returns the answer's status.
unsigned control(unsigned short port, const std::string& target) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(20s);
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> request{http::verb::post, target, 11};
    request.set(http::field::host, "127.0.0.1");
    request.prepare_payload();
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response.result_int();
}

// Polls `condition` until it holds or k_wait has passed.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + k_wait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

bool is_live(const ConnectionState& state, const AccountState&) {
    return std::holds_alternative<conn::Live>(state);
}

// Short waits so a test sees several reconnects within seconds.
LiveSessionOptions quick_options() {
    LiveSessionOptions options;
    options.backoff.first = 200ms;
    options.backoff.cap = 1s;
    options.random = [] { return 0.5; };
    return options;
}

OrderRequest limit_buy() {
    OrderRequest order;
    order.symbol = "AAPL";
    order.side = Side::Buy;
    order.order_type = OrderType::Limit;
    order.quantity = 10;
    order.limit_price = 180.25;
    order.time_in_force = TimeInForce::Day;
    return order;
}

struct DxTradeSession : ::testing::Test {
    explicit DxTradeSession(const std::string& overrides = "{}",
                            const std::string& password = "demo-password-2024")
        : sim(write_scenario(dir, "trading.json", overrides), dir) {
        config.broker.broker_type = BrokerType::Dxtrade;
        config.broker.base_url = sim.base_url();
        config.broker.runtime_username = "demo";
        config.broker.runtime_password = password;
        config.account.allow_live = false;
    }

    std::unique_ptr<LiveSession> start(LiveSessionOptions options = quick_options()) {
        options.audit_log = dir.path() / "audit.log";
        auto session = std::make_unique<LiveSession>([this] { return connect_dxtrade(config); },
                                                     std::move(options));
        session->start();
        return session;
    }

    std::size_t logins() const { return requests_to(sim.records(), "/api/auth/login").size(); }
    std::size_t quote_requests() const {
        return requests_to(sim.records(), "/api/instruments/subscribeInstrumentSymbols").size();
    }

    TempDir dir;
    SimServer sim;
    Config config;
};

TEST_F(DxTradeSession, DropAndRestartReconnectWithAFreshSnapshotAndTheQuotesAgain) {
    auto session = start();
    ASSERT_TRUE(session->wait_until(is_live, k_wait)) << session->describe(SessionClock::now());
    ASSERT_TRUE(session->subscribe_quotes({"AAPL", "MSFT"}).has_value());
    ASSERT_TRUE(eventually([&] { return quote_requests() == 1; }));
    const auto first_version = session->state().version;

    // A dropped connection, refused for a moment, then a server that forgot every session
    // (its old cookies are refused): each time the session logs in again and comes back.
    EXPECT_EQ(control(sim.port(), "/sim/drop?refuse_ms=300"), 200u);
    ASSERT_TRUE(session->wait_until(
        [&](const ConnectionState& state, const AccountState&) {
            return std::holds_alternative<conn::Live>(state) && session->connects() == 2;
        },
        k_wait))
        << session->describe(SessionClock::now());
    EXPECT_TRUE(eventually([&] { return quote_requests() == 2; })) << quote_requests();
    EXPECT_EQ(control(sim.port(), "/sim/restart"), 200u);
    ASSERT_TRUE(session->wait_until(
        [&](const ConnectionState& state, const AccountState&) {
            return std::holds_alternative<conn::Live>(state) && session->connects() == 3;
        },
        k_wait))
        << session->describe(SessionClock::now());
    EXPECT_TRUE(eventually([&] { return quote_requests() == 3; })) << quote_requests();
    EXPECT_EQ(logins(), 3u);

    const auto snapshot = session->state();
    EXPECT_GT(snapshot.version, first_version);
    EXPECT_TRUE(snapshot.state->connected);
    EXPECT_EQ(snapshot.state->current_account_id(), "1058813");
    EXPECT_FALSE(snapshot.state->positions.empty());
    session->stop();
}

struct DxTradeWrongPassword : DxTradeSession {
    DxTradeWrongPassword() : DxTradeSession("{}", "not-the-password") {}
};

TEST_F(DxTradeWrongPassword, EndsInFailedAfterOneTry) {
    auto session = start();
    ASSERT_TRUE(session->wait_until(
        [](const ConnectionState& state, const AccountState&) {
            return std::holds_alternative<conn::Failed>(state);
        },
        k_wait));
    const auto failed = std::get<conn::Failed>(session->connection());
    EXPECT_EQ(failed.reason, SessionFailure::BadCredentials);
    EXPECT_EQ(session->describe(SessionClock::now()).rfind("failed: bad credentials", 0), 0u);
    EXPECT_EQ(logins(), 1u);
    EXPECT_EQ(session->connects(), 0);
    session->stop();
}

TEST_F(DxTradeSession, AnOrderWhileReconnectingIsRefusedAndNeverSent) {
    auto session = start();
    ASSERT_TRUE(session->wait_until(is_live, k_wait));
    // Refused long enough for the order to meet the session between tries.
    EXPECT_EQ(control(sim.port(), "/sim/drop?refuse_ms=20000"), 200u);
    ASSERT_TRUE(session->wait_until(
        [](const ConnectionState& state, const AccountState&) {
            return std::holds_alternative<conn::Reconnecting>(state) ||
                   std::holds_alternative<conn::Connecting>(state);
        },
        k_wait));
    const auto placed = session->place_order(limit_buy());
    ASSERT_FALSE(placed.has_value());
    EXPECT_NE(placed.error().text().find("the session is not live"), std::string::npos)
        << placed.error().display();
    EXPECT_TRUE(requests_to(sim.records(), "/api/orders/single").empty());
    EXPECT_TRUE(session->sent_orders().empty());
    session->stop();
}

// Where an order enters the core it gets its client id: a script's own id travels to the server
// and into both audit lines unchanged, one the server could not carry is refused before
// anything is written or sent, and an order without one gets a fresh id of the broker's form.
TEST_F(DxTradeSession, AGivenClientIdTravelsUnchangedAndABadOneIsNotSent) {
    auto session = start();
    ASSERT_TRUE(session->wait_until(is_live, k_wait));
    const struct {
        std::string id;
        std::string refusal;  // empty: sent with this id
    } cases[] = {
        {"has space",
         "the client order id may hold only visible ASCII characters (no spaces); "
         "character 4 is byte 0x20"},
        {"caf\xC3\xA9",
         "the client order id may hold only visible ASCII characters (no spaces); "
         "character 4 is byte 0xC3"},
        {std::string(65, 'x'), "the client order id is 65 characters long, the most is 64"},
        {"script-7/run:2026-12-17", ""},
        {std::string(64, 'y'), ""},
    };
    std::size_t sent = 0;
    for (const auto& c : cases) {
        OrderRequest order = limit_buy();
        order.client_id = c.id;
        const auto placed = session->place_order(order);
        const auto orders = requests_to(sim.records(), "/api/orders/single");
        if (!c.refusal.empty()) {
            ASSERT_FALSE(placed.has_value()) << c.id;
            EXPECT_EQ(placed.error().display(), "config error: " + c.refusal);
            EXPECT_EQ(orders.size(), sent) << c.id;
            continue;
        }
        ASSERT_TRUE(placed.has_value()) << placed.error().display();
        ASSERT_EQ(orders.size(), ++sent);
        EXPECT_NE(orders.back().body.find(R"("requestId":")" + c.id + R"(")"), std::string::npos)
            << orders.back().body;
    }
    // No id: the broker's own, made once, the same on the wire and in the session's list.
    ASSERT_TRUE(session->place_order(limit_buy()).has_value());
    const auto orders = requests_to(sim.records(), "/api/orders/single");
    ASSERT_EQ(orders.size(), sent + 1);
    const std::string minted = session->sent_orders().back().client_id;
    EXPECT_EQ(minted.rfind("gwt-uid-", 0), 0u) << minted;
    EXPECT_NE(orders.back().body.find(R"("requestId":")" + minted + R"(")"), std::string::npos);
    // A close takes a given id as it is too.
    ASSERT_TRUE(session->close_position("AAPL", "AAPL", "close-script-7").has_value());
    const auto closes = requests_to(sim.records(), "/api/positions/close");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_NE(closes[0].body.find(R"("requestId":"close-script-7")"), std::string::npos);
    EXPECT_FALSE(session->close_position("AAPL", "AAPL", "").has_value());
    EXPECT_EQ(requests_to(sim.records(), "/api/positions/close").size(), 1u);
    session->stop();

    // Two audit lines per order and close that went out, none for the refused ones.
    std::ifstream audit(dir.path() / "audit.log");
    std::string line;
    std::size_t lines = 0;
    int with_script_id = 0;
    while (std::getline(audit, line)) {
        ++lines;
        with_script_id +=
            line.find(R"("client_id":"script-7/run:2026-12-17")") != std::string::npos;
    }
    EXPECT_EQ(lines, 2 * (sent + 2));
    EXPECT_EQ(with_script_id, 2);
}

struct DxTradeLostAnswer : DxTradeSession {
    DxTradeLostAnswer() : DxTradeSession(R"({"http": {"drop": ["/api/orders/single"]}})") {}
};

TEST_F(DxTradeLostAnswer, AnOrderWithoutAnAnswerIsUnknownUntilTheOrderListShowsIt) {
    auto session = start();
    ASSERT_TRUE(session->wait_until(is_live, k_wait));
    const auto placed = session->place_order(limit_buy());
    ASSERT_FALSE(placed.has_value());
    EXPECT_TRUE(placed.error().outcome_unknown()) << placed.error().display();
    auto sent = session->sent_orders();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, SentOrderStatus::Unknown);
    const std::string client_id = sent[0].client_id;
    EXPECT_FALSE(client_id.empty());

    // The next snapshot's order list carries the order under its client id.
    EXPECT_EQ(control(sim.port(), "/sim/drop"), 200u);
    ASSERT_TRUE(session->wait_until(
        [&](const ConnectionState&, const AccountState&) {
            return session->sent_orders()[0].status == SentOrderStatus::Listed;
        },
        k_wait))
        << sent_order_status_text(session->sent_orders()[0].status);
    sent = session->sent_orders();
    EXPECT_EQ(sent[0].client_id, client_id);
    EXPECT_EQ(sent[0].order_id, "9001");
    session->stop();

    // Both audit lines of the order carry its client id.
    std::ifstream audit(dir.path() / "audit.log");
    std::string line;
    int lines_with_id = 0;
    while (std::getline(audit, line)) lines_with_id += line.find(client_id) != std::string::npos;
    EXPECT_EQ(lines_with_id, 2);
}

// --- IBKR ---

struct IbkrSession : ::testing::Test {
    IbkrSession() {
        config.broker.broker_type = BrokerType::Ibkr;
        config.broker.gateway_address = sim.address();
        config.broker.client_id = 2001;
        config.account.allow_live = false;
    }

    // `first_retry`: how long a lost link may take to come back before the session reconnects.
    std::unique_ptr<LiveSession> start(std::chrono::milliseconds first_retry = 200ms) {
        auto options = quick_options();
        options.stale_after = 30s;
        options.backoff.first = first_retry;
        options.backoff.cap = std::max(first_retry, options.backoff.cap);
        auto session = std::make_unique<LiveSession>(
            [this] {
                tws::ClientOptions client;
                IbkrStreamTiming timing;
                timing.poll_tick = 50ms;
                timing.ticks_per_poll = 4;
                return connect_ibkr(config, client, timing);
            },
            options);
        session->start();
        return session;
    }

    std::size_t market_data_requests() const {
        return sim.count_received(tws::out::k_req_mkt_data);
    }

    TempDir dir;
    TwsSim sim{write_scenario_tws(), dir};
    Config config;

  private:
    // The default scenario, with a closing connection's client id held for a while as TWS does.
    std::string write_scenario_tws() {
        std::ifstream in(scenario_path("tws-default.json"));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text.insert(text.find('{') + 1, R"("client_id_linger_ms": 3000,)");
        return dir.write("tws.json", text).string();
    }
};

TEST_F(IbkrSession, RestartReconnectsWithAFreshClientIdAndTheNewOrderIds) {
    auto session = start();
    ASSERT_TRUE(session->wait_until(is_live, k_wait)) << session->describe(SessionClock::now());
    ASSERT_TRUE(session->subscribe_quotes({"AAPL"}).has_value());
    ASSERT_TRUE(eventually([&] { return market_data_requests() == 1; }));
    const auto before = session->place_order(limit_buy());
    ASSERT_TRUE(before.has_value()) << before.error().display();
    // The gateway took it once its order stream lists it under the order reference.
    ASSERT_TRUE(session->wait_until(
        [&](const ConnectionState&, const AccountState&) {
            return session->sent_orders()[0].status == SentOrderStatus::Listed;
        },
        k_wait));
    const std::string client_id = session->sent_orders()[0].client_id;

    ASSERT_TRUE(sim.command("restart", "restarted"));
    ASSERT_TRUE(session->wait_until(
        [&](const ConnectionState& state, const AccountState&) {
            return std::holds_alternative<conn::Live>(state) && session->connects() == 2;
        },
        k_wait))
        << session->describe(SessionClock::now());
    // The old id is still held by the closing connection: only a fresh one gets in.
    const auto ids = sim.client_ids();
    ASSERT_GE(ids.size(), 2u);
    EXPECT_NE(ids.back(), ids.front());
    EXPECT_TRUE(eventually([&] { return market_data_requests() == 2; })) << market_data_requests();
    // Order ids continue from the restarted gateway's next valid id.
    const auto after = session->place_order(limit_buy());
    ASSERT_TRUE(after.has_value()) << after.error().display();
    // "Order N submitted"
    const auto order_id = [](const std::string& answer) {
        return std::stoi(answer.substr(answer.find(' ') + 1));
    };
    EXPECT_GE(order_id(*after), order_id(*before) + 1000) << *before << " / " << *after;
    const auto sent = session->sent_orders();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].order_id, std::to_string(order_id(*before)));
    // The fresh snapshot's open orders carry the first order under its client id.
    const auto snapshot = session->state();
    const auto listed =
        std::find_if(snapshot.state->orders.begin(), snapshot.state->orders.end(),
                     [&](const Order& order) { return order.clientOrderId == client_id; });
    ASSERT_NE(listed, snapshot.state->orders.end());
    EXPECT_EQ(listed->orderId, std::to_string(order_id(*before)));
    session->stop();
}

// TWS names one order per event: a fill changes that order in the list and leaves the other
// working orders where they are.
TEST_F(IbkrSession, AFillChangesOneOrderAndKeepsTheOtherWorkingOnes) {
    auto session = start();
    ASSERT_TRUE(session->wait_until(is_live, k_wait)) << session->describe(SessionClock::now());
    // "Order N submitted"
    const auto order_id = [](const std::string& answer) {
        return answer.substr(6, answer.find(' ', 6) - 6);
    };
    const auto first = session->place_order(limit_buy());
    ASSERT_TRUE(first.has_value()) << first.error().display();
    const auto second = session->place_order(limit_buy());
    ASSERT_TRUE(second.has_value()) << second.error().display();
    const std::string filled_id = order_id(*first);
    const std::string working_id = order_id(*second);
    const auto find = [](const AccountState& state, const std::string& id) -> const Order* {
        for (const Order& order : state.orders) {
            if (order.orderId == id) return &order;
        }
        return nullptr;
    };
    ASSERT_TRUE(session->wait_until(
        [&](const ConnectionState&, const AccountState& state) {
            return find(state, filled_id) && find(state, working_id);
        },
        k_wait))
        << "both orders listed";

    ASSERT_TRUE(sim.command("fill " + filled_id, "filled 1"));
    ASSERT_TRUE(session->wait_until(
        [&](const ConnectionState&, const AccountState& state) {
            const Order* filled = find(state, filled_id);
            return filled && filled->status == "FILLED";
        },
        k_wait))
        << "the fill arrived";
    const auto snapshot = session->state();
    const Order* filled = find(*snapshot.state, filled_id);
    ASSERT_NE(filled, nullptr);
    EXPECT_EQ(filled->finalStatus, true);
    EXPECT_EQ(filled->remainingQuantity, 0.0);
    const Order* working = find(*snapshot.state, working_id);
    ASSERT_NE(working, nullptr) << "the other working order vanished";
    EXPECT_EQ(working->status, "WORKING");
    EXPECT_EQ(working->finalStatus, std::nullopt);
    session->stop();
}

TEST_F(IbkrSession, ConnectivityNoticesResubscribeOrKeepAndFarmNoticesAreNoErrors) {
    auto session = start(60s);
    ASSERT_TRUE(session->wait_until(is_live, k_wait));
    ASSERT_TRUE(session->subscribe_quotes({"AAPL"}).has_value());
    ASSERT_TRUE(eventually([&] { return market_data_requests() == 1; }));

    // 1100: the link is lost, the socket stays and the session is not live (no order goes
    // out); 1102: restored with the subscriptions kept.
    ASSERT_TRUE(sim.command("notice 1100", "notice 1100 sent"));
    ASSERT_TRUE(session->wait_until(
        [](const ConnectionState& state, const AccountState&) {
            return std::holds_alternative<conn::LinkLost>(state);
        },
        k_wait));
    EXPECT_EQ(session->describe(SessionClock::now()).rfind("TWS link lost, waiting ", 0), 0u);
    EXPECT_FALSE(session->place_order(limit_buy()).has_value());
    EXPECT_EQ(sim.count_received(tws::out::k_place_order), 0u);
    ASSERT_TRUE(sim.command("notice 1102", "notice 1102 sent"));
    ASSERT_TRUE(session->wait_until(is_live, k_wait));
    EXPECT_EQ(session->connects(), 1);

    // 1101: restored, the subscriptions lost: asked for again on the same connection.
    ASSERT_TRUE(sim.command("notice 1100", "notice 1100 sent"));
    ASSERT_TRUE(sim.command("notice 1101", "notice 1101 sent"));
    EXPECT_TRUE(eventually([&] { return market_data_requests() == 2; })) << market_data_requests();
    ASSERT_TRUE(session->wait_until(is_live, k_wait));
    EXPECT_EQ(session->connects(), 1);
    EXPECT_EQ(market_data_requests(), 2u) << "1102 asked for nothing again";

    // The farm notices the gateway sends at every connect left the session live.
    EXPECT_NE(sim.recorded().find("\"msg_id\":71"), std::string::npos);
    EXPECT_EQ(session->describe(SessionClock::now()), "live");
    session->stop();
}

}  // namespace
}  // namespace tessaline::e2e::support
