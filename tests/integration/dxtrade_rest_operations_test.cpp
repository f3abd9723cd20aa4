// The DXtrade REST operations that no command uses (order entry, subscriptions) and the failure
// paths of the others, through the library against tessaline-sim.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>

#include "core/broker/audited_broker.h"
#include "core/dxtrade/dxtrade_broker.h"
#include "core/dxtrade/login.h"
#include "core/dxtrade/rest_operations.h"
#include "tests/e2e/support/fixtures.h"

namespace tessaline::e2e::support {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

// Only the id and the paper flag are set; the tests pass true for the paper account and false for
// the live one.
AccountInfo account_info(std::string id, std::optional<bool> paper) {
    AccountInfo account;
    account.id = std::move(id);
    account.paper = paper;
    return account;
}

// A logged-in session against a simulator running the trading scenario plus `overrides`.
struct LibrarySetup {
    explicit LibrarySetup(const std::string& overrides = "{}")
        : sim(write_scenario(dir, "trading.json", overrides), dir) {
        Config config;
        config.broker.base_url = sim.base_url();
        config.broker.runtime_username = "demo";
        config.broker.runtime_password = "demo-password-2024";
        // The login uses the configured demo username and password; the credentials callable
        // passed here always returns a config error.
        auto logged_in = login(config, [] {
            return Result<Credentials>(tl::unexpected(BrokerError::config("no store in tests")));
        });
        EXPECT_TRUE(logged_in.has_value()) << logged_in.error().display();
        if (logged_in) session = std::move(*logged_in);
        // new_request_id builds ids ending in this tracking id, which is why the gwt-uid regexes
        // below end in the same value.
        session.tracking_id = "5f0e7c2a-9d41-4b8e-a7c3-2b6f1d9e8a40";
        session.account_id->set("1058813");
        // The scenario's accounts, as the connect would have found them.
        session.accounts = {account_info("1058813", true), account_info("1058814", false)};
    }

    std::vector<RecordEntry> requests_to(const std::string& path) const {
        // Filters the simulator's request records down to those for one path.
        return support::requests_to(sim.records(), path);
    }

    TempDir dir;
    SimServer sim;
    DxTradeSession session;
};

// Runs fn() and returns what it wrote to standard error.
template <typename Fn>
std::string stderr_of(Fn&& fn) {
    ::testing::internal::CaptureStderr();
    // ASSERT failures inside fn only return from fn, so the capture is still ended and its text
    // returned.
    fn();
    return ::testing::internal::GetCapturedStderr();
}

// The client id is in the form the broker makes (new_request_id), as the entry point leaves it.
OrderRequest stop_limit_sell() {
    OrderRequest order;
    order.symbol = "AAPL";
    order.side = Side::Sell;
    order.order_type = OrderType::StopLimit;
    order.quantity = 100;
    order.limit_price = 187.5;
    order.stop_price = 187.0;
    order.time_in_force = TimeInForce::Gtc;
    // "+3401" is sent as the number 3401 in the order body's legs.
    order.instrument_id = "+3401";
    order.client_id = "gwt-uid-4242-5f0e7c2a-9d41-4b8e-a7c3-2b6f1d9e8a40";
    return order;
}

TEST(OrderEntry, PlaceOrderPreChecksThenPostsTheSameBody) {
    LibrarySetup setup;
    // The route appears in the body as additionalParameters.DXBRO_ROUTING; without a route, that
    // member is left out.
    setup.session.default_stock_route = "SMART";
    Result<std::string> answer;
    const std::string err =
        stderr_of([&] { answer = dxtrade::place_order(setup.session, stop_limit_sell()); });

    ASSERT_TRUE(answer.has_value()) << answer.error().display();
    EXPECT_EQ(*answer, R"({"orderId":"9001","status":"PLACED"})");

    const auto prechecks = setup.requests_to("/api/prospectiveMetrics/orders/single");
    const auto orders = setup.requests_to("/api/orders/single");
    ASSERT_EQ(prechecks.size(), 1u);
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(prechecks[0].method, "POST");
    EXPECT_EQ(orders[0].method, "POST");
    const std::string& body = orders[0].body;
    // The pre-check and the order post carry byte-for-byte the same body.
    EXPECT_EQ(prechecks[0].body, body);
    // Keys are in sorted order, and a SELL of 100 is sent as quantity -100. The requestId pattern
    // accepts any four-digit number with a non-zero first digit followed by the session's tracking
    // id.
    EXPECT_THAT(
        body, MatchesRegex(R"(\{"accountId":"1058813","additionalParameters":\{"DXBRO_ROUTING":)"
                           R"("SMART"\},"legs":\[\{"instrumentId":3401,"positionEffect":"OPENING",)"
                           R"("ratioQuantity":1,"symbol":"AAPL"\}\],"limitPrice":187\.5,)"
                           R"("orderSide":"SELL","orderType":"STOP_LIMIT","quantity":-100,)"
                           R"("requestId":"gwt-uid-[1-9][0-9]{3}-5f0e7c2a-9d41-4b8e-a7c3-)"
                           R"(2b6f1d9e8a40","stopPrice":187\.0,"timeInForce":"GTC"\})"))
        << body;
    EXPECT_EQ(orders[0].header("X-Atmosphere-tracking-id"), setup.session.tracking_id);
    EXPECT_EQ(orders[0].header("Content-Type"), "application/json; charset=UTF-8");
    EXPECT_EQ(orders[0].header("X-CSRF-Token"), "c7f1b2e4-5d3a-4f60-9a8b-0e2d4c6f8a1b");

