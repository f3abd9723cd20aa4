// The terminal view in a real terminal: the program runs inside a detached tmux session against
// the simulators (tests/e2e/support/tmux.h); the tests type, read the screen and check what the
// simulator received, and that the terminal was given back in its normal mode.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/ibkr/messages.h"
#include "tests/e2e/support/fixtures.h"
#include "tests/e2e/support/tmux.h"
#include "tests/e2e/support/tws_sim.h"

namespace tessaline::e2e::support {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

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
    // No order is priced before the lookup brought the symbol's increments.
    ASSERT_THAT(tmux_->wait_for("AAPL selected"), HasSubstr("AAPL selected"));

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
    // No order is priced before the lookup brought the symbol's increments.
    ASSERT_THAT(tmux_->wait_for("AAPL selected"), HasSubstr("AAPL selected"));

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
