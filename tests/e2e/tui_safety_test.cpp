// The terminal view under a world that changes between two key presses, through the binary in a
// real terminal against the simulators: the account changes under an armed view, an order's
// answer is lost, a position moves while a flatten waits for its confirmation, a close follows a
// close, the bid and ask stop while trades go on, the order list moves under the selection, the
// server freezes. Each checks what reached the simulator and what the screen said.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/ibkr/messages.h"
#include "tests/e2e/support/fixtures.h"
#include "tests/e2e/support/tmux.h"
#include "tests/e2e/support/tws_sim.h"

namespace tessaline::e2e::support {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// b buys 3 at the ask + 0.05; Shift+C closes half, Shift+X flattens, x cancels the selected
// order. Limits wide enough for the demo account's 150 AAPL.
constexpr const char* k_settings = R"(
[tui]
refresh_ms = 50
max_quote_age_ms = {max_quote_age_ms}
max_order_quantity = 1000
max_order_notional = 100000
debug_log = "{debug_log}"

[[hotkeys]]
key = "b"
action = "limit_buy"
quantity = 3
price_offset = 0.05

[[hotkeys]]
key = "Shift+C"
action = "close_half"

[[hotkeys]]
key = "Shift+X"
action = "close_position"

[[hotkeys]]
key = "x"
action = "cancel"
)";

std::string settings(const TempDir& dir, int max_quote_age_ms = 600000) {
    return fmt::format(fmt::runtime(k_settings), fmt::arg("max_quote_age_ms", max_quote_age_ms),
                       fmt::arg("debug_log", (dir.path() / "debug.log").string()));
}

// The quote every channel gets after its snapshot: AAPL 100.00 x 100.02.
constexpr const char* k_quote =
    R"({"delay_ms": 0, "message": {"type": "QUOTE", "body": [{"symbol": "AAPL", "bid": 100.00,
       "ask": 100.02, "markPrice": 100.01, "date": 1765929600000}]}})";

class DxtradeViewSafety : public ::testing::Test {
  public:  // the shared test bodies drive it
    void SetUp() override {
        if (!have_tmux()) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
        if (windows_cli()) GTEST_SKIP() << "the Windows build has no terminal view";
    }

    // Starts the simulator with trading.json and these overrides, and the view on AAPL.
    void start(const std::string& overrides, int max_quote_age_ms = 600000) {
        sim_ = std::make_unique<SimServer>(write_scenario(dir_, "trading.json", overrides), dir_);
        ConfigOptions options;
        options.base_url = sim_->base_url();
        options.password = "demo-password-2024";
        config_ = write_config(dir_, options);
        std::ofstream(config_, std::ios::app) << settings(dir_, max_quote_age_ms);
        tmux_ = std::make_unique<Tmux>(dir_);
        start_view(*tmux_, dir_, config_, "tui AAPL");
        const std::string screen = tmux_->wait_for("ask 100.02");
        ASSERT_THAT(screen, HasSubstr("ask 100.02")) << read_all(dir_.path() / "debug.log");
        ASSERT_THAT(tmux_->wait_for("AAPL selected"), HasSubstr("AAPL selected"));
    }

    // A control route of the simulator, with an optional JSON body.
    void control(const std::string& route, const std::string& body = "") {
        std::vector<std::string> args = {"/usr/bin/env", "curl", "-s", "-f", "-X", "POST"};
        if (!body.empty()) {
            args.insert(args.end(),
                        {"-H", "Content-Type: application/json", "--data-binary", body});
        }
        args.push_back(sim_->base_url() + route);
        const auto result = run_process(args);
        ASSERT_EQ(result.status, 0) << route << ": " << result.err;
    }

    std::vector<RecordEntry> orders() const {
        return requests_to(sim_->records(), "/api/orders/single", "POST");
    }