    const std::string base = setup.sim.base_url();
    // The log has exactly four lines in this order. resultingBP is printed with two decimals and
    // estimatedBPEffect with four.
    EXPECT_EQ(err, "[order] payload: " + body + "\n[order] POST " + base +
                       "/api/prospectiveMetrics/orders/single (pre-check)\n"
                       "[order] pre-check: resultingBP=24850.50, estimatedBPEffect=-1149.8765, "
                       "PDT=true\n[order] POST " +
                       base + "/api/orders/single (order)\n");
}

TEST(OrderEntry, RequestIdsDifferBetweenOrders) {
    LibrarySetup setup;
    OrderRequest order = stop_limit_sell();
    std::set<std::string> ids;
    stderr_of([&] {
        for (int i = 0; i < 4; ++i) {
            // Each order gets a fresh id from new_request_id; the regex below reads back the
            // number between "gwt-uid-" and the next dash.
            order.client_id = dxtrade::new_request_id(setup.session).value();
            ASSERT_TRUE(dxtrade::place_order(setup.session, order));
        }
    });
    const std::regex id(R"("requestId":"gwt-uid-([0-9]+)-)");
    for (const auto& request : setup.requests_to("/api/orders/single")) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(request.body, match, id));
        const int number = std::stoi(match[1]);
        EXPECT_GE(number, 1000);
        EXPECT_LE(number, 9999);
        ids.insert(match[1]);
    }
    // Four draws from 9000 numbers: a repeat would be a one-in-a-thousand event.
    EXPECT_GE(ids.size(), 3u);
}

TEST(OrderEntry, PreCheckOnlyInforms) {
    // The page is 613 characters, but only its first 500 are logged.
    const std::string long_page = "<html>" + std::string(600, 'x') + "</html>";
    struct Case {
        std::string name;
        std::string precheck;
        std::string line;
    } cases[] = {
        {"error status", R"({"status": 500, "text": "boom"})",
         "[order] pre-check failed (continuing): HTTP status 500 Internal Server Error for url ("},
        {"HTML page", R"({"text": ")" + long_page + R"("})",
         "[order] pre-check response: " + long_page.substr(0, 500) + "\n"},
        {"JSON without resultingBP", R"({"json": {"resultingBP": "12"}})",
         "[order] pre-check response: {\"resultingBP\":\"12\"}\n"},
        {"resultingBP alone", R"({"json": {"resultingBP": 100, "metrics": {}}})",
         "[order] pre-check: resultingBP=100.00, estimatedBPEffect=0.0000, PDT=false\n"},
    };
    for (const auto& c : cases) {
        // The overrides put the case's pre-check answer under order_entry.precheck in the trading
        // scenario.
        LibrarySetup setup(R"({"order_entry": {"precheck": )" + c.precheck + "}}");
        Result<std::string> answer;
        const std::string err = stderr_of([&] {
            OrderRequest order = stop_limit_sell();
            answer = dxtrade::place_order(setup.session, order);
        });
        EXPECT_TRUE(answer.has_value()) << c.name;
        EXPECT_THAT(err, HasSubstr(c.line)) << c.name;
        // Whatever the pre-check answered, the order itself is still posted exactly once.
        EXPECT_EQ(setup.requests_to("/api/orders/single").size(), 1u) << c.name;
    }
}

