// connect_ibkr, the IBKR broker operations and its background threads against the TWS
// simulator on 127.0.0.1.
#include "core/ibkr/broker.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "core/ibkr/connect.h"
#include "sim/tws/server.h"

namespace tessaline {
namespace {

using twssim::Scenario;
using twssim::TwsSimulator;

constexpr std::chrono::seconds k_generous{10};

tws::ClientOptions fast() {
    tws::ClientOptions o;
    o.connect_timeout = std::chrono::milliseconds(3000);
    o.request_timeout = std::chrono::milliseconds(1000);
    return o;
}

IbkrStreamTiming quick() {
    IbkrStreamTiming t;
    t.poll_tick = std::chrono::milliseconds(10);
    t.ticks_per_poll = 5;
    t.order_idle = std::chrono::milliseconds(5);
    return t;
}

Scenario rich_scenario() {
    Scenario s = twssim::default_scenario();
    s.accounts = {"DU1234567", "DU7654321"};
    // Ledger rows for two currencies: the last one reported wins.
    s.summary.push_back({"DU1234567", "UnrealizedPnL", "75.50", "EUR", true});
    s.summary.push_back({"DU7654321", "NetLiquidation", "1.00", "USD", false});
    s.positions.push_back({"DU1234567", 76792991, "TSLA", "STK", "NASDAQ", "USD", "-100", 12.5});
    s.positions.push_back({"DU1234567", 1, "ZERO", "STK", "NYSE", "USD", "0", 1.0});
    s.positions.push_back({"DU7654321", 2, "OTHER", "STK", "NYSE", "USD", "5", 1.0});
    twssim::OpenOrderEntry working;
    working.order_id = 11;
    working.con_id = 265598;
    working.symbol = "AAPL";
    working.quantity = "10";
    working.limit_price = 150.0;
    working.account = "DU1234567";
    working.status = twssim::StatusEntry{"Submitted", "4", "6", 149.5};
    twssim::OpenOrderEntry early = working;
    early.order_id = 12;
    early.action = "SELL";
    early.order_type = "MKT";
    early.limit_price.reset();
    early.status = twssim::StatusEntry{"PreSubmitted", "0", "10", 0.0};
    early.status_first = true;
    s.open_orders = {working, early};
    s.cancel_refusals[77] = {10148,
                             "OrderId 77 that needs to be cancelled cannot be cancelled, state: "
                             "Filled."};
    return s;
}

struct Fixture {
    explicit Fixture(Scenario scenario) : sim(std::move(scenario)) {
        EXPECT_TRUE(sim.start().has_value());
        config.broker.broker_type = BrokerType::Ibkr;
        config.broker.gateway_address = sim.address();
        config.broker.client_id = next_client_id();
    }
    static std::int32_t next_client_id() {
        static std::atomic<std::int32_t> id{3000};
        return id += 100;
    }
    Result<ConnectResult> connect() { return connect_ibkr(config, fast(), quick()); }

    TwsSimulator sim;
    Config config;
};

TEST(IbkrConnect, SnapshotFromTheGateway) {
    Fixture f(rich_scenario());
    testing::internal::CaptureStderr();
    auto result = f.connect();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.has_value()) << result.error().display();
    const std::int32_t id = *f.config.broker.client_id;
    EXPECT_NE(
        err.find(fmt::format("[ibkr] connecting to {} with client_id={}\n", f.sim.address(), id)),
        std::string::npos)
        << err;
    EXPECT_NE(err.find("[ibkr] connected successfully (server_version=178)\n"), std::string::npos);

    const AccountState& state = result->state;
    ASSERT_EQ(state.accounts.size(), 2u);
    EXPECT_EQ(state.accounts[1],
              (AccountInfo{"DU7654321", "DU7654321", std::nullopt, std::nullopt, "USD", true}));
    ASSERT_TRUE(state.current_account.has_value());
    EXPECT_EQ(state.current_account->id, "DU1234567");

    // Positions of the chosen account only, without the closed row.
    ASSERT_EQ(state.positions.size(), 2u);
    EXPECT_EQ(state.positions[0].symbol, "AAPL");
    EXPECT_EQ(state.positions[1].quantity, -100.0);
    EXPECT_EQ(state.positions[1].cost, 1250.0);

    // The order whose status came first carries it; the other takes its status afterwards.
    ASSERT_EQ(state.orders.size(), 2u);
    EXPECT_EQ(state.orders[0].orderId, "11");
    EXPECT_EQ(state.orders[0].status, "WORKING");
    EXPECT_EQ(state.orders[0].filledQuantity, std::nullopt);
    EXPECT_EQ(state.orders[1].orderId, "12");
    EXPECT_EQ(state.orders[1].status, "PENDING");
    EXPECT_EQ(state.orders[1].remainingQuantity, 10.0);
    EXPECT_EQ(state.orders[1].side, "SELL");
    EXPECT_EQ(state.orders[1].type, "MARKET");

    ASSERT_TRUE(state.metrics.has_value());
    EXPECT_EQ(state.metrics->netLiquidation, 100000.0);
    EXPECT_EQ(state.metrics->openPl, 75.5);
    EXPECT_EQ(state.metrics->dayClosedPl, -20.0);
    EXPECT_EQ(state.metrics->cashWithoutLoan, 25000.0);

    // The summary was asked with every tag, then cancelled; P&L was subscribed for the account.
    // connect returns once these are sent; the simulator may still be reading them.
    bool summary = false, cancelled = false, pnl = false;
    const auto deadline = std::chrono::steady_clock::now() + k_generous;
    while (!(summary && cancelled && pnl) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const auto& r : f.sim.received()) {
            if (r.msg_id == 62) {
                summary = r.fields.size() == 5 && r.fields[3] == "All" &&
                          r.fields[4].rfind("AccountType,NetLiquidation,", 0) == 0 &&
                          r.fields[4].find(",Leverage,$LEDGER:ALL") != std::string::npos;
            }
            if (r.msg_id == 63) cancelled = true;
            if (r.msg_id == 92) {
                pnl = r.fields.size() == 4 && r.fields[2] == "DU1234567" && r.fields[3].empty();
            }
        }
    }
    EXPECT_TRUE(summary && cancelled && pnl);
    EXPECT_EQ(result->broker->name(), "ibkr");
}