    TempDir dir_;
    std::unique_ptr<SimServer> sim_;
    fs::path config_;
    std::unique_ptr<Tmux> tmux_;
};

std::string quotes(const std::string& extra = "") {
    return fmt::format(R"({{"push": {{"quotes": [{}{}]}}}})", k_quote, extra);
}

// A POSITIONS message for the demo's paper account with AAPL at `quantity`.
std::string aapl_position(int quantity) {
    return fmt::format(
        R"({{"type": "POSITIONS", "accountId": "1058813", "body": [{{"uid": "pos-88101",
        "accountId": "1058813", "positionKey": {{"instrumentId": 3401, "positionCode": "AAPL"}},
        "symbol": "AAPL", "quantity": {}, "cost": 28312.5, "costBasis": 188.75}}]}})",
        quantity);
}

// An AAPL order of the paper account, told apart on the screen by its limit; `final` orders
// are filled.
std::string aapl_order(const std::string& id, int limit, bool final) {
    return fmt::format(
        R"({{"account": "1058813", "orderId": "{0}", "orderChainId": "{0}", "type": "LIMIT",
        "instrument": "AAPL", "side": "BUY", "status": "{1}", "finalStatus": {2},
        "quantity": 1, "limitPrice": {3}, "remainingQuantity": {4}}})",
        id, final ? "FILLED" : "WORKING", final ? "true" : "false", limit, final ? 0 : 1);
}

std::string quantity_of(const std::string& body) {
    std::smatch match;
    static const std::regex k_quantity(R"re("quantity":(-?[0-9.]+))re");
    return std::regex_search(body, match, k_quantity) ? match[1].str() : "";
}

TEST_F(DxtradeViewSafety, ArmingEndsWhenTheServerMakesAnotherAccountCurrent) {
    start(quotes());
    arm(*tmux_);
    // The server makes the live account current (no allow_live in this configuration).
    control("/sim/push", R"({"type": "ACCOUNTS", "body": {"availableAccounts": [
        {"id": "1058813", "accountCode": "TSL-PAPER-01", "paperMoney": true},
        {"id": "1058814", "accountCode": "TSL-LIVE-01", "paperMoney": false}],
        "currentAccount": {"id": "1058814", "accountCode": "TSL-LIVE-01", "paperMoney": false}}})");
    const std::string screen = tmux_->wait_for("Ctrl+A to arm again");
    EXPECT_THAT(screen, HasSubstr("SAFE: the account changed (1058813 -> 1058814)"));
    EXPECT_THAT(screen, HasSubstr("SAFE | LIVE"));
    tmux_->type("b");
    EXPECT_THAT(tmux_->wait_for("would send"), HasSubstr("SAFE: would send BUY 3 AAPL"));
    // Arming again on the live account is refused without allow_live.
    tmux_->press("C-a");
    EXPECT_THAT(tmux_->wait_for("allow_live"), HasSubstr("arming needs allow_live = true"));
    EXPECT_EQ(orders().size(), 0u);
}

TEST_F(DxtradeViewSafety, AReconnectMakesTheHotkeysSafe) {
    start(quotes());
    arm(*tmux_);
    control("/sim/drop?refuse_ms=500");
    EXPECT_THAT(tmux_->wait_for("Ctrl+A to arm again"), HasSubstr("SAFE: "));
    ASSERT_THAT(tmux_->wait_for("| live |"), HasSubstr("SAFE | PAPER | live"));
    ASSERT_THAT(tmux_->wait_for("ask 100.02"), HasSubstr("ask 100.02"));
    tmux_->type("b");
    EXPECT_THAT(tmux_->wait_for("would send"), HasSubstr("SAFE: would send BUY 3 AAPL"));
    EXPECT_EQ(orders().size(), 0u);
}

