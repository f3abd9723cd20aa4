// order, cancel and close through the binary against the DXtrade simulator: what reached the
// simulator (how many orders, with which account, side, quantity, type, prices, time in force),
// what the trader saw, and the exit status, including the paths that must send nothing.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/support/fixtures.h"
#include "tests/e2e/support/tmux.h"  // read_all

namespace tessaline::e2e::support {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// AAPL 100.00 x 100.02 on every channel after its snapshot.
constexpr const char* k_quotes =
    R"("push": {"quotes": [{"delay_ms": 0, "message": {"type": "QUOTE", "body": [{"symbol":
       "AAPL", "bid": 100.00, "ask": 100.02, "markPrice": 100.01, "date": 1765929600000}]}}]})";

class TradingCommands : public ::testing::Test {
  protected:
    // trading.json with quotes, the order list pushed after an order is taken, and `extra`
    // top-level members.
    void start(const std::string& extra = "", bool with_quotes = true) {
        // A simulator of its own each time, in a directory of its own.
        sim_.reset();
        dir_ = std::make_unique<TempDir>();
        std::string overrides = "{";
        if (with_quotes) overrides += k_quotes;
        if (!extra.empty()) overrides += (with_quotes ? ", " : "") + extra;
        overrides += "}";
        sim_ = std::make_unique<SimServer>(write_scenario(*dir_, "trading.json", overrides), *dir_);
        ConfigOptions options;
        options.base_url = sim_->base_url();
        options.password = "demo-password-2024";
        config_ = write_config(*dir_, options);
    }
    ProcessResult cli(const std::vector<std::string>& args) { return run_cli(config_, args); }
    std::vector<RecordEntry> orders() const {
        return requests_to(sim_->records(), "/api/orders/single", "POST");
    }
    std::vector<RecordEntry> prechecks() const {
        return requests_to(sim_->records(), "/api/prospectiveMetrics/orders/single", "POST");
    }

    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<SimServer> sim_;
    fs::path config_;
};

std::string member(const std::string& body, const std::string& name) {
    const std::regex pattern("\"" + name + R"re("\s*:\s*("[^"]*"|[^,}\]]*))re");
    std::smatch match;
    return std::regex_search(body, match, pattern) ? match[1].str() : std::string();
}

constexpr const char* k_list_accepted = R"("order_entry": {"list_accepted": true})";