TEST(OrderEntry, RejectedOrderCarriesTheServersAnswer) {
    LibrarySetup setup(
        R"({"order_entry": {"order": {"status": 400, "json": {"message": "Insufficient buying power"}}}})");
    Result<std::string> answer;
    stderr_of([&] { answer = dxtrade::place_order(setup.session, stop_limit_sell()); });
    ASSERT_FALSE(answer.has_value());
    // The error shows the status, the full URL and the minified JSON answer.
    EXPECT_EQ(answer.error().display(),
              "HTTP error: HTTP 400 from " + setup.sim.base_url() +
                  "/api/orders/single: {\"message\":\"Insufficient buying power\"}");
}

TEST(OrderEntry, WithoutAccountOrRoute) {
    LibrarySetup setup;
    // Without an account only a session that allows live accounts sends anything.
    setup.session.allow_live = true;
    // Clearing the shared account id makes the order body carry an empty accountId.
    setup.session.account_id->set(std::nullopt);
    OrderRequest order;
    order.symbol = "";
    order.side = Side::Buy;
    order.order_type = OrderType::Market;
    order.quantity = 1.5;
    order.limit_price = 10;
    order.time_in_force = TimeInForce::Day;
    order.client_id = "script-7";
    stderr_of([&] { ASSERT_TRUE(dxtrade::place_order(setup.session, order)); });
    const auto orders = setup.requests_to("/api/orders/single");
    ASSERT_EQ(orders.size(), 1u);
    // No route and no instrument id mean no additionalParameters and no instrumentId. The
    // fractional quantity 1.5 is kept, and the limit price set above is absent from this MARKET
    // body.
    EXPECT_EQ(orders[0].body,
              R"({"accountId":"","legs":[{"positionEffect":"OPENING","ratioQuantity":1,)"
              R"("symbol":""}],"orderSide":"BUY","orderType":"MARKET","quantity":1.5,)"
              R"("requestId":"script-7","timeInForce":"DAY"})");

    ASSERT_TRUE(dxtrade::close_position(setup.session, "AAPL-01", "AAPL", "close-7"));
    const auto closes = setup.requests_to("/api/positions/close");
    ASSERT_EQ(closes.size(), 1u);
    // Without an account, the positionKey has no accountId member, unlike the close in
    // CancelAndClose.
    EXPECT_EQ(
        closes[0].body,
        R"({"positionKey":{"positionCode":"AAPL-01","symbol":"AAPL"},"requestId":"close-7"})");
}

// The layer below the entry point makes no id of its own: an order or close without one is
// refused and nothing goes to the server.
TEST(OrderEntry, AnOrderOrCloseWithoutAClientIdIsNotSent) {
    LibrarySetup setup;
    OrderRequest order = stop_limit_sell();
    order.client_id.clear();
    // The broker rejects the empty id before any request: neither the pre-check nor the order
    // reaches the server.
    const DxTradeBroker broker(setup.session);
    EXPECT_EQ(broker.place_order(order).error().display(),
              "config error: the order has no client id: nothing was sent");
    EXPECT_EQ(broker.close_position("AAPL-01", "AAPL", "").error().display(),
              "config error: the close has no client id: nothing was sent");
    EXPECT_EQ(setup.requests_to("/api/prospectiveMetrics/orders/single").size(), 0u);
    EXPECT_EQ(setup.requests_to("/api/orders/single").size(), 0u);
    EXPECT_EQ(setup.requests_to("/api/positions/close").size(), 0u);
}