TEST(IbkrConnect, ClientIdCountsConnectsAndAccountChoice) {
    Fixture f(rich_scenario());
    auto first = f.connect();
    ASSERT_TRUE(first.has_value());
    f.config.account.id = "DU7654321";
    auto second = f.connect();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->state.current_account->id, "DU7654321");
    std::vector<std::string> ids;
    for (const auto& r : f.sim.received()) {
        if (r.msg_id == 71) ids.push_back(r.fields.at(2));
    }
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(std::stoi(ids[1]), std::stoi(ids[0]) + 1);

    // An account TWS does not manage falls back to the first one, and says so.
    f.config.account.id = "DU0000000";
    testing::internal::CaptureStderr();
    auto third = f.connect();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third->state.current_account->id, "DU1234567");
    EXPECT_NE(err.find("[ibkr] account DU0000000 is not among the managed accounts (DU1234567, "
                       "DU7654321); using DU1234567\n"),
              std::string::npos)
        << err;
}

TEST(IbkrConnect, LiveAccountGuard) {
    struct Case {
        std::string account;
        bool allow_live;
        bool refused;
    } cases[] = {{"DU1234567", false, false},
                 {"U1234567", false, true},
                 {"du1234567", false, true},
                 {"U1234567", true, false}};
    for (const auto& c : cases) {
        Scenario s = twssim::default_scenario();
        s.accounts = {c.account};
        Fixture f(std::move(s));
        f.config.account.allow_live = c.allow_live;
        auto result = f.connect();
        ASSERT_EQ(!result.has_value(), c.refused) << c.account;
        if (c.refused) {
            EXPECT_EQ(result.error(), BrokerError::live_account_guard(c.account, false));
        }
    }
}

TEST(IbkrConnect, Failures) {
    Scenario none = twssim::default_scenario();
    none.accounts = {};
    Scenario silent = twssim::default_scenario();
    silent.silent = {17};
    Scenario closing = twssim::default_scenario();
    closing.close_during_handshake = true;
    Fixture no_accounts(std::move(none));
    Fixture no_answer(std::move(silent));
    Fixture closer(std::move(closing));
    Fixture taken(twssim::default_scenario());
    auto holder = taken.connect();
    ASSERT_TRUE(holder.has_value());
    // The second connect of the process uses the next id, so take that one first elsewhere.
    Fixture refused(twssim::default_scenario());
    const std::string dead = refused.sim.address();
    refused.sim.stop();

    const std::string rejected =
        " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
        "failed). Check that TWS is running and API connections are enabled.";
    const std::string not_running = " \u2014 is TWS/Gateway running and accepting API connections?";
    struct Case {
        Fixture* fixture;
        std::string prefix;
        std::string suffix;
    } cases[] = {
        {&no_accounts, "config error: No managed accounts returned by TWS", ""},
        {&no_answer,
         "config error: Failed to get managed accounts: timed out waiting for the managed "
         "accounts",
         ""},
        {&closer, "config error: Failed to connect to TWS/Gateway at " + closer.sim.address(),
         rejected},
        {&refused, "config error: Failed to connect to TWS/Gateway at " + dead, not_running},
    };
    for (const auto& c : cases) {
        auto result = c.fixture->connect();
        ASSERT_FALSE(result.has_value()) << c.prefix;
        const std::string text = result.error().display();
        EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
        EXPECT_TRUE(text.size() >= c.suffix.size() &&
                    text.compare(text.size() - c.suffix.size(), c.suffix.size(), c.suffix) == 0)
            << text;
    }

    // A duplicate client id. The process-wide counter has moved on: learn its value from a
    // connect with base 0, then aim the next connect at the id in use.
    const auto live = taken.sim.connected_client_ids();
    ASSERT_EQ(live.size(), 1u);
    Config same = taken.config;
    same.broker.client_id = 0;
    auto probe = connect_ibkr(same, fast(), quick());
    ASSERT_TRUE(probe.has_value());
    std::int32_t counter = -1;
    for (const auto& r : taken.sim.received()) {
        if (r.msg_id == 71) counter = std::stoi(r.fields.at(2));
    }
    same.broker.client_id = live[0] - (counter + 1);
    auto duplicate = connect_ibkr(same, fast(), quick());
    ASSERT_FALSE(duplicate.has_value());
    const std::string text = duplicate.error().display();
    EXPECT_NE(text.find("already in use"), std::string::npos) << text;
    EXPECT_NE(text.find(rejected), std::string::npos) << text;
}

// An AAPL order with a client id, as it leaves the core's entry point.
OrderRequest aapl(Side side, OrderType type, double quantity,
                  std::optional<double> limit = std::nullopt,
                  std::optional<double> stop = std::nullopt, TimeInForce tif = TimeInForce::Day) {
    OrderRequest order{"AAPL", side, type, quantity, limit, stop, tif};
    order.client_id = "ref-1";
    return order;
}

// The PLACE_ORDER messages the simulator received since `before`.
std::vector<twssim::Received> placed_since(const TwsSimulator& sim, std::size_t before) {
    std::vector<twssim::Received> placed;
    const auto received = sim.received();
    for (std::size_t i = before; i < received.size(); ++i) {
        if (received[i].msg_id == 3) placed.push_back(received[i]);
    }
    return placed;
}