TEST_F(TradingCommands, ADryRunChecksEverythingAndSendsNothing) {
    start();
    const auto result = cli({"order", "buy", "aapl", "3", "--limit", "100.05", "--dry-run"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Would send: BUY 3 AAPL limit 100.05 day on 1058813 (PAPER)\n");
    EXPECT_THAT(orders(), IsEmpty());
    EXPECT_THAT(prechecks(), IsEmpty());
    // A dry run the limits refuse says why and exits as the order would.
    const auto refused =
        cli({"--json", "order", "buy", "aapl", "3", "--limit", "120", "--dry-run"});
    EXPECT_EQ(refused.status, 6);
    EXPECT_THAT(refused.err, HasSubstr("limit 120 is 19.98 % from the ask 100.02"));
    EXPECT_EQ(refused.out, "");
    EXPECT_THAT(orders(), IsEmpty());
}

TEST_F(TradingCommands, YesSendsExactlyOneOrderAndFollowsItIntoTheList) {
    start(k_list_accepted);
    const auto result = cli({"order", "sell", "AAPL", "5", "--stop", "99.5", "--limit", "99.4",
                             "--tif", "gtc", "--yes"});
    EXPECT_EQ(result.status, 0) << result.err;
    const auto sent = orders();
    ASSERT_EQ(sent.size(), 1u);
    const std::string& body = sent[0].body;
    EXPECT_EQ(member(body, "accountId"), R"("1058813")");
    EXPECT_EQ(member(body, "orderSide"), R"("SELL")");
    EXPECT_EQ(member(body, "quantity"), "-5");
    EXPECT_EQ(member(body, "limitPrice"), "99.4");
    EXPECT_EQ(member(body, "stopPrice"), "99.5");
    EXPECT_EQ(member(body, "timeInForce"), R"("GTC")");
    EXPECT_EQ(member(body, "symbol"), R"("AAPL")");
    const std::string request_id = member(body, "requestId");
    ASSERT_FALSE(request_id.empty());
    // What the trader saw names the order as the list shows it, under the id that was sent.
    EXPECT_THAT(result.out,
                HasSubstr("Order sent: SELL 5 AAPL stop 99.5 limit 99.4 gtc on 1058813 (PAPER)"));
    EXPECT_THAT(result.out, HasSubstr("status WORKING, client order id " +
                                      request_id.substr(1, request_id.size() - 2)));
    // The audit log has the order under the same id.
    EXPECT_THAT(read_all(dir_->path() / "audit.log"),
                HasSubstr(request_id.substr(1, request_id.size() - 2)));
}

TEST_F(TradingCommands, NothingIsSentWithoutConfirmation) {
    start();
    // Standard input is not a terminal: a usage error that says what to add.
    const auto result = cli({"--json", "order", "buy", "AAPL", "3", "--limit", "100.05"});
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.err, HasSubstr("add --yes"));
    EXPECT_THAT(result.err, HasSubstr("\"kind\":\"UsageError\""));
    const auto cancel = cli({"cancel", "--all"});
    EXPECT_EQ(cancel.status, 2);
    EXPECT_THAT(cancel.err, HasSubstr("add --yes"));
    const auto close = cli({"close", "AAPL"});
    EXPECT_EQ(close.status, 2);
    EXPECT_THAT(orders(), IsEmpty());
    EXPECT_THAT(requests_to(sim_->records(), "/api/orders/cancel"), IsEmpty());
    EXPECT_THAT(requests_to(sim_->records(), "/api/positions/close"), IsEmpty());
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    bool quotes;
    const char* reason;
};

TEST_F(TradingCommands, OurOwnChecksRefuseAndSendNothing) {
    const RefusalCase cases[] = {
        {"over the quantity limit",
         {"order", "buy", "AAPL", "500", "--limit", "100"},
         true,
         "quantity 500 is over max_order_quantity 100"},
        {"over the notional limit",
         {"order", "buy", "AAPL", "100", "--limit", "100.5"},
         true,
         "notional 10050.00 is over max_order_notional 10000"},
        {"a market order without a quote",
         {"order", "buy", "AAPL", "3"},
         false,
         "no quote for AAPL within 3 s"},
        {"an unknown order id", {"cancel", "12345"}, true, "no pending order has the id 12345"},
        {"no position", {"close", "NVDA"}, true, "no position in NVDA"},
        {"more than the position",
         {"close", "AAPL", "--quantity", "151"},
         true,
         "--quantity 151 is more than the position of 150 AAPL"},
    };
    // Each case runs once (a connect takes seconds); text and --json take turns.
    bool json = false;
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        start("", c.quotes);
        std::vector<std::string> args = c.args;
        args.push_back("--yes");
        if (json) args.insert(args.begin(), "--json");
        const auto result = cli(args);
        EXPECT_EQ(result.status, json ? 6 : 1) << result.err;
        EXPECT_THAT(result.err, HasSubstr(c.reason));
        EXPECT_EQ(result.out, "");
        json = !json;
        EXPECT_THAT(orders(), IsEmpty());
        EXPECT_THAT(requests_to(sim_->records(), "/api/orders/cancel"), IsEmpty());
        EXPECT_THAT(requests_to(sim_->records(), "/api/positions/close"), IsEmpty());
    }
}

TEST_F(TradingCommands, ALiveAccountWithoutAllowLiveIsRefusedBeforeAnyRequest) {
    start();
    ConfigOptions options;
    options.base_url = sim_->base_url();
    options.password = "demo-password-2024";
    options.account_id = "1058814";
    config_ = write_config(*dir_, options, "live.toml");
    const auto result = cli({"--json", "order", "buy", "AAPL", "3", "--limit", "100", "--yes"});
    EXPECT_EQ(result.status, 7) << result.err;
    EXPECT_THAT(result.err, HasSubstr("live account guard"));
    EXPECT_THAT(orders(), IsEmpty());
    EXPECT_THAT(prechecks(), IsEmpty());
}

// A gateway error after the server took the order: the outcome is unknown, the trader gets the
// client id, and sending again with that id finds the order instead of sending a second one.
TEST_F(TradingCommands, AnUnknownOutcomeIsSaidAndARetryWithTheSameIdSendsNothing) {
    start(R"("order_entry": {"order": {"status": 502, "taken": true}})");
    const std::vector<std::string> args = {"--json",      "order",   "buy",    "AAPL",
                                           "3",           "--limit", "100.05", "--client-order-id",
                                           "script-0001", "--yes"};
    const auto first = cli(args);
    EXPECT_EQ(first.status, 8) << first.err;
    EXPECT_THAT(first.err, HasSubstr("\"kind\":\"OutcomeUnknown\""));
    EXPECT_THAT(first.err, HasSubstr("script-0001"));
    ASSERT_EQ(orders().size(), 1u);
    EXPECT_EQ(member(orders()[0].body, "requestId"), R"("script-0001")");

    const auto again = cli(args);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_THAT(again.out, HasSubstr(R"("result":"already_sent")"));
    EXPECT_EQ(json_schema_problems("trade-result", again.out), "");
    EXPECT_EQ(orders().size(), 1u);
    EXPECT_THAT(prechecks().size(), 1u);
}