TEST(OrderEntry, CancelAndClose) {
    LibrarySetup setup;
    const auto cancelled = dxtrade::cancel_order(setup.session, "1058813", "771203/a&b");
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().display();
    EXPECT_EQ(*cancelled, R"({"status":"CANCEL_REQUESTED"})");
    const auto cancels = setup.requests_to("/api/orders/cancel");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].method, "DELETE");
    // The chain id is percent-encoded in the query: "/" becomes %2F and "&" becomes %26. The
    // DELETE carries no body.
    EXPECT_EQ(cancels[0].target,
              "/api/orders/cancel?accountId=1058813&orderChainId=771203%2Fa%26b");
    EXPECT_EQ(cancels[0].body, "");

    const std::string id = dxtrade::new_request_id(setup.session).value();
    const auto closed = dxtrade::close_position(setup.session, "AAPL", "AAPL", id);
    ASSERT_TRUE(closed.has_value()) << closed.error().display();
    EXPECT_EQ(*closed, R"({"status":"CLOSE_REQUESTED"})");
    const auto closes = setup.requests_to("/api/positions/close");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].method, "POST");
    EXPECT_THAT(id, MatchesRegex(R"(gwt-uid-[1-9][0-9]{3}-5f0e7c2a-9d41-4b8e-a7c3-2b6f1d9e8a40)"));
    EXPECT_EQ(closes[0].body,
              R"({"positionKey":{"accountId":"1058813","positionCode":"AAPL","symbol":"AAPL"},)"
              R"("requestId":")" +
                  id + R"("})");
    EXPECT_EQ(closes[0].header("X-Atmosphere-tracking-id"), setup.session.tracking_id);

    LibrarySetup refusing(
        R"({"order_entry": {"cancel": {"status": 404, "text": "no such order"}}})");
    const auto refused = dxtrade::cancel_order(refusing.session, "1058813", "1");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "HTTP error: HTTP 404 from " + refusing.sim.base_url() +
                                             "/api/orders/cancel?accountId=1058813&orderChainId=1: "
                                             "no such order");
}