// Every value of the order vocabulary in PLACE_ORDER: action (16), quantity (17), order type
// (18), lmtPrice (19), auxPrice (20), tif (21), account (23), openClose (24), orderRef (26).
TEST(IbkrBroker, PlaceOrdersAsTheyAreSent) {
    Fixture f(rich_scenario());
    auto connected = f.connect().value();
    const auto& broker = connected.broker;
    OrderRequest closing = aapl(Side::Sell, OrderType::Limit, 4, 151.0);
    closing.position_effect = PositionEffect::Closing;
    OrderRequest opening = closing;
    opening.position_effect = PositionEffect::Opening;
    OrderRequest unnamed = aapl(Side::Buy, OrderType::Market, 1);
    unnamed.client_id.clear();
    OrderRequest unknown_symbol = aapl(Side::Buy, OrderType::Market, 1);
    unknown_symbol.symbol = "Soci\xC3\xA9t\xC3\xA9";
    struct Case {
        OrderRequest request;
        std::string error;  // empty: accepted
        std::vector<std::pair<std::size_t, std::string>> fields;
    } cases[] = {
        {aapl(Side::Buy, OrderType::Market, 100, 5.0, 4.0),
         "",
         {{3, "AAPL"},
          {16, "BUY"},
          {17, "100"},
          {18, "MKT"},
          {19, ""},
          {20, ""},
          {21, "DAY"},
          {23, "DU1234567"},
          {24, ""},
          {26, "ref-1"}}},
        {aapl(Side::Sell, OrderType::Limit, 10, 187.25, 4.0, TimeInForce::Gtc),
         "",
         {{16, "SELL"}, {18, "LMT"}, {19, "187.25"}, {20, ""}, {21, "GTC"}}},
        {aapl(Side::Sell, OrderType::Stop, 10, 187.25, 180.5, TimeInForce::Gtc),
         "",
         {{16, "SELL"}, {18, "STP"}, {19, ""}, {20, "180.5"}, {21, "GTC"}}},
        {aapl(Side::Buy, OrderType::StopLimit, 3, 190.25, 190.0),
         "",
         {{16, "BUY"}, {18, "STP LMT"}, {19, "190.25"}, {20, "190"}, {21, "DAY"}}},
        {aapl(Side::Sell, OrderType::Market, 2.5, std::nullopt, std::nullopt, TimeInForce::Ioc),
         "",
         {{17, "2.5"}, {21, "IOC"}}},
        // TWS decides a stock order's position effect: openClose stays empty.
        {closing, "", {{24, ""}}},
        {opening, "", {{24, ""}}},
        {aapl(Side::Buy, OrderType::Limit, 1, std::nullopt, 5.0),
         "config error: Limit price required for LIMIT orders",
         {}},
        {aapl(Side::Buy, OrderType::Stop, 1, 5.0),
         "config error: Stop price required for STOP orders",
         {}},
        {aapl(Side::Buy, OrderType::StopLimit, 1, std::nullopt, 5.0),
         "config error: Limit price required for STOP_LIMIT orders",
         {}},
        {aapl(Side::Buy, OrderType::StopLimit, 1, 5.0),
         "config error: Stop price required for STOP_LIMIT orders",
         {}},
        {unnamed, "config error: the order has no client id: nothing was sent", {}},
        {unknown_symbol, "config error: Failed to place order:", {}},
    };
    for (const auto& c : cases) {
        const std::size_t before = f.sim.received().size();
        auto placed = broker->place_order(c.request);
        // The reply to the next request proves an order sent before it arrived.
        ASSERT_TRUE(broker->fetch_orders().has_value());
        const auto sent = placed_since(f.sim, before);
        if (!c.error.empty()) {
            ASSERT_FALSE(placed.has_value());
            EXPECT_EQ(placed.error().display().rfind(c.error, 0), 0u) << placed.error().display();
            EXPECT_TRUE(sent.empty()) << c.error;
            continue;
        }
        ASSERT_TRUE(placed.has_value()) << placed.error().display();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(*placed, fmt::format("Order {} submitted", sent[0].fields[1]));
        EXPECT_EQ(sent[0].fields.size(), 114u);
        for (const auto& [at, value] : c.fields) EXPECT_EQ(sent[0].fields.at(at), value) << at;
    }
    // TWS (here the simulator) reports the stop orders back as such.
    const auto orders = broker->fetch_orders().value();
    const auto listed = [&](const char* type) {
        return std::find_if(orders.begin(), orders.end(),
                            [&](const Order& o) { return o.type == type; });
    };
    ASSERT_NE(listed("STOP"), orders.end());
    EXPECT_EQ(listed("STOP")->timeInForce, "GTC");
    ASSERT_NE(listed("STOP_LIMIT"), orders.end());
    EXPECT_EQ(listed("STOP_LIMIT")->limitPrice, 190.25);
}

TEST(IbkrBroker, CancelWaitsForTheAnswer) {
    Fixture f(rich_scenario());
    auto connected = f.connect().value();
    const auto& broker = connected.broker;
    struct Case {
        std::string id;
        std::string result;  // success text, or the error's display form
        bool ok;
    } cases[] = {
        {"11", "Order 11 cancelled", true},
        {"+12", "Order 12 cancelled", true},
        {"77",
         "config error: Failed to cancel order: OrderId 77 that needs to be cancelled cannot be "
         "cancelled, state: Filled. (TWS error 10148)",
         false},
        {"4242",
         "config error: Failed to cancel order: OrderId 4242 that needs to be cancelled is not "
         "found. (TWS error 10147)",
         false},
        {" 42", "config error: Invalid order ID:  42", false},
        {"42.0", "config error: Invalid order ID: 42.0", false},
        {"2147483648", "config error: Invalid order ID: 2147483648", false},
    };
    for (const auto& c : cases) {
        auto result = broker->cancel_order("DU1234567", c.id);
        ASSERT_EQ(result.has_value(), c.ok) << c.id;
        EXPECT_EQ(c.ok ? *result : result.error().display(), c.result);
    }
    // The cancelled order is gone from the open orders.
    const auto orders = broker->fetch_orders().value();
    for (const auto& o : orders) EXPECT_NE(o.orderId, "11");
}