TEST_F(TradingCommands, CancelSendsTheChainIdOfTheChosenOrders) {
    start();
    const auto listed = cli({"--json", "orders"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto one = cli({"cancel", "--yes", "771203"});
    EXPECT_EQ(one.status, 0) << one.err;
    auto cancels = requests_to(sim_->records(), "/api/orders/cancel", "DELETE");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_THAT(cancels[0].target, HasSubstr("accountId=1058813"));
    EXPECT_THAT(one.out, HasSubstr("Cancel sent: "));

    const auto all = cli({"--json", "cancel", "--all", "--yes"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(json_schema_problems("trade-result", all.out), "");
    cancels = requests_to(sim_->records(), "/api/orders/cancel", "DELETE");
    EXPECT_GT(cancels.size(), 2u);
}

TEST_F(TradingCommands, CloseSendsTheWholePositionOrAClosingOrderForPartOfIt) {
    start(k_list_accepted);
    const auto whole = cli({"close", "aapl", "--yes"});
    EXPECT_EQ(whole.status, 0) << whole.err;
    const auto closes = requests_to(sim_->records(), "/api/positions/close", "POST");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_THAT(closes[0].body, HasSubstr(R"("positionCode":"AAPL")"));
    EXPECT_THAT(closes[0].body, HasSubstr(R"("accountId":"1058813")"));

    const auto part = cli({"close", "AAPL", "--quantity", "50", "--yes"});
    EXPECT_EQ(part.status, 0) << part.err;
    const auto sent = orders();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(member(sent[0].body, "quantity"), "-50");
    EXPECT_EQ(member(sent[0].body, "orderType"), R"("MARKET")");
    EXPECT_EQ(member(sent[0].body, "positionEffect"), R"("CLOSING")");
    EXPECT_THAT(part.out, HasSubstr("Order sent: SELL 50 AAPL market day closing on 1058813"));
}

// Stop and stop-limit orders go out with their prices (a stop is the type DXtrade takes a stop
// price with), and a client order id the server could not carry as typed never gets that far.
TEST_F(TradingCommands, StopOrdersCarryTheirPricesAndAnIdThatCannotTravelIsRefused) {
    start(k_list_accepted);
    const auto stop =
        cli({"order", "sell", "AAPL", "2", "--stop", "99.5", "--tif", "gtc", "--yes"});
    EXPECT_EQ(stop.status, 0) << stop.err;
    const auto stop_limit =
        cli({"order", "buy", "AAPL", "1", "--stop", "100.5", "--limit", "100.6", "--yes"});
    EXPECT_EQ(stop_limit.status, 0) << stop_limit.err;
    const auto bad_id =
        cli({"order", "buy", "AAPL", "1", "--limit", "100", "--client-order-id", "my id", "--yes"});
    EXPECT_EQ(bad_id.status, 2) << bad_id.err;
    EXPECT_THAT(bad_id.err, HasSubstr("the client order id may hold only visible ASCII"));

    const auto sent = orders();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(member(sent[0].body, "orderType"), R"("STOP_MARKET")");
    EXPECT_EQ(member(sent[0].body, "stopPrice"), "99.5");
    EXPECT_EQ(member(sent[0].body, "limitPrice"), "");
    EXPECT_EQ(member(sent[0].body, "quantity"), "-2");
    EXPECT_EQ(member(sent[0].body, "timeInForce"), R"("GTC")");
    EXPECT_EQ(member(sent[1].body, "orderType"), R"("STOP_LIMIT")");
    EXPECT_EQ(member(sent[1].body, "stopPrice"), "100.5");
    EXPECT_EQ(member(sent[1].body, "limitPrice"), "100.6");
    EXPECT_EQ(member(sent[1].body, "timeInForce"), R"("DAY")");
}

// The server refuses the order: its reason is the result, and the order is not sent again.
TEST_F(TradingCommands, TheServersRejectionIsTheResultAndNothingIsSentAgain) {
    start(R"("order_entry": {"order": {"status": 400, "json": {"errorCode": "BP",
             "message": "Insufficient buying power"}}})");
    const auto result = cli({"--json", "order", "buy", "AAPL", "3", "--limit", "100.05", "--yes"});
    EXPECT_EQ(result.status, 6) << result.err;
    EXPECT_EQ(json_schema_problems("trade-result", result.out), "");
    EXPECT_THAT(result.out, HasSubstr(R"("result":"rejected")"));
    EXPECT_THAT(result.out, HasSubstr("Insufficient buying power"));
    EXPECT_EQ(orders().size(), 1u);
}

// The question in a real terminal: only y or yes sends.
TEST_F(TradingCommands, AConfirmationInATerminalSendsOnlyOnYes) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
    if (windows_cli()) GTEST_SKIP() << "the question is asked the same way; tmux drives Linux";
    start();
    for (const auto& [answer, sends] :
         {std::pair{"n", false}, std::pair{"", false}, std::pair{"yes", true}}) {
        SCOPED_TRACE(answer);
        // The program moves the credentials out of the file; each run starts from a fresh one.
        ConfigOptions options;
        options.base_url = sim_->base_url();
        options.password = "demo-password-2024";
        config_ = write_config(*dir_, options, fmt::format("confirm-{}.toml", answer));
        const std::size_t before = orders().size();
        Tmux tmux(*dir_);
        start_view(tmux, *dir_, config_, "order buy AAPL 3 --limit 100.05");
        EXPECT_THAT(tmux.wait_for("[y/N]"),
                    HasSubstr("Send BUY 3 AAPL limit 100.05 day on 1058813 (PAPER)? [y/N]"));
        if (*answer != '\0') tmux.type(answer);
        tmux.press("Enter");
        const std::string screen = tmux.wait_for(sends ? "view exited 0" : "view exited 1");
        EXPECT_THAT(screen, HasSubstr(sends ? "Order sent: BUY 3 AAPL"
                                            : "Refused: not confirmed; nothing was sent"));
        EXPECT_EQ(orders().size(), before + (sends ? 1 : 0));
    }
}