// A request that changes something on the server goes out once: when its connection ends
// without an answer, or the answer does not come in time, nothing is re-sent and the error
// says the outcome is unknown, naming the id the request carried.
TEST(OrderEntry, AStateChangeWithoutAnswerIsSentOnceAndItsOutcomeIsUnknown) {
    // Cancels carry no requestId, so for them the id looked for in the error falls back to the
    // chain id, CHAIN-77.
    const std::regex request_id(R"re("requestId":"(gwt-uid-[^"]+)")re");
    const struct Case {
        std::string name;
        std::string path;
        std::string knob;  // the "http" knobs
        std::function<Result<std::string>(const DxTradeSession&)> send;
    } cases[] = {
        {"order dropped", "/api/orders/single", R"({"drop": ["/api/orders/single"]})",
         [](const DxTradeSession& s) { return dxtrade::place_order(s, stop_limit_sell()); }},
        {"order unanswered in time", "/api/orders/single",
         R"({"delays_ms": {"/api/orders/single": 15000}})",
         [](const DxTradeSession& s) { return dxtrade::place_order(s, stop_limit_sell()); }},
        {"close dropped", "/api/positions/close", R"({"drop": ["/api/positions/close"]})",
         [](const DxTradeSession& s) {
             return dxtrade::close_position(s, "AAPL", "AAPL", "gwt-uid-4242-close");
         }},
        {"cancel dropped", "/api/orders/cancel", R"({"drop": ["/api/orders/cancel"]})",
         [](const DxTradeSession& s) { return dxtrade::cancel_order(s, "1058813", "CHAIN-77"); }},
    };
    for (const auto& c : cases) {
        // A "drop" entry ends the connection without an answer; a 15 s delay exceeds the 2 s
        // time-out set below.
        LibrarySetup setup(R"({"http": )" + c.knob + "}");
        // A short request time-out, so the delayed answer comes too late.
        setup.session.http = std::make_shared<HttpClient>(HttpClientOptions{.request_timeout = 2s});
        Result<std::string> answer;
        stderr_of([&] { answer = c.send(setup.session); });

        const auto sent = setup.requests_to(c.path);
        // Exactly one recorded request proves that nothing was re-sent after the failure.
        ASSERT_EQ(sent.size(), 1u) << c.name;
        ASSERT_FALSE(answer.has_value()) << c.name;
        std::smatch id;
        const std::string named =
            std::regex_search(sent[0].body, id, request_id) ? id[1].str() : std::string("CHAIN-77");
        EXPECT_THAT(answer.error().display(), HasSubstr("outcome unknown")) << c.name;
        EXPECT_THAT(answer.error().display(), HasSubstr(named)) << c.name;
    }
}

// Without allow_live, no request that acts on an account goes out for a live account, one this
// login does not have, or no account at all; a paper account of the login passes.
TEST(LiveAccountGuard, NothingIsSentForAnAccountThatIsNotAKnownPaperAccount) {
    // An empty history gives the history endpoint an answer in case a request got through the
    // guard.
    LibrarySetup setup(R"({"history": {"orders": []}})");
    const DxTradeBroker broker(setup.session);
    const struct {
        std::optional<std::string> account;
        BrokerError refusal;
    } cases[] = {
        {"1058814", BrokerError::live_account_guard("1058814", false)},
        {"1077777", BrokerError::live_account_guard("1077777", std::nullopt)},
        {std::nullopt, BrokerError::live_account_guard("unknown", std::nullopt)},
    };
    const std::vector<std::string> acting_paths = {"/api/prospectiveMetrics/orders/single",
                                                   "/api/orders/single",
                                                   "/api/orders/cancel",
                                                   "/api/positions/close",
                                                   "/api/shortlocate/issue",
                                                   "/api/shortlocate/accept",
                                                   "/api/shortlocate/decline",
                                                   "/api/orders/historyToOrders",
                                                   "/api/accounts/switch"};
    const auto sent = [&] {
        std::size_t count = 0;
        // Sums requests across every acting path, so a request that leaks to any of them shows up.
        for (const auto& path : acting_paths) count += setup.requests_to(path).size();
        return count;
    };
    for (const auto& c : cases) {
        setup.session.account_id->set(c.account);
        const std::string err = stderr_of([&] {
            EXPECT_EQ(broker.place_order(stop_limit_sell()).error(), c.refusal);
            EXPECT_EQ(broker.cancel_order(c.account.value_or(""), "771203").error(), c.refusal);
            EXPECT_EQ(broker.close_position("AAPL", "AAPL", "close-1").error(), c.refusal);
            EXPECT_EQ(broker.request_short_locate("GME", 100, "D").error(), c.refusal);
            EXPECT_EQ(broker.accept_short_locate("SLR-1").error(), c.refusal);
            EXPECT_EQ(broker.decline_short_locate("SLR-1").error(), c.refusal);
            EXPECT_EQ(broker.request_order_history(1, 2).error(), c.refusal);
            // switch_account needs an account to name, so it is tried only when the case has one.
            if (c.account) {
                EXPECT_EQ(broker.switch_account(*c.account).error(), c.refusal);
            }
        });
        // Refused calls write nothing to standard error, so the refusal comes before any logging.
        EXPECT_EQ(err, "") << c.refusal.display();
        EXPECT_EQ(sent(), 0u) << c.refusal.display();
    }
    // A cancel naming a live account is refused while the session acts on the paper one.
    setup.session.account_id->set("1058813");
    // The account named by the cancel is checked, not the session's paper account.
    EXPECT_EQ(broker.cancel_order("1058814", "1").error(),
              BrokerError::live_account_guard("1058814", false));
    EXPECT_EQ(sent(), 0u);

    // The paper account goes through, and so does the live one once live accounts are allowed.
    ASSERT_TRUE(broker.switch_account("1058813"));
    stderr_of([&] { ASSERT_TRUE(broker.place_order(stop_limit_sell())); });
    // The copy differs only in allow_live and reaches the same simulator, so its order is recorded
    // with setup's.
    DxTradeSession live = setup.session;
    live.allow_live = true;
    const DxTradeBroker allowed(live);
    ASSERT_TRUE(allowed.switch_account("1058814"));
    stderr_of([&] { ASSERT_TRUE(allowed.place_order(stop_limit_sell())); });
    const auto orders = setup.requests_to("/api/orders/single");
    ASSERT_EQ(orders.size(), 2u);
    // The orders arrive in the order placed: the paper account first, then the live one.
    EXPECT_THAT(orders[0].body, HasSubstr(R"("accountId":"1058813")"));
    EXPECT_THAT(orders[1].body, HasSubstr(R"("accountId":"1058814")"));
}

TEST(MarketData, SubscriptionsSendTheirBodiesAndAlwaysSucceed) {
    LibrarySetup setup(R"({"lookup": {"subscribe": {"status": 500, "text": "down"}}})");
    // The subscribe lookup answers 500 in this scenario, yet each of the three calls reports
    // success.
    EXPECT_TRUE(dxtrade::subscribe_quotes(setup.session, {"A", "B"}));
    EXPECT_TRUE(dxtrade::subscribe_depth(setup.session, {"A"}, {}));
    EXPECT_TRUE(dxtrade::subscribe_time_and_sales(setup.session, {}, {"B"}));

    std::vector<std::pair<std::string, std::string>> puts;
    for (const auto& entry : setup.sim.records()) {
        if (entry.kind == "http" && entry.method == "PUT")
            puts.emplace_back(entry.target, entry.body);
    }
    using P = std::pair<std::string, std::string>;
    // subscribe_quotes sends two PUTs, instruments and then marketdata. A depth symbol is sent
    // with modelFilter ORDER, and a removal goes into symbolsToRemove.
    EXPECT_THAT(
        puts,
        ::testing::ElementsAre(
            P{"/api/instruments/subscribeInstrumentSymbols", R"({"instruments":["A","B"]})"},
            P{"/api/marketdata", R"({"symbolsToAdd":["A","B"],"symbolsToRemove":[]})"},
            P{"/api/marketdepth",
              R"({"symbolsToAdd":[{"modelFilter":"ORDER","symbol":"A"}],"symbolsToRemove":[]})"},
            P{"/api/timeandsale", R"({"symbolsToAdd":[],"symbolsToRemove":["B"]})"}));
}

TEST(MarketData, SymbolSearchConvertsIdsAndKeepsEveryEntry) {
    LibrarySetup setup(R"({"lookup": {"suggest": {"X": {"json": {"root": {"suggests": [
        {"id": 12345, "name": "AAPL", "tickSize": 0.01}, {"id": "abc"}, {"id": {"k": 1}},
        {"id": null, "name": "N"}]}}}}}})");
    const auto matches = dxtrade::search_symbols(setup.session, "X");
    ASSERT_TRUE(matches.has_value()) << matches.error().display();
    // All four suggestions are kept. A numeric id becomes "12345", a string id stays, an object id
    // is kept as minified JSON, and a null id gives no id.
    ASSERT_EQ(matches->size(), 4u);
    EXPECT_EQ((*matches)[0].symbol, "AAPL");
    EXPECT_EQ((*matches)[0].id, "12345");
    EXPECT_EQ((*matches)[0].tick_size, 0.01);
    EXPECT_EQ((*matches)[1].id, "abc");
    EXPECT_EQ((*matches)[1].symbol, std::nullopt);
    EXPECT_EQ((*matches)[2].id, R"({"k":1})");
    EXPECT_EQ((*matches)[3].id, std::nullopt);
}