// The openClose TWS reports with an order comes back as the order's position effect, in a leg
// as DXtrade's orders carry it (the client itself never sends one).
TEST(IbkrBroker, APositionEffectTwsReportsComesBackInALeg) {
    struct Case {
        std::int32_t order_id;
        const char* open_close;
        std::optional<std::string> read_back;
    };
    const Case cases[] = {
        {41, "C", "CLOSING"},
        {42, "O", "OPENING"},
        {43, "", std::nullopt},
    };
    Scenario s = rich_scenario();
    for (const Case& c : cases) {
        twssim::OpenOrderEntry order = s.open_orders[0];
        order.order_id = c.order_id;
        order.action = "SELL";
        order.quantity = "4";
        order.limit_price = 151.0;
        order.open_close = c.open_close;
        s.open_orders.push_back(order);
    }
    Fixture f(std::move(s));
    auto connected = f.connect().value();
    const auto orders = connected.broker->fetch_orders().value();
    for (const Case& c : cases) {
        const std::string id = std::to_string(c.order_id);
        const auto back = std::find_if(orders.begin(), orders.end(),
                                       [&](const Order& o) { return o.orderId == id; });
        ASSERT_NE(back, orders.end()) << id;
        if (!c.read_back) {
            EXPECT_EQ(back->legs, std::nullopt) << id;
            continue;
        }
        ASSERT_TRUE(back->legs.has_value());
        ASSERT_EQ(back->legs->size(), 1u);
        EXPECT_EQ(back->legs->front().positionEffect, c.read_back);
        EXPECT_EQ(back->legs->front().quantity, 4.0);
        EXPECT_EQ(back->legs->front().price, 151.0);
    }
}

// A close is a market order for the whole stock position as TWS reports it at that moment:
// a long one sold, a short one bought back, under the caller's client id. Without a position
// (none, a zero row, another account's, an option on the symbol) nothing is sent.
TEST(IbkrBroker, CloseSendsAMarketOrderForTheWholePositionHeldNow) {
    Scenario s = rich_scenario();
    s.positions.push_back({"DU1234567", 3, "OPTN", "OPT", "CBOE", "USD", "7", 1.0});
    Fixture f(std::move(s));
    auto connected = f.connect().value();
    const auto& broker = connected.broker;
    // The id of the order a close sent, checking what it sent; empty when nothing was sent.
    const auto close = [&](const std::string& symbol, const std::string& client_id,
                           const std::string& expected) -> std::string {
        SCOPED_TRACE(symbol + " " + client_id);
        const std::size_t before = f.sim.received().size();
        const auto result = broker->close_position("", symbol, client_id);
        // The reply to the next request proves an order sent before it arrived.
        EXPECT_TRUE(broker->fetch_orders().has_value());
        const auto sent = placed_since(f.sim, before);
        if (!result) {
            EXPECT_EQ(result.error().display(), expected);
            EXPECT_TRUE(sent.empty());
            return {};
        }
        EXPECT_EQ(sent.size(), 1u);
        if (sent.empty()) return {};
        const auto& fields = sent[0].fields;
        EXPECT_EQ(*result, fmt::format("Order {} submitted", fields[1]));
        EXPECT_EQ(fields[3] + " " + fields[16] + " " + fields[17], expected);
        EXPECT_EQ(fields[18], "MKT");
        EXPECT_EQ(fields[19], "");
        EXPECT_EQ(fields[21], "DAY");
        EXPECT_EQ(fields[23], "DU1234567");
        EXPECT_EQ(fields[26], client_id);
        return fields[1];
    };
    close("TSLA", "close-tsla", "TSLA BUY 100");
    close("ZERO", "close-zero", "config error: no position in ZERO");
    close("MSFT", "close-msft", "config error: no position in MSFT");
    close("OTHER", "close-other", "config error: no position in OTHER");
    close("OPTN", "close-optn", "config error: no position in OPTN");
    close("AAPL", "", "config error: the close has no client id: nothing was sent");

    // The AAPL position grows between the snapshot and the close: the close takes all of it.
    const auto bought = broker->place_order(aapl(Side::Buy, OrderType::Market, 50));
    ASSERT_TRUE(bought.has_value()) << bought.error().display();
    ASSERT_TRUE(broker->fetch_orders().has_value());  // the answer proves the order arrived
    ASSERT_TRUE(f.sim.fill(std::stoi(bought->substr(6))).has_value());
    const std::string id = close("AAPL", "close-aapl", "AAPL SELL 150");
    ASSERT_FALSE(id.empty());
    // Once that close has filled, a second one finds nothing to close and sends nothing.
    ASSERT_TRUE(f.sim.fill(std::stoi(id)).has_value());
    close("AAPL", "close-aapl-2", "config error: no position in AAPL");
}

// An order (or a cancel) made for another account than the one the broker now acts on is
// refused before anything goes to TWS; one for the current account goes through.
TEST(IbkrBroker, AnOrderForAnotherAccountIsNotSent) {
    Fixture f(rich_scenario());
    auto connected = f.connect().value();
    const auto& broker = connected.broker;
    OrderRequest order = aapl(Side::Buy, OrderType::Limit, 1, 150.0);
    order.account_id = "DU7654321";
    EXPECT_EQ(broker->place_order(order).error().display(),
              "config error: the order is for account DU7654321, but the session now trades on "
              "account DU1234567: nothing was sent");
    EXPECT_EQ(broker->cancel_order("DU7654321", "11").error().display(),
              "config error: the cancel is for account DU7654321, but the session now trades on "
              "account DU1234567: nothing was sent");
    // The answer to a later request shows that nothing was sent before it.
    ASSERT_TRUE(broker->fetch_orders().has_value());
    for (const auto& r : f.sim.received()) {
        EXPECT_NE(r.msg_id, 3) << "an order was placed";
        EXPECT_NE(r.msg_id, 4) << "a cancel was sent";
    }
    // After a switch the same order is the current account's.
    ASSERT_TRUE(broker->switch_account("DU7654321").has_value());
    EXPECT_TRUE(broker->place_order(order).has_value());
    order.account_id = "DU1234567";
    EXPECT_FALSE(broker->place_order(order).has_value());
}

AccountInfo account_info(std::string id, std::optional<bool> paper) {
    AccountInfo account;
    account.id = std::move(id);
    account.paper = paper;
    return account;
}

// A gateway that manages a paper and a live account.
Scenario mixed_scenario() {
    Scenario s = rich_scenario();
    s.accounts = {"DU1234567", "U7654321"};
    return s;
}

