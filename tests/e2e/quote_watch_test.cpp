// quote and watch through the real tessaline-cli against both simulators: the quote lines of a
// quoted, a delayed, an unquoted and an unknown symbol; a watch stream that lives through a
// dropped connection, shows what the simulator changed and ends on SIGTERM or --for with status
// 0; JSON output checked against docs/json; the live-account guard ending both commands.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/support/fixtures.h"
#include "tests/e2e/support/tmux.h"
#include "tests/e2e/support/tws_sim.h"

namespace tessaline::e2e::support {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr auto k_wait = std::chrono::seconds(90);
const char* const k_password = "demo-password-2024";

// One back end: its simulator, a fresh configuration file per run (a run moves the credentials
// out of its file), and the faults and changes the simulator makes on command.
struct Peer {
    std::string name;
    std::function<fs::path()> config;
    std::function<void()> drop;
    // Changes the orders; `changed_order` is a piece of the --json line the change brings.
    std::function<void()> change_order;
    std::string changed_order;
    std::shared_ptr<void> sim;
};

void post(const std::string& url, const std::string& body = "") {
    std::vector<std::string> args = {"/usr/bin/env", "curl", "-s", "-f", "-X", "POST"};
    if (!body.empty())
        args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
    args.push_back(url);
    const ProcessResult result = run_process(args);
    ASSERT_EQ(result.status, 0) << url << ": " << result.err;
}

// trading.json with AAPL quoted after every snapshot; `account` selects the account.
Peer dxtrade(const TempDir& dir, std::optional<std::string> account = std::nullopt) {
    auto sim = std::make_shared<SimServer>(
        write_scenario(dir, "trading.json", R"({"push": {"quotes": [{"delay_ms": 0,
            "message": {"type": "QUOTE", "body": [{"symbol": "AAPL", "bid": 187.2,
            "ask": 187.25, "markPrice": 187.22, "date": 1765929600000}]}}]}})"),
        dir);
    auto runs = std::make_shared<int>(0);
    Peer peer;
    peer.name = "DXtrade";
    peer.config = [&dir, sim, runs, account] {
        ConfigOptions options;
        options.base_url = sim->base_url();
        options.password = k_password;
        options.account_id = account;
        return write_config(dir, options, fmt::format("dxtrade-{}.toml", ++*runs));
    };
    peer.drop = [sim] { post(sim->base_url() + "/sim/drop"); };
    // The list now holds one new order: it is listed, the scenario's three are not.
    peer.change_order = [sim] {
        post(sim->base_url() + "/sim/push",
             R"({"type": "ORDERS", "accountId": "1058813", "body": [{"account": "1058813",
             "orderId": "X1", "orderChainId": "X1", "type": "LIMIT", "instrument": "AAPL",
             "side": "BUY", "status": "WORKING", "quantity": 2, "limitPrice": 180.5}]})");
    };
    peer.changed_order = R"("orderId":"X1")";
    peer.sim = sim;
    return peer;
}

// tws-default.json (or tws-live.json) with MSFT known but never quoted; `delayed`: the account
// has no live market data.
Peer tws(const TempDir& dir, const std::string& base = "tws-default.json", bool delayed = false) {
    std::string text = read_all(scenario_path(base));
    const auto insert_after = [&text](const std::string& key, const std::string& item) {
        const auto at = text.find(key);
        if (at != std::string::npos) text.insert(at + key.size(), item);
    };
    insert_after(R"("symbols": [)",
                 R"({"con_id": 272093, "symbol": "MSFT", "primary_exchange": "NASDAQ"}, )");
    insert_after(R"("contracts": [)",
                 R"({"con_id": 272093, "symbol": "MSFT", "primary_exchange": "NASDAQ"}, )");
    if (delayed) insert_after("{", R"("no_live_market_data": true, )");
    auto sim = std::make_shared<TwsSim>(dir.write("tws-" + base, text).string(), dir);
    auto runs = std::make_shared<int>(0);
    Peer peer;
    peer.name = delayed ? "IBKR delayed" : "IBKR";
    peer.config = [&dir, sim, runs] {
        return dir.write(fmt::format("ibkr-{}.toml", ++*runs),
                         fmt::format("[broker]\nbroker_type = \"ibkr\"\nbase_url = "
                                     "\"https://unused.example\"\ngateway_address = \"{}\"\n",
                                     sim->address()));
    };
    peer.drop = [sim] { ASSERT_TRUE(sim->command("drop", "dropped")); };
    // The TSLA order is filled and leaves the pending list.
    peer.change_order = [sim] { ASSERT_TRUE(sim->command("fill 12", "filled")); };
    peer.changed_order = R"("orderId":"12")";
    peer.sim = sim;
    return peer;
}