TEST(OrderHistoryRequest, BoundsPassUnchangedAndARefusalIsAnError) {
    LibrarySetup setup(R"({"history": {"orders": []}})");
    EXPECT_TRUE(dxtrade::request_order_history(setup.session, 20, -5));
    const auto posts = setup.requests_to("/api/orders/historyToOrders");
    ASSERT_EQ(posts.size(), 1u);
    // Both bounds go into the query unchanged, including a negative "to".
    EXPECT_EQ(posts[0].target, "/api/orders/historyToOrders?from=20&to=-5");

    LibrarySetup refusing(R"({"history": {"status": 401, "json": {"error": "expired"}}})");
    const auto refused = dxtrade::request_order_history(refusing.session, 1, 2);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "HTTP error: HTTP 401 from " + refusing.sim.base_url() +
                                             "/api/orders/historyToOrders?from=1&to=2: "
                                             "{\"error\":\"expired\"}");
}

TEST(ShortLocate, WithoutAccountTheQueryCarriesAnEmptyAccountId) {
    LibrarySetup setup;
    setup.session.allow_live = true;
    setup.session.account_id->set(std::nullopt);
    stderr_of([&] { EXPECT_TRUE(dxtrade::request_short_locate(setup.session, "A B", 5, "D")); });
    const auto issues = setup.requests_to("/api/shortlocate/issue");
    ASSERT_EQ(issues.size(), 1u);
    // The missing account leaves accountId empty in the query, and the space in "A B" is encoded
    // as %20.
    EXPECT_EQ(issues[0].target, "/api/shortlocate/issue?accountId=&symbol=A%20B&quantity=5");
}

TEST(ShortLocate, CookiesOfARefusalAreMergedToo) {
    LibrarySetup setup(
        R"({"locate": {"accept": {"*": {"status": 409, "json": {"message": "late"}}}}})");
    const std::string before = setup.session.cookies->header_value();
    // The accept fails with 409, but the cookies that answer set are still merged into the
    // session's jar.
    stderr_of([&] { EXPECT_FALSE(dxtrade::accept_short_locate(setup.session, "1")); });
    EXPECT_THAT(before, ::testing::Not(HasSubstr("DXT_SLS=")));
    EXPECT_THAT(setup.session.cookies->header_value(), HasSubstr("DXT_SLS="));
}

