// The commands against IBKR: the real tessaline-cli binary and tessaline-tws-sim on 127.0.0.1.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "core/ibkr/messages.h"
#include "tests/e2e/support/fixtures.h"
#include "tests/e2e/support/process.h"
#include "tests/e2e/support/tws_sim.h"

namespace tessaline::e2e {
namespace {

namespace fs = std::filesystem;
using support::ProcessResult;
using support::TempDir;
using support::TwsSim;
using ::testing::HasSubstr;

// Builds the TOML text for an IBKR run and writes it into dir under name, returning its path; a
// second call with the same name overwrites the file, so tests that need several configurations at
// once give each its own name. When client_id is empty the key is left out and the CLI chooses the
// id itself; the refusal tests show this default as client_id=2001.
fs::path ibkr_config(const TempDir& dir, const std::string& address,
                     std::optional<int> client_id = std::nullopt, bool allow_live = false,
                     const std::string& name = "config.toml") {
    // base_url is filled in but not used on the IBKR path; the connection goes to gateway_address.
    std::string text = fmt::format(
        "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"https://unused.example\"\n"
        "gateway_address = \"{}\"\n",
        address);
    if (client_id) text += fmt::format("client_id = {}\n", *client_id);
    // allow_live is always written, so every configuration built here refuses live accounts unless
    // the caller passes true.
    text += fmt::format("\n[account]\nallow_live = {}\n", allow_live ? "true" : "false");
    return dir.write(name, text);
}

// Members are initialised in declaration order, and that order is needed: sim writes into dir, and
// config reads sim.address(). Moving config above sim would read the address of a simulator that
// has not been built yet.
struct Ibkr : ::testing::Test {
    TempDir dir;
    TwsSim sim{"tws-default.json", dir};
    fs::path config = ibkr_config(dir, sim.address(), 2001);