// An order whose answer never came (or came as a gateway error) may exist: its symbol takes no
// second order until the server lists the first (here in the snapshot after a reconnect).
void unknown_outcome_blocks_until_listed(DxtradeViewSafety& test, const std::string& fault) {
    test.start(fmt::format(R"({{{}, "push": {{"quotes": [{}]}}}})", fault, k_quote));
    arm(*test.tmux_);
    test.tmux_->type("b");
    const std::string screen = test.tmux_->wait_for("Outcome unknown");
    EXPECT_THAT(screen, HasSubstr("Outcome unknown: id "));
    EXPECT_THAT(screen, HasSubstr("AAPL blocked (Ctrl+U)"));
    test.tmux_->type("b");
    EXPECT_THAT(test.tmux_->wait_for("is blocked"), HasSubstr("Refused: AAPL is blocked: order"));
    EXPECT_EQ(test.orders().size(), 1u);
    test.control("/sim/drop");
    EXPECT_THAT(test.tmux_->wait_for("the order of unknown outcome"),
                HasSubstr("AAPL: the order of unknown outcome"));
    EXPECT_EQ(test.orders().size(), 1u);
}

TEST_F(DxtradeViewSafety, NoAnswerToAnOrderBlocksTheSymbolUntilTheServerListsIt) {
    unknown_outcome_blocks_until_listed(*this, R"("http": {"drop": ["/api/orders/single"]})");
}

TEST_F(DxtradeViewSafety, AGatewayErrorToAnOrderBlocksTheSymbolUntilTheServerListsIt) {
    unknown_outcome_blocks_until_listed(
        *this,
        R"("order_entry": {"order": {"status": 502, "text": "Bad Gateway", "taken": true}})");
}