TEST(ShortLocate, ConnectionRefusedIsANonHttpFailure) {
    DxTradeSession session;
    // A session built by hand without a login, pointed at port 1 on the loopback address; the test
    // expects the connection to be refused.
    session.base_url = "http://127.0.0.1:1";
    session.http = std::make_shared<HttpClient>();
    session.cookies = std::make_shared<CookieJar>();
    session.account_id = std::make_shared<SharedAccountId>("7");
    session.allow_live = true;
    Result<void> result;
    const std::string err =
        stderr_of([&] { result = dxtrade::decline_short_locate(session, "L1"); });
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error().display(),
                ::testing::StartsWith("HTTP error: Short locate decline failed: "));
    // Each log line has a bracketed prefix ending in "] " before the [sls] tag; the empty jar is
    // logged as no keys and length 0.
    EXPECT_THAT(err, HasSubstr("] [sls] POST http://127.0.0.1:1/api/shortlocate/decline?"
                               "accountId=7&locateId=L1 (decline)\n"));
    EXPECT_THAT(err, HasSubstr("] [sls] Cookie keys: [] (len=0)\n"));
    EXPECT_THAT(err, HasSubstr("] [sls] Non-HTTP error (connection/timeout): "));
    EXPECT_THAT(err, ::testing::ContainsRegex("\\] \\[sls\\] decline FAILED: [^\n]+ body=\n"));
}

// The audit log's lines, each parsed as a JSON object: its members by name, strings as their
// text and other values as JSON. `texts` receives the lines themselves.
using AuditFields = std::map<std::string, std::string>;
std::vector<AuditFields> audit_lines(const std::filesystem::path& path,
                                     std::vector<std::string>& texts) {
    std::ifstream in(path);
    // All lines are read before any parsing, so `texts` and the result line up index for index.
    for (std::string line; std::getline(in, line);) texts.push_back(line);
    std::vector<AuditFields> lines;
    simdjson::dom::parser parser;
    for (const auto& text : texts) {
        AuditFields fields;
        simdjson::dom::object object;
        // The parser is reused for every line. Each value is copied into a std::string before the
        // next parse, which replaces the previous document.
        EXPECT_EQ(parser.parse(text).get(object), simdjson::SUCCESS) << text;
        for (const auto field : object) {
            std::string_view value;
            fields[std::string(field.key)] =
                field.value.get_string().get(value) == simdjson::SUCCESS
                    ? std::string(value)
                    : simdjson::minify(field.value);
        }
        lines.push_back(std::move(fields));
    }
    return lines;
}

// Returns a placeholder text when there is no requestId, so a missing id shows as a mismatch
// rather than an empty string.
std::string request_id_of(const std::string& body) {
    std::smatch match;
    const std::regex id(R"re("requestId":"([^"]+)")re");
    return std::regex_search(body, match, id) ? match[1].str() : "(no request id)";
}

TEST(OrderAudit, EachActionIsWrittenBeforeSendingAndWithItsOutcome) {
    LibrarySetup setup;
    // The audit file is placed in a config subdirectory of the temporary directory.
    const auto path = setup.dir.path() / "config" / "audit.log";
    const AuditedBroker broker(std::make_shared<DxTradeBroker>(setup.session), path, "1058813");
    stderr_of([&] {
        ASSERT_TRUE(broker.place_order(stop_limit_sell()));
        ASSERT_TRUE(broker.close_position("AAPL-01", "AAPL", "close-1"));
    });

    namespace fs = std::filesystem;
    // The audit file must be readable and writable by its owner only (0600).
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::string> texts;
    const auto lines = audit_lines(path, texts);
    // Two lines per action: "sent" is written before the request and "accepted" after the answer.
    ASSERT_EQ(lines.size(), 4u);
    const std::string placed = request_id_of(setup.requests_to("/api/orders/single").at(0).body);
    const std::string closed = request_id_of(setup.requests_to("/api/positions/close").at(0).body);
    const struct {
        std::string action, client_id, outcome;
    } expected[] = {{"place", placed, "sent"},
                    {"place", placed, "accepted"},
                    {"close", closed, "sent"},
                    {"close", closed, "accepted"}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].at("action"), expected[i].action) << texts[i];
        EXPECT_EQ(lines[i].at("client_id"), expected[i].client_id) << texts[i];
        EXPECT_EQ(lines[i].at("outcome"), expected[i].outcome) << texts[i];
        EXPECT_EQ(lines[i].at("account"), "1058813") << texts[i];
        EXPECT_EQ(lines[i].at("symbol"), "AAPL") << texts[i];
        EXPECT_THAT(
            lines[i].at("time"),
            MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z)"));
    }
    // The audit records the client id that the order body carried.
    EXPECT_EQ(placed, stop_limit_sell().client_id);
    EXPECT_EQ(closed, "close-1");
    // Every field of an order, prices as numbers; a close has no prices.
    EXPECT_THAT(texts[0], HasSubstr(R"("side":"SELL","type":"STOP_LIMIT","quantity":100.0,)"
                                    R"("limit_price":187.5,"stop_price":187.0,)"));
    // A close is written with null limit and stop prices.
    EXPECT_THAT(texts[2], HasSubstr(R"("limit_price":null,"stop_price":null,)"));
}