TEST(IbkrGuard, SwitchOnlyToAPaperAccountOfTheGateway) {
    Fixture f(mixed_scenario());
    auto connected = f.connect().value();
    const auto broker = std::dynamic_pointer_cast<IbkrBroker>(connected.broker);
    ASSERT_NE(broker, nullptr);
    const struct {
        std::string account;
        std::optional<BrokerError> refusal;
    } cases[] = {
        {"U7654321", BrokerError::live_account_guard("U7654321", false)},
        {"DU0000000", BrokerError::live_account_guard("DU0000000", std::nullopt)},
        {"", BrokerError::live_account_guard("unknown", std::nullopt)},
        {"DU1234567", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto switched = broker->switch_account(c.account);
        if (c.refusal) {
            ASSERT_FALSE(switched.has_value()) << c.account;
            EXPECT_EQ(switched.error(), *c.refusal);
        } else {
            EXPECT_TRUE(switched.has_value()) << c.account;
        }
        EXPECT_EQ(broker->current_account(), "DU1234567");
    }

    // Allowed live accounts: any account may be chosen, as before.
    f.config.account.allow_live = true;
    auto allowed = f.connect().value();
    EXPECT_TRUE(allowed.broker->switch_account("U7654321").has_value());
    EXPECT_TRUE(allowed.broker->switch_account("DU0000000").has_value());
}

// An IbkrBroker left on a live account (only a library user can build one) sends no order and
// no cancel; a cancel that names a live account is refused on a paper broker too.
TEST(IbkrGuard, NoOrderRequestForALiveAccount) {
    Fixture f(mixed_scenario());
    const std::vector<AccountInfo> accounts = {account_info("DU1234567", true),
                                               account_info("U7654321", false)};
    const auto broker_on = [&](const std::string& account) {
        auto client = tws::TwsClient::connect(f.sim.address(), Fixture::next_client_id(), fast());
        EXPECT_TRUE(client.has_value());
        return std::make_shared<IbkrBroker>(std::make_shared<std::atomic<bool>>(false),
                                            std::move(*client), account, false, accounts);
    };
    const BrokerError refusal = BrokerError::live_account_guard("U7654321", false);
    const auto live = broker_on("U7654321");
    EXPECT_EQ(live->place_order(aapl(Side::Buy, OrderType::Market, 1)).error(), refusal);
    EXPECT_EQ(live->close_position("", "AAPL", "ref-1").error(), refusal);
    EXPECT_EQ(live->cancel_order("", "11").error(), refusal);
    const auto paper = broker_on("DU1234567");
    EXPECT_EQ(paper->cancel_order("U7654321", "11").error(), refusal);
    // The answer to a later request shows that nothing was sent before it.
    ASSERT_TRUE(paper->fetch_orders().has_value());
    for (const auto& r : f.sim.received()) {
        EXPECT_NE(r.msg_id, 3) << "an order was placed";
        EXPECT_NE(r.msg_id, 4) << "a cancel was sent";
    }
}

TEST(IbkrBroker, SymbolSearchAndContractDetails) {
    Scenario s = rich_scenario();
    s.symbols.push_back({38708077, "APC", "STK", "FWB", "EUR", {}, ""});
    s.symbols.push_back({1, "AAXX", "XYZ", "", "USD", {}, "odd"});
    Fixture f(std::move(s));
    auto connected = f.connect().value();
    const auto& broker = connected.broker;

    const auto matches = broker->search_symbols("AA").value();
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0],
              (SymbolMatch{std::nullopt, "265598", "AAPL", "APPLE INC", "Stock", "NASDAQ"}));
    EXPECT_EQ(matches[1],
              (SymbolMatch{std::nullopt, "1", "AAXX", "odd", "Other(\"XYZ\")", std::nullopt}));
    EXPECT_TRUE(broker->search_symbols("QQQQ").value().empty());

    const auto aapl = broker->instrument_info("AAPL").value();
    EXPECT_EQ(aapl.id, "265598");
    EXPECT_EQ(aapl.description, "APPLE INC");
    EXPECT_EQ(aapl.type, "Stock");
    EXPECT_EQ(aapl.currency, "USD");
    EXPECT_EQ(aapl.priceIncrement, 0.01);
    EXPECT_EQ(aapl.multiplier, std::nullopt);
    EXPECT_EQ(aapl.tradingHours, "20250324:0400-20250324:2000");
    EXPECT_EQ(broker->instrument_info("ESZ5").error().display(),
              "config error: No contract found for ESZ5");
    // The contract request asked for a stock routed SMART in USD.
    bool asked = false;
    for (const auto& r : f.sim.received()) {
        if (r.msg_id == 9 && r.fields.at(4) == "ESZ5") {
            asked =
                r.fields.at(5) == "STK" && r.fields.at(10) == "SMART" && r.fields.at(12) == "USD";
        }
    }
    EXPECT_TRUE(asked);
}

TEST(IbkrBroker, SimpleOperationsAndDisconnect) {
    Fixture f(rich_scenario());
    auto connected = f.connect().value();
    const auto& broker = connected.broker;
    EXPECT_TRUE(broker->subscribe_quotes({"AAPL"}).has_value());
    EXPECT_TRUE(broker->subscribe_depth({"AAPL"}, {}).has_value());
    EXPECT_TRUE(broker->subscribe_time_and_sales({"AAPL"}, {}).has_value());
    EXPECT_TRUE(broker->request_order_history(0, 1).has_value());
    for (const auto& e : {broker->request_short_locate("AAPL", 100, "X"),
                          broker->accept_short_locate("1"), broker->decline_short_locate("1")}) {
        EXPECT_EQ(e.error().display(), "HTTP error: Short locate not supported");
    }
    EXPECT_EQ(broker->fetch_positions().value().size(), 2u);
    ASSERT_TRUE(broker->switch_account("DU7654321").has_value());
    const auto other = broker->fetch_positions().value();
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].accountId, "DU7654321");

    testing::internal::CaptureStderr();
    broker->disconnect();
    broker->disconnect();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[ibkr] disconnect: setting shutdown flag\n"
                       "[ibkr] disconnect: client dropped, subscriptions will unblock\n"
                       "[ibkr] disconnect: setting shutdown flag\n"
                       "[ibkr] disconnect: client already gone\n"),
              std::string::npos)
        << err;
    const BrokerError gone = BrokerError::config("IBKR client disconnected");
    EXPECT_EQ(broker->fetch_positions().error(), gone);
    EXPECT_EQ(broker->fetch_orders().error(), gone);
    EXPECT_EQ(broker->search_symbols("A").error(), gone);
    EXPECT_EQ(broker->instrument_info("A").error(), gone);
    EXPECT_EQ(broker->cancel_order("", "1").error(), gone);
    // A bad order is reported even when disconnected.
    EXPECT_EQ(broker->place_order(aapl(Side::Buy, OrderType::Stop, 1)).error().display(),
              "config error: Stop price required for STOP orders");
    EXPECT_EQ(broker->place_order(aapl(Side::Buy, OrderType::Market, 1)).error(), gone);
    EXPECT_EQ(broker->close_position("", "AAPL", "ref-1").error(), gone);
}

