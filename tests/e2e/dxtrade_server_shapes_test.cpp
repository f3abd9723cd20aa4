// What servers other than ours may send, through the real tessaline-cli against tessaline-sim:
// account data that cannot be read (the views say they may be incomplete), rejection reasons as
// objects and replayed old rejections, text of every UTF-8 length in one frame, and 429 answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/support/fixtures.h"

namespace tessaline::e2e::support {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const char* const k_password = "demo-password-2024";

std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// One simulator with the demo scenario (plus overrides); each run a configuration of its own.
struct SimSetup {
    explicit SimSetup(const std::string& base, const std::string& overrides)
        : sim(write_scenario(dir, base, overrides), dir) {}

    ProcessResult run(const std::vector<std::string>& args) {
        const auto config = write_config(dir, {.base_url = sim.base_url(), .password = k_password},
                                         "config-" + std::to_string(++runs) + ".toml");
        return run_cli(config, args);
    }

    TempDir dir;
    SimServer sim;
    int runs = 0;
};

// After the snapshot: a second POSITIONS message whose quantity is a string (the first one was
// read), and a MESSAGE with a rejection whose reason is an object, one replayed from the
// past, and one whose reason cannot be read.
const char* const k_odd_messages = R"({"extra_messages": [
    {"type": "POSITIONS", "accountId": "1058813",
     "body": [{"symbol": "AAPL", "quantity": "150"}]},
    {"type": "MESSAGE", "body": [
      {"messageCategory": "TRADE_LOG", "historyMessage": true,
       "parametersTO": {"orderStatus": "REJECTED", "symbol": "OLD", "rejectReason": "stale"}},
      {"messageCategory": "TRADE_LOG",
       "parametersTO": {"orderStatus": "REJECTED", "symbol": "AAPL", "orderKey": "K-1",
         "rejectReason": {"key": "order.rejected.funds", "parameters": ["1000", "USD"],
                          "errorCode": 12}}},
      {"messageCategory": "TRADE_LOG",
       "parametersTO": {"orderStatus": "REJECTED", "symbol": "TSLA", "rejectReason": [1]}}]}
  ]})";

const std::string k_positions_warning =
    "[warn] 1 POSITIONS message could not be read (position quantity: expected a number); the "
    "positions shown may be incomplete";

const std::string k_paper_positions = join_lines({
    "Symbol          Qty         Cost   Cost Basis",
    "----------------------------------------------",
    "AAPL          150.0     28312.50       188.75",
    "MSFT           40.0     16820.00       420.50",
    "SPY-SHORT     -25.0    -13250.75       530.03",
});