    // Every call starts a new CLI process with the same configuration, so all runs from this
    // fixture connect as client id 2001.
    ProcessResult run(const std::vector<std::string>& args) {
        return support::run_cli(config, args);
    }
};

TEST_F(Ibkr, SnapshotViews) {
    struct Case {
        std::string command;
        std::string out;
    } cases[] = {
        {"status",
         "=== Account Status ===\n"
         "Account:  DU1234567 (DU1234567)\n"
         "Type:     Paper\n"
         "Currency: USD\n"
         "\n"
         "--- Metrics ---\n"
         "Equity:              99000.00\n"
         "Cash Balance:        25000.00\n"
         "Available Funds:     75000.00\n"
         "Open P&L:              162.50\n"
         "Initial Margin:      24000.00\n"
         "\n"
         "Positions: 2\n"
         "Orders:    2\n"},
        {"positions",
         "Symbol          Qty         Cost   Cost Basis\n"
         "----------------------------------------------\n"
         "AAPL          100.0     15025.00       150.25\n"
         "TSLA          -50.0      9838.50       196.77\n"},
        {"orders",
         "Symbol       Side     Type      Qty      Price     Status\n"
         "---------------------------------------------------------\n"
         "AAPL          BUY    LIMIT      0.0       0.00    WORKING\n"
         "TSLA         SELL   MARKET      0.0       0.00    PENDING\n"},
        {"accounts",
         "=== Accounts ===\n"
         "  DU1234567 (DU1234567) - Paper  *\n"
         "  DU7654321 (DU7654321) - Paper \n"},
    };
    // Each command is its own process with its own connection, so each stderr must show the
    // connect and connected lines exactly once.
    for (const auto& c : cases) {
        const ProcessResult r = run({c.command});
        EXPECT_EQ(r.status, 0) << c.command << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.command;
        // Requiring a count of exactly 1 also catches a silent reconnect or retry inside one run.
        EXPECT_EQ(
            support::count_line(
                r.err, fmt::format("[ibkr] connecting to {} with client_id=2001", sim.address())),
            1u)
            << r.err;
        EXPECT_EQ(support::count_line(r.err, "[ibkr] connected successfully (server_version=178)"),
                  1u);
    }
}

// A POSITION_DATA that does not decode answers no single request and is dropped: the views
// that show positions say they may be incomplete, and doctor --snapshot counts it.
TEST(IbkrUnreadable, APositionThatCannotBeReadIsReported) {
    TempDir dir;
    // The whole default scenario is read as text so that one key can be spliced into it before the
    // simulator loads it.
    std::ifstream in(support::scenario_path("tws-default.json"));
    std::string scenario{std::istreambuf_iterator<char>(in), {}};
    // The insert below at index 1 places the new key first inside the top-level object, and its
    // trailing comma separates it from the scenario's existing members. Both only hold if the text
    // starts with '{'.
    ASSERT_EQ(scenario.front(), '{');
    // Before the positions: one whose average cost is not a number.
    scenario.insert(1, R"("inject_on_request": {"61": )"
                       R"(["61|3|DU1234567|1234|GME|STK||0|||SMART|USD|GME|GME|10|cheap|"]},)");
    TwsSim sim{dir.write("scenario.json", scenario).string(), dir};
    const std::string warning =
        "[warn] 1 POSITION_DATA message could not be read (malformed message 61: field 15 "
        "(avgCost): not a number); the positions shown may be incomplete";
    struct Case {
        std::string command;
        bool warns;
    } cases[] = {{"positions", true}, {"status", true}, {"orders", false}};
    for (const Case& c : cases) {
        // The configuration is written again on each pass under the default name; the content is
        // the same every time.
        const ProcessResult r =
            support::run_cli(ibkr_config(dir, sim.address(), 2001), {c.command});
        EXPECT_EQ(r.status, 0) << c.command << r.err;
        EXPECT_EQ(support::count_line(r.err, warning), c.warns ? 1u : 0u) << c.command << r.err;
        // The warning names the field and the reason, but the raw value from the message must not
        // appear anywhere on stderr.
        EXPECT_EQ(r.err.find("cheap"), std::string::npos) << r.err;
    }
    const ProcessResult doctor =
        support::run_cli(ibkr_config(dir, sim.address(), 2001), {"doctor", "--snapshot"});
    EXPECT_EQ(doctor.status, 0) << doctor.out << doctor.err;
    EXPECT_NE(doctor.out.find("WARN snapshot: "), std::string::npos) << doctor.out;
    // The columns are compared with their exact padding, so a change to the width of the doctor
    // table breaks this match.
    EXPECT_NE(doctor.out.find("     POSITION_DATA                    arrived     5  read     4  "
                              "failed     1  first: malformed message 61: field 15 (avgCost): "
                              "not a number"),
              std::string::npos)
        << doctor.out;
}

// `close` on TWS: one market order for the whole position, under the client id the command
// names; once TWS has filled it, a second close finds no position and sends nothing.
TEST_F(Ibkr, CloseSellsTheWholePositionOnceAndNothingAfterItFilled) {
    const ProcessResult closed = run({"close", "AAPL", "--yes"});
    ASSERT_EQ(closed.status, 0) << closed.err;
    // Every PLACE_ORDER message the simulator received, each one split into its fields. A single
    // entry shows that close sent one order and did not retry.
    const auto placed = sim.received_fields(tws::out::k_place_order);
    ASSERT_EQ(placed.size(), 1u);
    const auto& order = placed[0];
    // Fixing the field count ties the indexes below to one message layout; with a different count,
    // order[3] and the others could point at other fields.
    ASSERT_EQ(order.size(), 114u);
    // Joining five fields into one string gives a single readable failure. Field 3 must be the
    // symbol, 16 the side, 17 the quantity (the full 100 shares held), 18 the order type and 21
    // the time in force.
    EXPECT_EQ(order[3] + " " + order[16] + " " + order[17] + " " + order[18] + " " + order[21],
              "AAPL SELL 100 MKT DAY");
    EXPECT_EQ(order[23], "DU1234567");
    // The openClose field must be sent empty.
    EXPECT_EQ(order[24], "") << "openClose";
    // The client order id printed on stderr and the order id in the success line must be the ones
    // the simulator actually received.
    EXPECT_THAT(closed.err, HasSubstr("(client order id " + order[26] + ")"));
    EXPECT_THAT(closed.out, HasSubstr("Order " + order[1] + " submitted"));

    // The simulator fills the order by its id and answers "filled"; after this it holds no AAPL
    // position.
    ASSERT_TRUE(sim.command("fill " + order[1], "filled"));
    const ProcessResult again = run({"close", "AAPL", "--yes"});
    EXPECT_EQ(again.status, 1) << again.err;
    EXPECT_THAT(again.err, HasSubstr("no position in AAPL"));
    // The count is still 1, so the failed second close sent no order to the gateway.
    EXPECT_EQ(sim.received_fields(tws::out::k_place_order).size(), 1u);
}

TEST_F(Ibkr, LookupAndLocate) {
    // The lowercase query comes back as the AAPL entry. ZZZZ gets no block on stdout, only a line
    // on stderr, and the run still exits 0.
    const ProcessResult lookup = run({"lookup", "aapl", "ZZZZ", "TSLA"});
    EXPECT_EQ(lookup.status, 0) << lookup.err;
    EXPECT_EQ(lookup.out,
              "=== AAPL ===\n"
              "Description: APPLE INC\n"
              "Type:        Stock\n"
              "Exchange:    NASDAQ\n"
              "Borrow:      --\n"
              "Price Incr:  0.01\n"
              "\n"
              "\n"
              "=== TSLA ===\n"
              "Description: TESLA INC\n"
              "Type:        Stock\n"
              "Exchange:    NASDAQ\n"
              "Borrow:      --\n"
              "Price Incr:  0.01\n");
    EXPECT_EQ(support::count_line(lookup.err, "No results for 'ZZZZ'"), 1u) << lookup.err;

    // Short locates are not supported on IBKR, so the request exits 1 with the broker's error
    // text.
    const ProcessResult locate = run({"locate", "request", "AAPL", "100", "-d", "TESTLOC"});
    EXPECT_EQ(locate.status, 1);
    EXPECT_EQ(
        support::count_line(locate.err, "Request failed: HTTP error: Short locate not supported"),
        1u)
        << locate.err;
}

TEST_F(Ibkr, OrderHistoryWaitsItsWindowAndHoldsTheClientId) {
    // order-history holds its connection for its whole 15 s window.
    auto history = std::async(std::launch::async, [&] { return run({"order-history"}); });
    // Polls every 50 ms for up to 60 s until the simulator has seen the first client id, so the
    // status run below starts only while 2001 is in use.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sim.client_ids().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(sim.client_ids(), std::vector<std::string>{"2001"});
    // Meanwhile a second process with the same client id is refused by the gateway ...
    const ProcessResult same = run({"status"});
    EXPECT_EQ(same.status, 1);
    // The text between this prefix and the hint below depends on how the refusal showed up, so the
    // line is matched only by its start and its end.
    const std::string refused_prefix = fmt::format(
        "Connection failed: config error: Failed to connect to TWS/Gateway at {} "
        "(client_id=2001): ",
        sim.address());
    const std::string hint =
        " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
        "failed). Check that TWS is running and API connections are enabled.";
    bool found = false;
    for (const auto& line : support::lines(same.err)) {
        // rfind(prefix, 0) == 0 is a starts-with check. The size test keeps compare from starting
        // before the beginning of a line that is shorter than the hint.
        if (line.rfind(refused_prefix, 0) == 0 && line.size() > hint.size() &&
            line.compare(line.size() - hint.size(), hint.size(), hint) == 0) {
            found = true;
        }
    }
    EXPECT_TRUE(found) << same.err;
    // ... and one with the next client id is not.
    const fs::path next = ibkr_config(dir, sim.address(), 2002, false, "next.toml");
    const ProcessResult other = support::run_cli(next, {"accounts"});
    EXPECT_EQ(other.status, 0) << other.err;

    // Blocks until order-history has used up its whole window and exited.
    const ProcessResult done = history.get();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_NE((done.out + done.err).find("No orders found for the specified date range."),
              std::string::npos)
        << done.out << done.err;
    // The simulator also records the refused connect, which is why 2001 appears twice, followed by
    // 2002 from accounts.
    EXPECT_EQ(sim.client_ids(), (std::vector<std::string>{"2001", "2001", "2002"}));
}

// The last stderr line of a --json failure, checked against the error schema; its status,
// kind and exit_code.
void expect_json_failure(const ProcessResult& run, int status, const std::string& kind) {
    EXPECT_EQ(run.status, status) << run.err;
    // A --json failure writes nothing on stdout; the whole report goes to stderr.
    EXPECT_EQ(run.out, "");
    const auto err_lines = support::lines(run.err);
    ASSERT_FALSE(err_lines.empty());
    EXPECT_EQ(support::json_schema_problems("error", err_lines.back()), "");
    // The kind is matched as an exact key and value pair, with no spaces, which is the compact
    // form of the error line.
    EXPECT_NE(err_lines.back().find(fmt::format(R"("kind":"{}")", kind)), std::string::npos)
        << run.err;
    // In fmt, "}}" prints one "}", so for status 6 the search text is "exit_code":6}. This
    // requires exit_code to be the last member of the error object.
    EXPECT_NE(err_lines.back().find(fmt::format(R"("exit_code":{}}})", status)), std::string::npos)
        << run.err;
}

TEST_F(Ibkr, JsonDocumentsAndAClientIdRefusal) {
    struct Case {
        std::vector<std::string> args;
        std::string schema;
        std::string fragment;
    } cases[] = {
        {{"status", "--json"}, "status", R"("id": "DU1234567")"},
        {{"positions", "--json"}, "positions", R"("symbol": "TSLA")"},
        {{"orders", "--json"}, "orders", R"("status": "PENDING")"},
        {{"accounts", "--json"}, "accounts", R"("id": "DU7654321")"},
        {{"lookup", "aapl", "ZZZZ", "--json"}, "lookup", R"("description": "APPLE INC")"},
    };
    // The same fixture run helper is used, so each document comes from a separate process under
    // client id 2001.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(support::json_schema_problems(c.schema, r.out), "") << r.out;
        EXPECT_NE(r.out.find(c.fragment), std::string::npos) << r.out;
    }