// tessaline-cli running in the background in its keyring, output in files. The test signals
// the program itself, not the keyring's shell around it, and reads its own exit status.
class BackgroundCli {
  public:
    BackgroundCli(const TempDir& dir, const fs::path& config, const std::vector<std::string>& args)
        : pid_(dir.path() / "cli.pid"),
          status_(dir.path() / "cli.status"),
          out_(dir.path() / "cli.out"),
          err_(dir.path() / "cli.err") {
        fs::remove(pid_);
        fs::remove(status_);
        std::vector<std::string> argv =
            in_keyring({"/bin/bash", "-c",
                        fmt::format(R"("$@" & echo $! > '{}'; wait $!; echo $? > '{}')",
                                    pid_.string(), status_.string()),
                        "_"});
        argv.insert(argv.end(), {"-c", config.string()});
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.environment["TESSALINE_DEBUG"] = std::nullopt;
        options.environment["APPDATA"] = config.parent_path().string();
        process_ = std::make_unique<BackgroundProcess>(argv, out_.string(), err_.string(), options);
    }

    std::string out() const { return read_all(out_); }
    std::string err() const { return read_all(err_); }

    // Waits until `ready` holds for stdout and stderr; false when it did not in time.
    bool wait_for(const std::function<bool(const std::string&, const std::string&)>& ready) const {
        const auto deadline = std::chrono::steady_clock::now() + k_wait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (ready(out(), err())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return ready(out(), err());
    }

    // The program's exit status once it ended; none when it did not in time.
    std::optional<int> status() const {
        if (!wait_for(
                [&](const std::string&, const std::string&) { return !read_all(status_).empty(); }))
            return std::nullopt;
        return std::stoi(read_all(status_));
    }

    void terminate() const {
        ASSERT_TRUE(wait_for(
            [&](const std::string&, const std::string&) { return !read_all(pid_).empty(); }));
        ASSERT_EQ(::kill(std::stoi(read_all(pid_)), SIGTERM), 0);
    }

  private:
    fs::path pid_;
    fs::path status_;
    fs::path out_;
    fs::path err_;
    std::unique_ptr<BackgroundProcess> process_;
};

std::size_t live_count(const std::string& err) { return count_line(err, "Connection: live"); }

struct QuoteCase {
    std::function<Peer(const TempDir&)> peer;
    std::vector<std::string> args;
    std::string out;
    int status;
};

// One line per symbol in the order given, upper-cased; the wait for all of them is one wait.
TEST(Quote, PrintsOneLinePerSymbolInTheOrderGiven) {
    const QuoteCase cases[] = {
        {[](const TempDir& d) { return dxtrade(d); },
         {"quote", "aapl", "gme", "zzzz"},
         "AAPL  bid 187.20  ask 187.25  last 187.22\n"
         "GME  no quote within 5 s\n"
         "ZZZZ  unknown symbol\n",
         1},
        {[](const TempDir& d) { return tws(d); },
         {"quote", "tsla"},
         "TSLA  bid 251.10 x 300  ask 251.14 x 400  last 251.12\n",
         0},
        {[](const TempDir& d) { return tws(d, "tws-default.json", true); },
         {"quote", "aapl", "msft", "zzzz"},
         "AAPL  bid 196.50 x 500  ask 196.53 x 200  last 196.52  delayed\n"
         "MSFT  no quote within 5 s\n"
         "ZZZZ  unknown symbol\n",
         1},
    };
    for (const QuoteCase& c : cases) {
        TempDir dir;
        const Peer peer = c.peer(dir);
        SCOPED_TRACE(peer.name + " " + testing::PrintToString(c.args));
        const ProcessResult run = run_cli(peer.config(), c.args);
        EXPECT_EQ(run.out, c.out) << run.err;
        EXPECT_EQ(run.status, c.status) << run.err;
    }
}

TEST(Quote, JsonDocumentMatchesItsSchema) {
    const QuoteCase cases[] = {
        {[](const TempDir& d) { return dxtrade(d); },
         {"--json", "quote", "aapl", "zzzz"},
         R"("bid": 187.2)",
         1},
        {[](const TempDir& d) { return tws(d, "tws-default.json", true); },
         {"quote", "aapl", "--json"},
         R"("delayed": true)",
         0},
    };
    for (const QuoteCase& c : cases) {
        TempDir dir;
        const Peer peer = c.peer(dir);
        SCOPED_TRACE(peer.name + " " + testing::PrintToString(c.args));
        const ProcessResult run = run_cli(peer.config(), c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(json_schema_problems("quote", run.out), "") << run.out;
        EXPECT_THAT(run.out, HasSubstr(c.out));
    }
}

// The stream shows the snapshot's orders, reconnects after a drop without showing them again,
// shows the order the simulator changes after the reconnect, and ends with 0 on SIGTERM.
TEST(Watch, OrderStreamLivesThroughADropAndEndsOnSigterm) {
    if (windows_cli()) GTEST_SKIP() << "signals a Linux process";
    const std::function<Peer(const TempDir&)> peers[] = {
        [](const TempDir& d) { return dxtrade(d); },
        [](const TempDir& d) { return tws(d); },
    };
    for (const auto& make_peer : peers) {
        TempDir dir;
        const Peer peer = make_peer(dir);
        SCOPED_TRACE(peer.name);
        const BackgroundCli cli(dir, peer.config(), {"--json", "watch", "orders"});
        ASSERT_TRUE(cli.wait_for([](const std::string& out, const std::string& err) {
            return live_count(err) == 1 && !out.empty();
        })) << cli.err();
        peer.drop();
        ASSERT_TRUE(cli.wait_for([](const std::string&, const std::string& err) {
            return live_count(err) == 2;
        })) << cli.err();
        EXPECT_THAT(cli.err(), HasSubstr("Connection: reconnecting"));
        peer.change_order();
        ASSERT_TRUE(cli.wait_for([&](const std::string& out, const std::string&) {
            return out.find(peer.changed_order) != std::string::npos;
        })) << cli.out();
        cli.terminate();
        EXPECT_EQ(cli.status(), 0) << cli.err();

        const std::vector<std::string> out = lines(cli.out());
        const std::set<std::string> distinct(out.begin(), out.end());
        EXPECT_EQ(distinct.size(), out.size()) << "a line shown twice:\n" << cli.out();
        for (const std::string& line : out) {
            EXPECT_THAT(line, HasSubstr(R"({"type":"order",)"));
            EXPECT_EQ(json_schema_problems("watch", line), "") << line;
        }
    }
}

struct ForCase {
    std::function<Peer(const TempDir&)> peer;
    std::vector<std::string> args;
    // The last line of stdout (text), or the schema every line must match (--json).
    std::string last_line;
    std::string schema;
};

// --for ends the stream with status 0 by itself; what it showed is the current state.
TEST(Watch, ForSecondsEndsTheStreamWithStatusZero) {
    const auto dx = [](const TempDir& d) { return dxtrade(d); };
    const auto ib = [](const TempDir& d) { return tws(d); };
    const ForCase cases[] = {
        {dx,
         {"watch", "quotes", "aapl", "--for", "2"},
         "AAPL  bid 187.20  ask 187.25  last 187.22"},
        {ib,
         {"watch", "quotes", "aapl", "--for", "2"},
         "AAPL  bid 196.50 x 500  ask 196.53 x 200  last 196.52"},
        {dx, {"watch", "positions", "--for", "1", "--json"}, "", "watch"},
        {ib, {"--json", "watch", "account", "--for", "1"}, "", "watch"},
        {ib, {"--json", "watch", "quotes", "tsla", "--for", "2"}, "", "watch"},
    };
    for (const ForCase& c : cases) {
        TempDir dir;
        const Peer peer = c.peer(dir);
        SCOPED_TRACE(peer.name + " " + testing::PrintToString(c.args));
        const ProcessResult run = run_cli(peer.config(), c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(count_line(run.err, "Connection: live"), 1u) << run.err;
        const std::vector<std::string> out = lines(run.out);
        ASSERT_FALSE(out.empty()) << run.err;
        if (!c.last_line.empty()) {
            EXPECT_EQ(out.back(), c.last_line) << run.out;
        }
        if (!c.schema.empty()) {
            for (const std::string& line : out)
                EXPECT_EQ(json_schema_problems(c.schema, line), "") << line;
        }
    }
}

// A live account without allow_live: both commands fail as every account command does.
TEST(QuoteAndWatch, LiveAccountGuardEndsThemWithItsStatus) {
    const std::function<Peer(const TempDir&)> peers[] = {
        [](const TempDir& d) { return dxtrade(d, "1058814"); },
        [](const TempDir& d) { return tws(d, "tws-live.json"); },
    };
    for (const auto& make_peer : peers) {
        TempDir dir;
        const Peer peer = make_peer(dir);
        SCOPED_TRACE(peer.name);
        const ProcessResult text = run_cli(peer.config(), {"quote", "aapl"});
        EXPECT_EQ(text.status, 1);
        EXPECT_EQ(text.out, "");
        EXPECT_THAT(text.err, HasSubstr("Connection failed: live account guard"));

        const ProcessResult json = run_cli(peer.config(), {"--json", "watch", "orders"});
        EXPECT_EQ(json.status, 7) << json.err;
        EXPECT_EQ(json.out, "");
        const std::vector<std::string> err = lines(json.err);
        ASSERT_FALSE(err.empty());
        EXPECT_THAT(err.back(), HasSubstr(R"("kind":"LiveAccountGuard")"));
        EXPECT_EQ(json_schema_problems("error", err.back()), "");
    }
}

}  // namespace
}  // namespace tessaline::e2e::support
