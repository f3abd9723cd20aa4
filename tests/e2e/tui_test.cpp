// The terminal view in a real terminal: the program runs inside a detached tmux session against
// the simulators; the tests type with `tmux send-keys`, read the screen with `capture-pane` and
// check what the simulator received. After quitting, the pane's shell records `stty -a`, which
// shows whether the terminal was given back in its normal (canonical, echoing) mode.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ibkr/messages.h"
#include "tests/e2e/support/fixtures.h"
#include "tests/e2e/support/tws_sim.h"

namespace tessaline::e2e::support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto k_wait = 20s;

std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

bool have_tmux() { return run_process({"/bin/sh", "-c", "command -v tmux"}).status == 0; }

// One tmux server of the test's own (its socket in the test's directory) with one 120 x 40
// window running a plain shell.
class Tmux {
  public:
    explicit Tmux(const TempDir& dir) : socket_((dir.path() / "tmux.sock").string()) {
        tmux({"new-session", "-d", "-x", "120", "-y", "40", "-s", "view", "/bin/sh"});
    }
    ~Tmux() { tmux({"kill-server"}); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // Types `text` as it is.
    void type(const std::string& text) { tmux({"send-keys", "-t", "view", "-l", text}); }
    // Presses keys by tmux's names: "Enter", "C-a", "M-1".
    void press(const std::string& key) { tmux({"send-keys", "-t", "view", key}); }
    std::string screen() { return tmux({"capture-pane", "-p", "-t", "view"}).out; }

    // Polls the screen until it shows `text`; the last screen either way.
    std::string wait_for(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + k_wait;
        std::string shown;
        while (std::chrono::steady_clock::now() < deadline) {
            shown = screen();
            if (shown.find(text) != std::string::npos) break;
            std::this_thread::sleep_for(100ms);
        }
        return shown;
    }

  private:
    ProcessResult tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/env", "tmux", "-S", socket_});
        RunOptions options;
        options.environment["TMUX"] = std::nullopt;
        options.timeout = 30s;
        return run_process(args, options);
    }
    std::string socket_;
};

// The hotkeys of the tests: b buys 3 at the ask + 0.05; n is over the quantity limit (100 by
// default) and m over the notional limit (1000 here) at the simulators' prices.
const char* k_view_settings = R"(
[tui]
refresh_ms = 50
max_quote_age_ms = 600000
max_order_notional = 1000
debug_log = "{debug_log}"

[[hotkeys]]
key = "b"
action = "limit_buy"
quantity = 3
price_offset = 0.05

[[hotkeys]]
key = "n"
action = "limit_buy"
quantity = 500

[[hotkeys]]
key = "m"
action = "limit_buy"
quantity = 20
)";

std::string view_settings(const TempDir& dir) {
    return fmt::format(fmt::runtime(k_view_settings),
                       fmt::arg("debug_log", (dir.path() / "debug.log").string()));
}

// The view running in the pane; the line after it records the terminal's modes and the exit
// status once it ended.
void start_view(Tmux& tmux, const TempDir& dir, const fs::path& config, const std::string& args) {
    std::string command = "env -u TESSALINE_DEBUG APPDATA=" + shell_quote(dir.path().string());
    for (const std::string& word : in_keyring()) command += " " + shell_quote(word);
    command += fmt::format(" -c {} {}; echo \"view exited $?\"; stty -a > {}",
                           shell_quote(config.string()), args,
                           shell_quote((dir.path() / "stty").string()));
    tmux.type(command);
    tmux.press("Enter");
}

// The process of the view started with this configuration file (found in /proc by its
// command line), or 0.
pid_t view_pid(const fs::path& config) {
    const std::string program = cli_program().back();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string line = read_all(entry.path() / "cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.rfind(program + " ", 0) == 0 && line.find(config.string()) != std::string::npos) {
            return static_cast<pid_t>(std::stol(name));
        }
    }
    return 0;
}

// How a test ends the view: the quit key or a signal to its process.
enum class Ending { QuitKey, Sigterm };