TEST(IbkrBroker, AFailedPositionsReadIsNotAnEmptyAccount) {
    Scenario s = rich_scenario();
    // The connect's request and the next one are never answered.
    s.silent_on[61] = {1, 2};
    Fixture f(std::move(s));
    testing::internal::CaptureStderr();
    auto connected = f.connect();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(connected.has_value()) << connected.error().display();
    // The snapshot keeps its failure line and has no positions.
    EXPECT_NE(err.find("[ibkr] failed to fetch positions: timed out waiting for the positions\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(connected->state.positions.empty());
    // A fetch says it failed, then the next one reads the positions.
    EXPECT_EQ(connected->broker->fetch_positions().error(),
              BrokerError::io("failed to fetch positions: timed out waiting for the positions"));
    EXPECT_EQ(connected->broker->fetch_positions().value().size(), 2u);
}

// Receives until `pred` holds for an update; fails the test on disconnect or after k_generous.
template <typename Pred>
std::optional<StreamUpdate> wait_for(UpdateReceiver& receiver, Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + k_generous;
    while (std::chrono::steady_clock::now() < deadline) {
        auto update = receiver.recv_timeout(std::chrono::milliseconds(100));
        if (!update) {
            if (update.error() == RecvError::Disconnected) return std::nullopt;
            continue;
        }
        if (pred(*update)) return std::move(*update);
    }
    return std::nullopt;
}

TEST(IbkrStream, ThreadsFeedTheChannelAndEndOnDisconnect) {
    Scenario s = rich_scenario();
    s.status_before_open_order = true;
    s.pnl = {{12.5, std::nullopt, std::nullopt}, {20.0, 30.0, 5.0}};
    s.pnl_interval_ms = 20;
    Fixture f(std::move(s));
    auto connected = f.connect().value();
    auto stream = std::move(connected.starter).start();
    ASSERT_TRUE(stream.has_value());
    auto& receiver = stream->receiver;

    // P&L updates become metrics with the summary's balances.
    auto first = wait_for(
        receiver, [](const StreamUpdate& u) { return std::holds_alternative<update::Metrics>(u); });
    ASSERT_TRUE(first.has_value());
    const auto& m = std::get<update::Metrics>(*first);
    EXPECT_EQ(m.account_id, "DU1234567");
    EXPECT_EQ(m.metrics.dayNetPl, 12.5);
    EXPECT_EQ(m.metrics.dayClosedPl, 0.0);
    EXPECT_EQ(m.metrics.openPl, std::nullopt);
    EXPECT_EQ(m.metrics.netLiquidation, 100000.0);
    auto second = wait_for(
        receiver, [](const StreamUpdate& u) { return std::holds_alternative<update::Metrics>(u); });
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(std::get<update::Metrics>(*second).metrics.openPl, 30.0);

    // Positions are polled, and follow a switch of account.
    ASSERT_TRUE(wait_for(receiver, [](const StreamUpdate& u) {
        const auto* p = std::get_if<update::Positions>(&u);
        return p && p->account_id == "DU1234567" && p->positions.size() == 2;
    }));

    // A placed order is answered with its status first: the open order then carries it.
    const auto placed = connected.broker->place_order(aapl(Side::Buy, OrderType::Limit, 3, 101.0));
    ASSERT_TRUE(placed.has_value());
    auto order = wait_for(receiver, [](const StreamUpdate& u) {
        const auto* o = std::get_if<update::OrderChanged>(&u);
        return o && o->order.instrument == "AAPL" && o->order.quantity == 3.0;
    });
    ASSERT_TRUE(order.has_value());
    const auto& changed = std::get<update::OrderChanged>(*order);
    EXPECT_EQ(changed.account_id, "DU1234567");
    EXPECT_EQ(changed.order.status, "WORKING");
    EXPECT_EQ(changed.order.remainingQuantity, 3.0);
    EXPECT_EQ(changed.order.finalStatus, std::nullopt);
    // A later status of a known order is sent with it.
    const std::int32_t id = std::stoi(*changed.order.orderId);
    f.sim.broadcast_order_status(id, {"Filled", "3", "0", 101.0});
    auto filled = wait_for(receiver, [&](const StreamUpdate& u) {
        const auto* o = std::get_if<update::OrderChanged>(&u);
        return o && o->order.orderId == std::to_string(id) && o->order.status == "FILLED";
    });
    ASSERT_TRUE(filled.has_value());
    EXPECT_EQ(std::get<update::OrderChanged>(*filled).order.averagePrice, 101.0);
    EXPECT_EQ(std::get<update::OrderChanged>(*filled).order.finalStatus, true);
    // A status of an order never seen sends nothing (checked by the next order arriving alone).
    f.sim.broadcast_order_status(999999, {"Filled", "1", "0", 1.0});

    ASSERT_TRUE(connected.broker->switch_account("DU7654321").has_value());
    ASSERT_TRUE(wait_for(receiver, [](const StreamUpdate& u) {
        const auto* p = std::get_if<update::Positions>(&u);
        return p && p->account_id == "DU7654321";
    }));

    // After disconnect every thread ends: the channel reports disconnected once drained.
    testing::internal::CaptureStderr();
    connected.broker->disconnect();
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + k_generous;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        auto u = receiver.recv_timeout(std::chrono::milliseconds(100));
        if (!u && u.error() == RecvError::Disconnected) ended = true;
        if (u) {
            if (const auto* o = std::get_if<update::OrderChanged>(&*u)) {
                EXPECT_NE(o->order.orderId, "999999");
            }
        }
    }
    stream->thread.join();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ended);
    for (const char* line :
         {"[ibkr] position polling thread exited\n", "[ibkr] order stream thread exited\n",
          "[ibkr] P&L stream thread exited\n"}) {
        EXPECT_NE(err.find(line), std::string::npos) << err;
    }
}