TEST(UnreadableAccountData, CommandsThatShowItSayItMayBeIncomplete) {
    SimSetup setup("demo.json", k_odd_messages);
    struct Case {
        std::vector<std::string> args;
        bool warns;
    };
    const Case cases[] = {
        {{"positions"}, true},
        {{"status"}, true},
        {{"orders"}, false},
        {{"accounts"}, false},
    };
    for (const Case& c : cases) {
        const ProcessResult run = setup.run(c.args);
        EXPECT_EQ(run.status, 0) << c.args[0] << run.err;
        EXPECT_EQ(count_line(run.err, k_positions_warning), c.warns ? 1u : 0u)
            << c.args[0] << run.err;
        // The value that could not be read is never shown.
        EXPECT_THAT(run.err, Not(HasSubstr("\"150\""))) << c.args[0];
    }
    // What could be read is shown exactly as it would be.
    EXPECT_EQ(setup.run({"positions"}).out, k_paper_positions);

    const ProcessResult json = setup.run({"positions", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(count_line(json.err, R"({"warning":"1 POSITIONS message could not be read (position )"
                                   R"(quantity: expected a number); the positions shown may be )"
                                   R"(incomplete","type":"POSITIONS","count":1,)"
                                   R"("error":"position quantity: expected a number"})"),
              1u)
        << json.err;
    EXPECT_THAT(json.err, Not(HasSubstr("[warn]")));
    for (const std::string& line : lines(json.err))
        if (line.starts_with("{\"warning\"")) EXPECT_EQ(json_schema_problems("warning", line), "");
}

TEST(UnreadableAccountData, DoctorSnapshotCountsMessagesByType) {
    SimSetup setup("demo.json", k_odd_messages);
    const ProcessResult run = setup.run({"doctor", "--snapshot"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("WARN snapshot: "));
    const auto rows = lines(run.out);
    const auto row = [&](const std::string& type) {
        for (const std::string& line : rows)
            if (line.starts_with("     " + type + " ")) return line;
        return std::string();
    };
    EXPECT_EQ(row("POSITIONS"),
              "     POSITIONS                        arrived     2  read     1  failed     1  "
              "first: position quantity: expected a number");
    EXPECT_EQ(row("MESSAGE"),
              "     MESSAGE                          arrived     1  read     0  failed     1  "
              "first: message parametersTO.rejectReason: expected a string or an object with a "
              "key");
    EXPECT_EQ(row("ACCOUNTS"),
              "     ACCOUNTS                         arrived     1  read     1  failed     0");
    // No account id reaches the report.
    EXPECT_THAT(run.out, Not(HasSubstr("1058813")));

    const ProcessResult json = setup.run({"doctor", "--snapshot", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_THAT(json.out, HasSubstr(R"("type": "POSITIONS")"));
    EXPECT_THAT(json.out, HasSubstr(R"("first_error": "position quantity: expected a number")"));
    EXPECT_EQ(json_schema_problems("doctor", json.out), "") << json.out;

    // Without --snapshot the doctor still does not log in.
    const std::size_t logins = requests_to(setup.sim.records(), "/api/auth/login").size();
    EXPECT_EQ(setup.run({"doctor"}).status, 0);
    EXPECT_EQ(requests_to(setup.sim.records(), "/api/auth/login").size(), logins);
}

TEST(Rejections, ObjectReasonsAreKeptAndReplayedOnesAreNotNews) {
    SimSetup setup("demo.json", k_odd_messages);
    const ProcessResult run = setup.run({"orders"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(count_line(run.err,
                         "[ws] ORDER REJECTED: symbol=AAPL reason=order.rejected.funds "
                         "(1000, USD)"),
              1u)
        << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("symbol=OLD")));
    EXPECT_THAT(run.err, Not(HasSubstr("symbol=TSLA")));
}

// Length prefixes count UTF-16 code units: 2-, 3- and 4-byte characters (the last one two
// units) in several messages glued into one frame. A miscount would cut every message after
// the first one wrongly, and the status would lose its account, metrics and lists.
TEST(MultiByteText, EveryMessageOfAGluedFrameIsRead) {
    SimSetup setup("demo.json", R"({
      "push": {"framing": "glued"},
      "instruments": [{"id": 3401, "symbol": "AAPL", "description": "Caf\u00e9 \u20ac \ud83d\ude00"},
                      {"id": 3402, "symbol": "MSFT", "description": "\ud83d\udcc8\ud83d\udcc9 \u00fc"}],
      "accounts": [
        {"id": "1058813", "accountCode": "PAPER-\u00e9\u20ac\ud83d\ude00", "paperMoney": true,
         "tradeAssetTypes": ["STOCK"], "currency": "USD"},
        {"id": "1058814", "accountCode": "LIVE-\u00df\u2603\ud83c\udf0d", "paperMoney": false,
         "tradeAssetTypes": ["STOCK"], "currency": "USD"}]})");

    const ProcessResult status = setup.run({"status"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.out, join_lines({
                              "=== Account Status ===",
                              "Account:  1058813 (PAPER-\u00e9\u20ac\U0001F600)",
                              "Type:     Paper",
                              "Currency: USD",
                              "",
                              "--- Metrics ---",
                              "Equity:             104235.87",
                              "Cash Balance:        98750.12",
                              "Available Funds:    187420.50",
                              "Open P&L:             1485.75",
                              "Initial Margin:      12500.00",
                              "",
                              "Positions: 3",
                              "Orders:    3",
                          }));
    const ProcessResult accounts = setup.run({"accounts"});
    EXPECT_EQ(accounts.out, join_lines({
                                "=== Accounts ===",
                                "  1058813 (PAPER-\u00e9\u20ac\U0001F600) - Paper STOCK *",
                                "  1058814 (LIVE-\u00df\u2603\U0001F30D) - Live STOCK",
                            }));
    EXPECT_THAT(status.err, Not(HasSubstr("[warn]")));
}

// A read the server refuses for its rate is asked again after Retry-After, within a budget; a
// request that changes something never is.
TEST(RateLimit, ReadsAreAskedAgainWithinTheBudget) {
    struct Case {
        const char* name;
        const char* limit;  // the http.rate_limited entry for the symbol search
        std::size_t requests;
        std::size_t retry_lines;
        bool found;
    };
    const Case cases[] = {
        {"two refusals, no header (1 s each)", R"({"count": 2})", 3, 2, true},
        {"three refusals, Retry-After 0", R"({"count": 3, "retry_after": "0"})", 4, 3, true},
        {"four refusals: the fourth answer stands", R"({"count": 4, "retry_after": "0"})", 4, 3,
         false},
        {"a wait past the budget is not waited for", R"({"count": 1, "retry_after": "11"})", 1, 0,
         false},
        {"an HTTP date long past means at once",
         R"({"count": 1, "retry_after": "Sun, 06 Nov 1994 08:49:37 GMT"})", 2, 1, true},
    };
    for (const Case& c : cases) {
        SimSetup setup("trading.json",
                       std::string(R"({"http": {"rate_limited": {"/api/suggest/multiasset": )") +
                           c.limit + "}}}");
        const ProcessResult run = setup.run({"lookup", "aapl"});
        EXPECT_EQ(run.status, 0) << c.name << run.err;
        EXPECT_EQ(requests_to(setup.sim.records(), "/api/suggest/multiasset").size(), c.requests)
            << c.name;
        std::size_t retries = 0;
        for (const std::string& line : lines(run.err))
            if (line.starts_with("HTTP 429 Too Many Requests from ")) ++retries;
        EXPECT_EQ(retries, c.retry_lines) << c.name << run.err;
        if (c.found) {
            EXPECT_THAT(run.out, HasSubstr("=== AAPL ===")) << c.name << run.err;
        } else {
            EXPECT_THAT(run.err, HasSubstr("Symbol search failed for 'AAPL': HTTP error: HTTP 429"))
                << c.name << run.err;
        }
    }
}

// The connect's own switch is refused first (it only reports that), then the command's.
TEST(RateLimit, AnAccountSwitchIsNeverAskedAgain) {
    SimSetup setup("trading.json", R"({"http": {"rate_limited": {"/api/accounts/switch":
                                        {"count": 2, "retry_after": "0"}}}})");
    const ProcessResult run = setup.run({"order-history", "--account", "1058813"});
    EXPECT_NE(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("429"));
    EXPECT_THAT(run.err, Not(HasSubstr("HTTP 429 Too Many Requests from ")));
    EXPECT_EQ(requests_to(setup.sim.records(), "/api/accounts/switch").size(), 2u);
    EXPECT_THAT(run.err, HasSubstr("Failed to switch to account 1058813: HTTP error: HTTP 429"));
    EXPECT_TRUE(requests_to(setup.sim.records(), "/api/orders/historyToOrders").empty());
}

}  // namespace
}  // namespace tessaline::e2e::support