TEST(OrderAudit, AFailedOrderIsRecordedAsRejectedOrUnknown) {
    const struct {
        std::string scenario;
        std::string outcome;
    } cases[] = {
        {R"({"order_entry": {"order": {"status": 400, "json": {"message": "No buying power"}}}})",
         "rejected: HTTP error: HTTP 400 from "},
        {R"({"http": {"drop": ["/api/orders/single"]}})", "unknown: HTTP error: outcome unknown"},
    };
    for (const auto& c : cases) {
        LibrarySetup setup(c.scenario);
        const auto path = setup.dir.path() / "audit.log";
        const AuditedBroker broker(std::make_shared<DxTradeBroker>(setup.session), path, "1058813");
        stderr_of([&] { EXPECT_FALSE(broker.place_order(stop_limit_sell())); });
        std::vector<std::string> texts;
        const auto lines = audit_lines(path, texts);
        ASSERT_EQ(lines.size(), 2u) << c.scenario;
        EXPECT_EQ(lines[0].at("outcome"), "sent");
        // A refusal is recorded as "rejected: " followed by the error, and a dropped connection as
        // "unknown: ".
        EXPECT_THAT(lines[1].at("outcome"), ::testing::StartsWith(c.outcome));
    }
}

// The entry point gives every order its id: one without is neither recorded nor sent.
TEST(OrderAudit, AnOrderWithoutAClientIdIsNeitherRecordedNorSent) {
    LibrarySetup setup;
    const auto path = setup.dir.path() / "audit.log";
    const AuditedBroker broker(std::make_shared<DxTradeBroker>(setup.session), path, "1058813");
    OrderRequest order = stop_limit_sell();
    order.client_id.clear();
    EXPECT_EQ(broker.place_order(order).error().display(),
              "config error: the order has no client id: nothing was sent");
    EXPECT_EQ(broker.close_position("AAPL-01", "AAPL", "").error().display(),
              "config error: the close has no client id: nothing was sent");
    // The audit file is not even created, so the check on the id comes before any write.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(setup.requests_to("/api/orders/single").size(), 0u);
    EXPECT_EQ(setup.requests_to("/api/positions/close").size(), 0u);
}

TEST(OrderAudit, AnOrderThatCannotBeRecordedIsNotSent) {
    LibrarySetup setup;
    const auto elsewhere = setup.dir.write("elsewhere", "");
    const auto path = setup.dir.path() / "audit.log";
    // The audit path is made a symbolic link to another file, which the audit refuses to write
    // through.
    std::filesystem::create_symlink(elsewhere, path);
    const AuditedBroker broker(std::make_shared<DxTradeBroker>(setup.session), path, "1058813");
    Result<std::string> answer;
    stderr_of([&] { answer = broker.place_order(stop_limit_sell()); });
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind(), BrokerError::Kind::IoError);
    EXPECT_THAT(answer.error().text(), HasSubstr("symbolic link"));
    EXPECT_EQ(setup.requests_to("/api/prospectiveMetrics/orders/single").size(), 0u);
    EXPECT_EQ(setup.requests_to("/api/orders/single").size(), 0u);
    // The link target stays empty: nothing was written through the link, and nothing was sent.
    EXPECT_EQ(std::filesystem::file_size(elsewhere), 0u);
}

}  // namespace
}  // namespace tessaline::e2e::support