TEST(IbkrStream, AFailedPollLeavesTheLastPositionsStanding) {
    Scenario s = rich_scenario();
    // The connect asks first; the stream's first poll is the second request, never answered.
    s.silent_on[61] = {2};
    Fixture f(std::move(s));
    auto connected = f.connect().value();
    auto stream = std::move(connected.starter).start().value();
    std::vector<StreamUpdate> seen;
    const auto positions = wait_for(stream.receiver, [&](const StreamUpdate& u) {
        if (std::holds_alternative<update::ReadFailed>(u)) seen.push_back(u);
        if (!std::holds_alternative<update::Positions>(u)) return false;
        seen.push_back(u);
        return true;
    });
    ASSERT_TRUE(positions.has_value());
    // The failure is reported as one, and no Positions update stands for it.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0],
              StreamUpdate(update::ReadFailed{
                  "DU1234567", "failed to fetch positions: timed out waiting for the positions"}));
    EXPECT_EQ(std::get<update::Positions>(seen[1]).positions.size(), 2u);
    connected.broker->disconnect();
    stream.thread.join();
}

TEST(IbkrStream, DisconnectJoinsEveryThread) {
    Scenario s = rich_scenario();
    // The summary the P&L thread asks for after the first update is never answered: that thread
    // then waits on the client with a reference of its own.
    s.silent_on[62] = {2};
    Fixture f(std::move(s));
    tws::ClientOptions patient = fast();
    patient.request_timeout = std::chrono::seconds(120);
    auto connected = connect_ibkr(f.config, patient, quick()).value();
    auto stream = std::move(connected.starter).start().value();
    const auto deadline = std::chrono::steady_clock::now() + k_generous;
    int summaries = 0;
    while (summaries < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        summaries = 0;
        for (const auto& r : f.sim.received()) summaries += r.msg_id == 62 ? 1 : 0;
    }
    ASSERT_EQ(summaries, 2);

    // disconnect returns once the order and P&L threads have ended; the polling thread follows
    // within a tick.
    testing::internal::CaptureStderr();
    auto stopped = std::async(std::launch::async, [&] {
        connected.broker->disconnect();
        stream.thread.join();
    });
    const bool ended = stopped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!ended) f.sim.stop();
    stopped.wait();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    for (const char* line :
         {"[ibkr] position polling thread exited\n", "[ibkr] order stream thread exited\n",
          "[ibkr] P&L stream thread exited\n"}) {
        EXPECT_NE(err.find(line), std::string::npos) << err;
    }
}

TEST(IbkrStream, ThreadsEndWhenTheReceiverIsDropped) {
    Fixture f(rich_scenario());
    auto connected = f.connect().value();
    auto stream = std::move(connected.starter).start().value();
    // A second start of the same starter is not possible: start() consumed it.
    EXPECT_FALSE(std::move(connected.starter).start().has_value());
    { UpdateReceiver gone = std::move(stream.receiver); }
    // The polling thread notices at its next send and ends by itself.
    stream.thread.join();
    connected.broker->disconnect();
}

// The market data requests (message ids 59 and 1) the simulator received, as "59:type" and
// "1:conId" in order.
std::vector<std::string> market_data_requests(const TwsSimulator& sim) {
    std::vector<std::string> out;
    for (const auto& r : sim.received()) {
        if (r.msg_id == 59) out.push_back("59:" + r.fields.at(2));
        if (r.msg_id == 1) out.push_back("1:" + r.fields.at(3));
    }
    return out;
}

std::optional<PriceUpdate> wait_for_quote(UpdateReceiver& receiver, const std::string& symbol) {
    auto u = wait_for(receiver, [&](const StreamUpdate& u) {
        const auto* p = std::get_if<update::Price>(&u);
        return p && p->price.symbol == symbol && p->price.bid && p->price.ask && p->price.last &&
               p->price.bid_size && p->price.ask_size && p->price.last_size;
    });
    if (!u) return std::nullopt;
    return std::get<update::Price>(*u).price;
}