// The confirmation of a flatten may stay open while the position moves: what is sent is
// computed after it, from the position then.
TEST_F(DxtradeViewSafety, AFlattenSendsThePositionAsItIsWhenConfirmed) {
    start(quotes());
    arm(*tmux_);
    tmux_->type("X");
    ASSERT_THAT(tmux_->wait_for("Type YES"), HasSubstr("close all 150 of AAPL"));
    control("/sim/push", aapl_position(60));
    // The positions pane shows the new quantity behind the prompt.
    const auto deadline = std::chrono::steady_clock::now() + k_view_wait;
    while (!std::regex_search(tmux_->screen(), std::regex(R"(AAPL +60 )")) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    tmux_->type("YES");
    tmux_->press("Enter");
    EXPECT_THAT(tmux_->wait_for("Sent SELL"), HasSubstr("Sent SELL 60 AAPL at market"));
    const auto sent = orders();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(quantity_of(sent[0].body), "-60");  // a sell's quantity is negative
}

// close_half and then a flatten before the position shows the first close: the flatten sells
// what is left, never the whole position again.
TEST_F(DxtradeViewSafety, AFlattenAfterACloseSellsOnlyWhatIsLeft) {
    start(quotes());
    arm(*tmux_);
    tmux_->type("C");
    ASSERT_THAT(tmux_->wait_for("Sent SELL"), HasSubstr("Sent SELL 75 AAPL"));
    tmux_->type("X");
    EXPECT_THAT(tmux_->wait_for("Type YES"), HasSubstr("close all 75 of AAPL"));
    tmux_->type("YES");
    tmux_->press("Enter");
    const auto deadline = std::chrono::steady_clock::now() + k_view_wait;
    while (orders().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto sent = orders();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(quantity_of(sent[0].body), "-75");
    EXPECT_EQ(quantity_of(sent[1].body), "-75");
    // The server has the flatten; the view knows it once the answer is shown ("Sending" until
    // then, and a key pressed meanwhile is refused as in flight).
    ASSERT_THAT(tmux_->wait_for("Sent SELL 75 AAPL at market"),
                HasSubstr("Sent SELL 75 AAPL at market"));
    // Each order that left is the one the audit log recorded, under its own request id.
    const std::string audit = read_all(dir_.path() / "audit.log");
    const std::regex request_id(R"re("requestId":"([^"]+)")re");
    std::smatch first;
    std::smatch second;
    ASSERT_TRUE(std::regex_search(sent[0].body, first, request_id));
    ASSERT_TRUE(std::regex_search(sent[1].body, second, request_id));
    EXPECT_NE(first[1].str(), second[1].str());
    EXPECT_THAT(audit, HasSubstr(first[1].str()));
    EXPECT_THAT(audit, HasSubstr(second[1].str()));
    // Nothing is left to close until the position shows the fills.
    tmux_->type("C");
    EXPECT_THAT(tmux_->wait_for("already being closed"),
                HasSubstr("Refused: all of 150 AAPL is already being closed"));
    EXPECT_EQ(orders().size(), 2u);
}

// Trades keep coming while the bid and ask stay where they were: the ask's age is what counts.
TEST_F(DxtradeViewSafety, TradesDoNotKeepAnOldAskFresh) {
    start(quotes(R"(, {"delay_ms": 2500, "message": {"type": "QUOTE", "body": [
        {"symbol": "AAPL", "markPrice": 100.05, "date": 1765929602500}]}})"),
          1500);
    arm(*tmux_);
    ASSERT_THAT(tmux_->wait_for("last 100.05"), HasSubstr("last 100.05"));
    tmux_->type("b");
    EXPECT_THAT(tmux_->wait_for("Refused"), HasSubstr("Refused: the ask for AAPL is stale"));
    EXPECT_EQ(orders().size(), 0u);
}

// The selection holds the order: when an order above it leaves the list, cancel still cancels
// the order the user selected, and once that order is gone it cancels nothing.
TEST_F(DxtradeViewSafety, CancelActsOnTheOrderTheUserSelected) {
    start(quotes());
    control("/sim/push",
            fmt::format(R"({{"type": "ORDERS", "accountId": "1058813", "body": [{}, {}, {}]}})",
                        aapl_order("A1", 91, false), aapl_order("B2", 92, false),
                        aapl_order("C3", 93, false)));
    ASSERT_THAT(tmux_->wait_for("93  WORKING"), HasSubstr("91  WORKING"));
    arm(*tmux_);
    // Three positions, then the orders: the fifth row is B2.
    for (int i = 0; i < 4; ++i) tmux_->type("j");
    tmux_->wait_for("> AAPL        BUY");
    ASSERT_TRUE(std::regex_search(tmux_->screen(), std::regex(R"(> AAPL +BUY +1 +LIMIT +92 )")))
        << tmux_->screen();
    control("/sim/push",
            fmt::format(R"({{"type": "ORDERS", "accountId": "1058813", "body": [{}, {}, {}]}})",
                        aapl_order("A1", 91, true), aapl_order("B2", 92, false),
                        aapl_order("C3", 93, false)));
    const auto deadline = std::chrono::steady_clock::now() + k_view_wait;
    while (tmux_->screen().find("91  WORKING") != std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    tmux_->type("x");
    ASSERT_THAT(tmux_->wait_for("Cancel sent"), HasSubstr("Cancel sent for 1 order(s)"));
    const auto cancels = requests_to(sim_->records(), "/api/orders/cancel", "DELETE");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_THAT(cancels[0].target, HasSubstr("orderChainId=B2"));

    control("/sim/push",
            fmt::format(R"({{"type": "ORDERS", "accountId": "1058813", "body": [{}]}})",
                        aapl_order("C3", 93, false)));
    EXPECT_THAT(tmux_->wait_for("left the list"), HasSubstr("Order B2 left the list"));
    tmux_->type("x");
    EXPECT_THAT(tmux_->wait_for("Refused"), HasSubstr("Refused: no order selected"));
    EXPECT_EQ(requests_to(sim_->records(), "/api/orders/cancel", "DELETE").size(), 1u);
}

// A server that stops sending while its socket stays open is noticed: stale, orders refused,
// live again once it answers.
TEST_F(DxtradeViewSafety, AFrozenServerIsNoticedAndTakesNoOrders) {
    start(quotes());
    arm(*tmux_);
    control("/sim/freeze");
    EXPECT_THAT(tmux_->wait_for("stale"), HasSubstr("| stale for"));
    tmux_->type("b");
    EXPECT_THAT(tmux_->wait_for("Refused"), HasSubstr("Refused: the session is not live"));
    control("/sim/thaw");
    EXPECT_THAT(tmux_->wait_for("| live |"), HasSubstr("| live |"));
    EXPECT_EQ(orders().size(), 0u);
}

class TwsViewSafety : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_tmux()) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
        if (windows_cli()) GTEST_SKIP() << "the Windows build has no terminal view";
    }

    void start(const std::string& scenario) {
        sim_ = std::make_unique<TwsSim>(scenario, dir_);
        config_ = dir_.write(
            "config.toml",
            fmt::format("[broker]\nbroker_type = \"ibkr\"\nbase_url = \"http://127.0.0.1\"\n"
                        "gateway_address = \"{}\"\nclient_id = 2001\n"
                        "\n[account]\nallow_live = false\n{}",
                        sim_->address(), settings(dir_)));
        tmux_ = std::make_unique<Tmux>(dir_);
        start_view(*tmux_, dir_, config_, "tui AAPL");
    }

    TempDir dir_;
    std::unique_ptr<TwsSim> sim_;
    fs::path config_;
    std::unique_ptr<Tmux> tmux_;
};