    // An empty history is the empty array; while it holds client id 2001 the gateway refuses a
    // second process with the same id: a refusal by the server.
    const std::size_t connects = sim.client_ids().size();
    // order-history with --json runs in the background to hold client id 2001 while the status run
    // below tries the same id.
    auto history = std::async(std::launch::async, [&] { return run({"order-history", "--json"}); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The earlier cases have already connected, so this loop waits for the count to grow beyond
    // its earlier value rather than to become non-empty.
    while (sim.client_ids().size() == connects && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // With --json the server's refusal exits 6 with kind ConfigError, while the same refusal in
    // text mode exits 1, as the order-history test shows.
    expect_json_failure(run({"status", "--json"}), 6, "ConfigError");
    const ProcessResult done = history.get();
    EXPECT_EQ(done.status, 0) << done.err;
    // No orders in the window gives an empty JSON array and a newline.
    EXPECT_EQ(done.out, "[]\n");
}

TEST(IbkrFailures, JsonConnectionRefusedAndLiveAccountGuard) {
    TempDir dir;
    std::string dead;
    {
        // The scratch directory and the simulator are destroyed at the end of this block, which
        // leaves an address where nothing is listening.
        TempDir scratch;
        TwsSim gone("tws-default.json", scratch);
        dead = gone.address();
    }
    // With --json a refused connection exits 5 as ConfigError; in text mode the same case exits 1.
    expect_json_failure(support::run_cli(ibkr_config(dir, dead), {"--json", "status"}), 5,
                        "ConfigError");
    // A scenario whose account is not a paper account. With allow_live false, the run exits 7 with
    // kind LiveAccountGuard.
    TwsSim live("tws-live.json", dir);
    expect_json_failure(support::run_cli(ibkr_config(dir, live.address(), 7, false, "live.toml"),
                                         {"--json", "status"}),
                        7, "LiveAccountGuard");
}

TEST(IbkrFailures, ConnectionRefusedAndLiveAccountGuard) {
    TempDir dir;
    // A port nobody listens on: start a simulator, note its port, stop it.
    std::string dead;
    {
        TempDir scratch;
        TwsSim gone("tws-default.json", scratch);
        dead = gone.address();
    }
    const ProcessResult refused = support::run_cli(ibkr_config(dir, dead), {"status"});
    // The system's own text and code: Winsock's WSAECONNREFUSED as wine words it, or errno.
    const std::string reason = support::windows_cli() ? "Connection refused. (os error 10061)"
                                                      : "Connection refused (os error 111)";
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(support::count_line(
                  refused.err,
                  fmt::format("Connection failed: config error: Failed to connect to TWS/Gateway "
                              "at {} (client_id=2001): IO error: {} \u2014 is TWS/Gateway "
                              "running and accepting API connections?",
                              dead, reason)),
              1u)
        << refused.err;

    // The live simulator uses dir, which stays alive until the end of the test, unlike the scratch
    // directory above.
    TwsSim live("tws-live.json", dir);
    const ProcessResult guarded =
        support::run_cli(ibkr_config(dir, live.address(), 7, false, "live.toml"), {"status"});
    EXPECT_EQ(guarded.status, 1);
    EXPECT_EQ(support::count_line(guarded.err,
                                  "Connection failed: live account guard: account U1234567 is "
                                  "not a paper account (paperMoney=Some(false)). Set allow_live = "
                                  "true to trade on live accounts."),
              1u)
        << guarded.err;
    // The same live account is allowed once allow_live is true, and it is listed with a Live
    // label.
    const ProcessResult allowed =
        support::run_cli(ibkr_config(dir, live.address(), 8, true, "allowed.toml"), {"accounts"});
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    EXPECT_EQ(allowed.out, "=== Accounts ===\n  U1234567 (U1234567) - Live  *\n");
}

// Without allow_live, order-history switches only to a paper account the gateway manages.
TEST(IbkrFailures, SwitchOnlyToAPaperAccountOfTheGateway) {
    TempDir dir;
    // Two managed accounts: a paper one with a DU prefix and a live one with a U prefix. A summary
    // is given only for the paper account.
    const fs::path scenario = dir.write("tws-mixed.json", R"({
        "server_version": 178, "accounts": ["DU1234567", "U7654321"], "next_order_id": 1,
        "summary": [{"account": "DU1234567", "tag": "NetLiquidation", "value": "1000.00",
                     "currency": "USD"}]})");
    TwsSim sim(scenario.string(), dir);
    const struct {
        std::string account;
        std::string flag;
    } cases[] = {{"U7654321", "Some(false)"}, {"DU0000000", "None"}};
    // Pre-increment gives the cases client ids 41 and 42, and each writes its own configuration
    // file named after the account.
    int client_id = 40;
    for (const auto& c : cases) {
        const ProcessResult run = support::run_cli(
            ibkr_config(dir, sim.address(), ++client_id, false, c.account + ".toml"),
            {"order-history", "-a", c.account});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(support::count_line(
                      run.err, fmt::format("Failed to switch to account {}: live account guard: "
                                           "account {} is not a paper account (paperMoney={}). "
                                           "Set allow_live = true to trade on live accounts.",
                                           c.account, c.account, c.flag)),
                  1u)
            << run.err;
        // The simulator's recorded traffic never mentions the refused account, so the guard
        // stopped the switch before any request for that account was sent.
        EXPECT_EQ(sim.recorded().find(c.account), std::string::npos);
    }
}

// A TWS that takes the connection and then fails the handshake without closing it: each connect
// ends within its time-out (10 s) with the connect's failure line and status 1.
TEST(IbkrFailures, HandshakeFaultsEndTheConnect) {
    struct Case {
        std::string fault;
        std::string error;
    } cases[] = {
        {"no_version", "IO error: handshake failed: timed out waiting for data"},
        {"no_start_api_answer",
         "IO error: handshake failed waiting for the next valid id: timed out waiting for data"},
        {"oversized_frame", "IO error: handshake failed: frame length 16777217 exceeds the limit"},
    };
    for (const auto& c : cases) {
        // Each fault gets a fresh directory and simulator, so one stalled handshake cannot affect
        // the next case.
        TempDir dir;
        const fs::path scenario = dir.write(
            "tws-fault.json",
            fmt::format(R"({{"accounts": ["DU1234567"], "handshake_fault": "{}"}})", c.fault));
        // The simulator accepts the TCP connection but fails the handshake in the way named by
        // handshake_fault, without closing the socket.
        TwsSim sim(scenario.string(), dir);
        const auto started = std::chrono::steady_clock::now();
        const ProcessResult r = support::run_cli(ibkr_config(dir, sim.address()), {"status"});
        const auto took = std::chrono::steady_clock::now() - started;
        // timed_out is set when run_cli's own limit stops the process. The CLI must end the
        // connect by itself instead.
        EXPECT_FALSE(r.timed_out) << c.fault;
        // The bound of 60 s is far above the 10 s connect time-out, so only a hang fails here, not
        // a slow machine.
        EXPECT_LT(took, std::chrono::seconds(60)) << c.fault;
        EXPECT_EQ(r.status, 1) << c.fault;
        EXPECT_EQ(support::count_line(
                      r.err, fmt::format("Connection failed: config error: Failed to connect to "
                                         "TWS/Gateway at {} (client_id=2001): {}",
                                         sim.address(), c.error)),
                  1u)
            << c.fault << "\n"
            << r.err;
        EXPECT_EQ(r.out, "") << c.fault;
    }
}

}  // namespace
}  // namespace tessaline::e2e