TEST(IbkrQuotes, LiveOrDelayedAsTheAccountAllows) {
    struct Case {
        bool no_live;
        bool delayed;
        std::vector<std::string> requests;
    };
    const Case cases[] = {
        {false, false, {"59:1", "1:265598", "1:76792991"}},
        // Live data is refused (354), then each contract is asked for delayed data.
        {true, true, {"59:1", "1:265598", "1:76792991", "59:3", "1:265598", "1:76792991"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.no_live ? "no live data" : "live data");
        Scenario s = rich_scenario();
        s.no_live_market_data = c.no_live;
        s.contracts.push_back(s.contracts[0]);
        s.contracts.back().con_id = 76792991;
        s.contracts.back().symbol = "TSLA";
        s.quotes.push_back({76792991, "TSLA", 251.10, 251.14, 251.12, "300", "400", "50"});
        Fixture f(std::move(s));
        auto connected = f.connect().value();
        auto stream = std::move(connected.starter).start().value();
        ASSERT_TRUE(connected.broker->subscribe_quotes({"AAPL", "TSLA"}).has_value());
        const auto quote = wait_for_quote(stream.receiver, "AAPL");
        ASSERT_TRUE(quote.has_value());
        EXPECT_EQ(quote->bid, 196.50);
        EXPECT_EQ(quote->ask, 196.53);
        EXPECT_EQ(quote->last, 196.52);
        EXPECT_EQ(quote->bid_size, 500.0);
        EXPECT_EQ(quote->ask_size, 200.0);
        EXPECT_EQ(quote->last_size, 100.0);
        EXPECT_EQ(quote->delayed, c.delayed);
        const auto tsla = wait_for_quote(stream.receiver, "TSLA");
        ASSERT_TRUE(tsla.has_value());
        EXPECT_EQ(tsla->delayed, c.delayed);
        // Subscribing again asks for nothing more.
        ASSERT_TRUE(connected.broker->subscribe_quotes({"TSLA", "AAPL"}).has_value());
        EXPECT_EQ(market_data_requests(f.sim), c.requests);
        testing::internal::CaptureStderr();
        connected.broker->disconnect();
        stream.thread.join();
        // Nothing was reported as an error: the refused live request was answered by delayed data.
        EXPECT_EQ(testing::internal::GetCapturedStderr().find("quotes for"), std::string::npos);
    }
}

TEST(IbkrQuotes, UnknownSymbolsEndedRequestsAndNotices) {
    Scenario s = rich_scenario();
    // TWS has a contract for MSFT but no market data for it.
    s.contracts.push_back(s.contracts[0]);
    s.contracts.back().con_id = 272093;
    s.contracts.back().symbol = "MSFT";
    // A farm notice on every market data request's id first.
    s.inject_on_request[1] = {"4|2|{req}|2104|Market data farm connection is OK:usfarm||"};
    Fixture f(std::move(s));
    auto connected = f.connect().value();
    auto stream = std::move(connected.starter).start().value();
    testing::internal::CaptureStderr();
    const auto subscribed = connected.broker->subscribe_quotes({"NOPE", "MSFT", "AAPL"});
    ASSERT_FALSE(subscribed.has_value());
    EXPECT_EQ(subscribed.error().text(), "Quotes failed: No contract found for NOPE");
    // The known symbols are subscribed all the same: MSFT's request ends, AAPL's stream goes
    // on past the notice.
    std::vector<std::string> failures;
    bool quoted = false;
    ASSERT_TRUE(wait_for(stream.receiver, [&](const StreamUpdate& u) {
        if (const auto* failed = std::get_if<update::ReadFailed>(&u)) {
            failures.push_back(failed->message);
        }
        if (const auto* p = std::get_if<update::Price>(&u)) {
            quoted = quoted || (p->price.symbol == "AAPL" && p->price.last_size);
        }
        return quoted && !failures.empty();
    }));
    EXPECT_EQ(failures, (std::vector<std::string>{
                            "quotes for MSFT ended: No security definition has been found for "
                            "the request (TWS error 200)"}));
    // TWS dropped the link and lost the subscriptions: AAPL is asked for again, under a new id.
    f.sim.broadcast(
        "4|2|-1|1101|Connectivity between IB and Trader Workstation has been "
        "restored - data lost.||");
    const auto deadline = std::chrono::steady_clock::now() + k_generous;
    while (market_data_requests(f.sim).size() < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(market_data_requests(f.sim),
              (std::vector<std::string>{"59:1", "1:272093", "1:265598", "59:1", "1:265598"}));
    std::vector<std::string> ids;
    for (const auto& r : f.sim.received()) {
        if (r.msg_id == 1) ids.push_back(r.fields.at(2));
    }
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_NE(ids[1], ids[2]);
    ASSERT_TRUE(wait_for_quote(stream.receiver, "AAPL").has_value());
    connected.broker->disconnect();
    stream.thread.join();
    // The ended request was reported once; the notices never.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("quotes for MSFT ended"), err.rfind("quotes for MSFT ended")) << err;
    EXPECT_EQ(err.find("2104"), std::string::npos) << err;
}

TEST(IbkrQuotes, ASteadyStreamReachesTheEventStream) {
    Scenario s = rich_scenario();
    s.quote_stream_count = 40;
    s.quote_stream_interval_us = 500;
    Fixture f(std::move(s));
    auto connected = f.connect().value();
    auto stream = std::move(connected.starter).start().value();
    ASSERT_TRUE(connected.broker->subscribe_quotes({"AAPL"}).has_value());
    // One update per message: the data type, three prices and a size, then the 40 changes; the
    // last one moves the ask down a cent.
    int prices = 0;
    std::optional<PriceUpdate> last;
    ASSERT_TRUE(wait_for(stream.receiver, [&](const StreamUpdate& u) {
        const auto* p = std::get_if<update::Price>(&u);
        if (p == nullptr) return false;
        last = p->price;
        return ++prices == 5 + 40;
    }));
    EXPECT_NEAR(last->ask.value(), 196.52, 1e-9);
    EXPECT_NEAR(last->bid.value(), 196.49, 1e-9);
    connected.broker->disconnect();
    stream.thread.join();
}

// A quiet link is probed with REQ_CURRENT_TIME and each answer is a sign of life; a TWS that
// hangs answers nothing, so no sign comes, until it is back.
TEST(IbkrStream, TheLivenessProbeIsAnsweredOnlyByATwsThatRuns) {
    Fixture f(rich_scenario());
    IbkrStreamTiming timing = quick();
    timing.ticks_per_poll = 1000;  // no position polls in between: only the probe talks
    timing.probe_after = std::chrono::milliseconds(100);
    auto connected = connect_ibkr(f.config, fast(), timing).value();
    auto stream = std::move(connected.starter).start().value();
    const auto is_alive = [](const StreamUpdate& u) {
        return std::holds_alternative<update::PeerAlive>(u);
    };
    ASSERT_TRUE(wait_for(stream.receiver, is_alive)) << "no answer to the probe";
    const auto probes = [&] {
        std::size_t n = 0;
        for (const auto& r : f.sim.received()) n += r.msg_id == 49 ? 1 : 0;
        return n;
    };

    ASSERT_EQ(f.sim.control("freeze"), "frozen 1");
    // Every sign of life from here on answers a probe TWS read before it froze; the client goes
    // on probing meanwhile. Counted over twenty probe intervals, from the start.
    const std::size_t answered = probes();
    std::size_t alive = 1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
        auto u = stream.receiver.recv_timeout(std::chrono::milliseconds(50));
        if (u && is_alive(*u)) ++alive;
    }
    EXPECT_LE(alive, answered) << "a sign of life without an answer from TWS";

    ASSERT_EQ(f.sim.control("thaw"), "thawed 1");
    EXPECT_TRUE(wait_for(stream.receiver, is_alive)) << "no sign of life after the thaw";
    EXPECT_GT(probes(), answered) << "no probe went out while TWS hung";

    connected.broker->disconnect();
    while (stream.receiver.recv().has_value()) {
    }
    stream.thread.join();
}

}  // namespace
}  // namespace tessaline