// The position moves while the question waits: the close shown is not the close that would go
// out, so nothing is sent; the account switching under an order's question is refused the same
// way.
TEST_F(TradingCommands, AChangeWhileTheQuestionWaitsSendsNothing) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
    if (windows_cli()) GTEST_SKIP() << "the question is asked the same way; tmux drives Linux";
    struct Case {
        const char* args;
        const char* question;
        const char* push;
        const char* refusal;
    };
    const Case cases[] = {
        {"close AAPL --quantity 50", "Send SELL 50 AAPL market day closing on 1058813 (PAPER)?",
         R"({"type": "POSITIONS", "accountId": "1058813", "body": [{"uid": "pos-88101",
         "accountId": "1058813", "positionKey": {"instrumentId": 3401, "positionCode": "AAPL"},
         "quantity": 40, "cost": 7550.0, "costBasis": 188.75}]})",
         "the position in AAPL changed from 150 to 40"},
        {"order buy AAPL 3 --limit 100.05", "Send BUY 3 AAPL limit 100.05 day on 1058813 (PAPER)?",
         R"({"type": "ACCOUNT_SWITCHED", "body": {"accountId": "1058814"}})",
         "the account changed from 1058813 to 1058814"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        start();
        Tmux tmux(*dir_);
        start_view(tmux, *dir_, config_, c.args);
        ASSERT_THAT(tmux.wait_for("[y/N]"), HasSubstr(c.question));
        const auto pushed = run_process({"/usr/bin/env", "curl", "-s", "-f", "-X", "POST", "-H",
                                         "Content-Type: application/json", "--data-binary", c.push,
                                         sim_->base_url() + "/sim/push"});
        ASSERT_EQ(pushed.status, 0) << pushed.err;
        // The program shows nothing while it waits for the answer, so its reading of the push
        // cannot be watched; a local push is read within microseconds, the answer comes a
        // second later.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        tmux.type("y");
        tmux.press("Enter");
        EXPECT_THAT(tmux.wait_for("view exited 1"), HasSubstr(c.refusal));
        EXPECT_THAT(orders(), IsEmpty());
        EXPECT_THAT(requests_to(sim_->records(), "/api/positions/close"), IsEmpty());
    }
}

}  // namespace
}  // namespace tessaline::e2e::support