// The default scenario with the account lacking live market data: TWS sends delayed ticks.
fs::path delayed_scenario(const TempDir& dir) {
    std::string text = read_all(scenario_path("tws-default.json"));
    const auto brace = text.find('{');
    text.insert(brace + 1, R"("no_live_market_data": true, )");
    return dir.write("tws-delayed.json", text);
}

TEST_F(TwsViewSafety, DelayedQuotesPriceNoOrder) {
    start(delayed_scenario(dir_).string());
    ASSERT_THAT(tmux_->wait_for("AAPL selected"), HasSubstr("AAPL selected"))
        << read_all(dir_.path() / "debug.log");
    ASSERT_THAT(tmux_->wait_for("ask 196.53"), HasSubstr("ask 196.53"));
    arm(*tmux_);
    tmux_->type("b");
    EXPECT_THAT(tmux_->wait_for("Refused"),
                HasSubstr("Refused: the quote for AAPL is delayed: it prices no order"));
    EXPECT_EQ(sim_->count_received(tws::out::k_place_order), 0u);
}

// A flatten on TWS sells the whole position at the market, under the id its audit lines name
// and with no openClose (TWS decides a stock order's effect); once TWS filled it and the
// position is gone, the next flatten finds nothing to close and sends nothing.
TEST_F(TwsViewSafety, AFlattenSellsThePositionOnceAndNothingAfterItFilled) {
    start("tws-default.json");
    ASSERT_THAT(tmux_->wait_for("AAPL selected"), HasSubstr("AAPL selected"))
        << read_all(dir_.path() / "debug.log");
    ASSERT_THAT(tmux_->wait_for("ask 196.53"), HasSubstr("ask 196.53"));
    arm(*tmux_);
    tmux_->type("X");
    ASSERT_THAT(tmux_->wait_for("Type YES"), HasSubstr("close all 100 of AAPL"));
    tmux_->type("YES");
    tmux_->press("Enter");
    ASSERT_THAT(tmux_->wait_for("Sent SELL"), HasSubstr("Sent SELL 100 AAPL at market"));
    auto placed = sim_->received_fields(tws::out::k_place_order);
    ASSERT_EQ(placed.size(), 1u);
    const auto& order = placed[0];
    ASSERT_EQ(order.size(), 114u);
    EXPECT_EQ(order[16] + " " + order[17] + " " + order[18] + " " + order[21], "SELL 100 MKT DAY");
    EXPECT_EQ(order[23], "DU1234567");
    EXPECT_EQ(order[24], "") << "openClose";
    const std::string client_id = order[26];
    ASSERT_FALSE(client_id.empty());
    const std::string audit = read_all(dir_.path() / "audit.log");
    std::size_t lines_with_id = 0;
    for (auto at = audit.find(client_id); at != std::string::npos;
         at = audit.find(client_id, at + 1)) {
        ++lines_with_id;
    }
    EXPECT_EQ(lines_with_id, 2u) << audit;

    // TWS fills the close; the next positions poll shows no AAPL.
    ASSERT_TRUE(std::regex_search(tmux_->screen(), std::regex(R"(AAPL +100 )"))) << tmux_->screen();
    ASSERT_TRUE(sim_->command("fill " + order[1], "filled"));
    const auto deadline = std::chrono::steady_clock::now() + k_view_wait + k_view_wait;
    while (std::regex_search(tmux_->screen(), std::regex(R"(AAPL +100 )")) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(std::regex_search(tmux_->screen(), std::regex(R"(AAPL +100 )")))
        << tmux_->screen();
    tmux_->type("X");
    EXPECT_THAT(tmux_->wait_for("Refused"), HasSubstr("Refused: no position in AAPL"));
    EXPECT_EQ(sim_->received_fields(tws::out::k_place_order).size(), 1u);
}

// Each TWS order event changes one order of the list: a fill takes the filled order out of the
// pending list and leaves the others where they are.
TEST_F(TwsViewSafety, AFillLeavesTheOtherWorkingOrdersListed) {
    start("tws-default.json");
    ASSERT_THAT(tmux_->wait_for("AAPL selected"), HasSubstr("AAPL selected"))
        << read_all(dir_.path() / "debug.log");
    std::string screen = tmux_->wait_for("TSLA        SELL");
    ASSERT_THAT(screen, HasSubstr("TSLA        SELL"));
    ASSERT_THAT(screen, HasSubstr("AAPL        BUY"));
    ASSERT_TRUE(sim_->command("fill 12", "filled"));
    const auto deadline = std::chrono::steady_clock::now() + k_view_wait;
    while (tmux_->screen().find("TSLA        SELL") != std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    screen = tmux_->screen();
    EXPECT_THAT(screen, Not(HasSubstr("TSLA        SELL")));
    EXPECT_THAT(screen, HasSubstr("AAPL        BUY"));
}

// After TWS lost its link (1100) the view is not live, takes no order and is not armed, until
// TWS says the link is back.
TEST_F(TwsViewSafety, ALostTwsLinkTakesNoOrdersUntilItIsRestored) {
    start("tws-default.json");
    ASSERT_THAT(tmux_->wait_for("AAPL selected"), HasSubstr("AAPL selected"))
        << read_all(dir_.path() / "debug.log");
    ASSERT_THAT(tmux_->wait_for("ask 196.53"), HasSubstr("ask 196.53"));
    arm(*tmux_);
    ASSERT_TRUE(sim_->command("notice 1100", "notice 1100 sent"));
    EXPECT_THAT(tmux_->wait_for("Ctrl+A to arm again"), HasSubstr("SAFE: "));
    EXPECT_THAT(tmux_->screen(), Not(HasSubstr("| live |")));
    tmux_->type("b");
    EXPECT_THAT(tmux_->wait_for("Refused"), HasSubstr("Refused: the session is not live"));
    ASSERT_TRUE(sim_->command("notice 1102", "notice 1102 sent"));
    EXPECT_THAT(tmux_->wait_for("| live |"), HasSubstr("SAFE | PAPER | live"));
    EXPECT_EQ(sim_->count_received(tws::out::k_place_order), 0u);
}

}  // namespace
}  // namespace tessaline::e2e::support