// Ends the view and checks that the terminal is back in canonical mode with echo.
void end_and_check_terminal(Tmux& tmux, const TempDir& dir, const fs::path& config, Ending ending) {
    if (ending == Ending::QuitKey) {
        tmux.type("q");
    } else {
        const pid_t pid = view_pid(config);
        ASSERT_NE(pid, 0) << "the view's process was not found";
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
    }
    EXPECT_THAT(tmux.wait_for("view exited 0"), HasSubstr("view exited 0"));
    const fs::path stty = dir.path() / "stty";
    const auto deadline = std::chrono::steady_clock::now() + k_wait;
    while (read_all(stty).find("icanon") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    const std::string modes = " " + read_all(stty);
    EXPECT_THAT(modes, HasSubstr(" icanon"));
    EXPECT_THAT(modes, Not(HasSubstr("-icanon")));
    EXPECT_THAT(modes, HasSubstr(" echo "));
    EXPECT_THAT(modes, Not(HasSubstr("-echo ")));
}

void arm(Tmux& tmux) {
    tmux.press("C-a");
    ASSERT_THAT(tmux.wait_for("Type ARM"), HasSubstr("Type ARM"));
    tmux.type("ARM");
    tmux.press("Enter");
    ASSERT_THAT(tmux.wait_for("ARMED |"), HasSubstr("ARMED |"));
}

class DxtradeView : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_tmux()) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
        if (windows_cli()) GTEST_SKIP() << "the Windows build has no terminal view";
        // One quote for AAPL after every snapshot: bid 100.00, ask 100.02; an order is answered
        // after 3 s, long enough for the next key presses to find it in flight.
        sim_ = std::make_unique<SimServer>(write_scenario(dir_, "trading.json", R"({
                "http": {"delays_ms": {"/api/orders/single": 3000}},
                "push": {"quotes": [{"delay_ms": 0,
                "message": {"type": "QUOTE", "body": [{"symbol": "AAPL", "bid": 100.00,
                "ask": 100.02, "markPrice": 100.01, "date": 1765929600000}]}}]}})"),
                                           dir_);
        ConfigOptions options;
        options.base_url = sim_->base_url();
        options.password = "demo-password-2024";
        config_ = write_config(dir_, options);
        std::ofstream(config_, std::ios::app) << view_settings(dir_);
        tmux_ = std::make_unique<Tmux>(dir_);
    }

    std::size_t orders_sent() const {
        return requests_to(sim_->records(), "/api/orders/single", "POST").size();
    }

    TempDir dir_;
    std::unique_ptr<SimServer> sim_;
    fs::path config_;
    std::unique_ptr<Tmux> tmux_;
};

TEST_F(DxtradeView, SafeSendsNothingArmedSendsOneLimitOrderAtTheAskPlusTheOffset) {
    start_view(*tmux_, dir_, config_, "tui AAPL");
    std::string screen = tmux_->wait_for("ask 100.02");
    ASSERT_THAT(screen, HasSubstr("ask 100.02")) << read_all(dir_.path() / "debug.log");
    EXPECT_THAT(screen, HasSubstr("SAFE | PAPER | live | DXtrade"));

    tmux_->type("b");
    screen = tmux_->wait_for("would send");
    EXPECT_THAT(screen, HasSubstr("SAFE: would send BUY 3 AAPL limit 100.07"));
    EXPECT_EQ(orders_sent(), 0u);

    arm(*tmux_);
    // Armed, the limits still refuse, with the reason on the message line.
    const struct {
        const char* key;
        const char* refusal;
    } refusals[] = {
        {"n", "Refused: quantity 500 is over max_order_quantity 100"},
        {"m", "Refused: notional 2000.40 is over max_order_notional 1000"},
    };
    for (const auto& refusal : refusals) {
        tmux_->type(refusal.key);
        EXPECT_THAT(tmux_->wait_for(refusal.refusal), HasSubstr(refusal.refusal));
    }
    EXPECT_EQ(orders_sent(), 0u);

    // The second press comes while the first order waits for its answer: refused, not queued.
    tmux_->type("b");
    tmux_->type("b");
    EXPECT_THAT(tmux_->wait_for("still in flight"),
                HasSubstr("Refused: an order for AAPL is still in flight"));
    // Quitting asks while it is in flight; anything but y stays.
    tmux_->type("q");
    EXPECT_THAT(tmux_->wait_for("quit anyway?"), HasSubstr("An order is in flight: quit anyway?"));
    tmux_->type("n");
    screen = tmux_->wait_for("Sent BUY");
    EXPECT_THAT(screen, HasSubstr("Sent BUY 3 AAPL limit 100.07"));
    const auto orders = requests_to(sim_->records(), "/api/orders/single", "POST");
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_THAT(orders[0].body, HasSubstr(R"("limitPrice":100.07)"));
    EXPECT_THAT(orders[0].body, HasSubstr(R"("orderSide":"BUY")"));
    EXPECT_THAT(orders[0].body, HasSubstr(R"("quantity":3)"));

    end_and_check_terminal(*tmux_, dir_, config_, Ending::QuitKey);
}

TEST_F(DxtradeView, ADroppedConnectionShowsReconnectingThenLiveAgain) {
    start_view(*tmux_, dir_, config_, "tui AAPL");
    ASSERT_THAT(tmux_->wait_for("| live |"), HasSubstr("| live |"));
    const auto drop = run_process({"/usr/bin/env", "curl", "-s", "-X", "POST",
                                   sim_->base_url() + "/sim/drop?refuse_ms=1500"});
    ASSERT_EQ(drop.status, 0) << drop.err;
    EXPECT_THAT(tmux_->wait_for("reconnecting"), HasSubstr("reconnecting"));
    const std::string screen = tmux_->wait_for("| live |");
    EXPECT_THAT(screen, HasSubstr("| live |"));
    EXPECT_THAT(screen, HasSubstr("ask 100.02"));
    // SIGTERM ends the view like q: status 0 and the terminal given back.
    end_and_check_terminal(*tmux_, dir_, config_, Ending::Sigterm);
}

class TwsView : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_tmux()) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
        if (windows_cli()) GTEST_SKIP() << "the Windows build has no terminal view";
        sim_ = std::make_unique<TwsSim>("tws-default.json", dir_);
        config_ = dir_.write(
            "config.toml",
            fmt::format("[broker]\nbroker_type = \"ibkr\"\nbase_url = \"http://127.0.0.1\"\n"
                        "gateway_address = \"{}\"\nclient_id = 2001\n"
                        "\n[account]\nallow_live = false\n{}",
                        sim_->address(), view_settings(dir_)));
        tmux_ = std::make_unique<Tmux>(dir_);
    }

    TempDir dir_;
    std::unique_ptr<TwsSim> sim_;
    fs::path config_;
    std::unique_ptr<Tmux> tmux_;
};

TEST_F(TwsView, ArmedLimitBuySendsOneOrderAndADropReconnects) {
    start_view(*tmux_, dir_, config_, "tui AAPL");
    std::string screen = tmux_->wait_for("ask 196.53");
    ASSERT_THAT(screen, HasSubstr("ask 196.53")) << read_all(dir_.path() / "debug.log");
    EXPECT_THAT(screen, HasSubstr("SAFE | PAPER | live | IBKR"));

    tmux_->type("b");
    EXPECT_THAT(tmux_->wait_for("would send"),
                HasSubstr("SAFE: would send BUY 3 AAPL limit 196.58"));
    EXPECT_EQ(sim_->count_received(tws::out::k_place_order), 0u);

    arm(*tmux_);
    tmux_->type("b");
    EXPECT_THAT(tmux_->wait_for("Sent BUY"), HasSubstr("Sent BUY 3 AAPL limit 196.58"));
    EXPECT_EQ(sim_->count_received(tws::out::k_place_order), 1u);
    EXPECT_THAT(sim_->recorded(), HasSubstr("196.58"));

    ASSERT_TRUE(sim_->command("drop", "dropped"));
    EXPECT_THAT(tmux_->wait_for("reconnecting"), HasSubstr("reconnecting"));
    EXPECT_THAT(tmux_->wait_for("| live |"), HasSubstr("| live |"));
    end_and_check_terminal(*tmux_, dir_, config_, Ending::QuitKey);
}

}  // namespace
}  // namespace tessaline::e2e::support
