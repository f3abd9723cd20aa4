// How the terminal view reads keys, in a real terminal (tmux) against the DXtrade simulator:
// escape sequences no key is bound to, cut in two or whole, in a confirmation or not, and
// bracketed pastes are never hotkeys; SIGQUIT gives the terminal back like SIGTERM. The
// terminal is described as TERM=screen, whose terminfo has no name for Ctrl+Right (ESC [1;5C),
// so curses hands those bytes on one at a time and the final 'C' is the Shift+C hotkey's code.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "tests/e2e/support/fixtures.h"
#include "tests/e2e/support/tmux.h"

namespace tessaline::e2e::support {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Shift+C closes half the position (150 AAPL in the scenario: a SELL of 75 at market), b buys
// 3 at the ask + 0.05. The notional limit lets the close through.
const char* const k_settings = R"(
[tui]
refresh_ms = 50
max_quote_age_ms = 600000
max_order_notional = 100000
debug_log = "{debug_log}"

[[hotkeys]]
key = "Shift+C"
action = "close_half"

[[hotkeys]]
key = "b"
action = "limit_buy"
quantity = 3
price_offset = 0.05
)";

const std::map<std::string, std::string> k_screen_term = {{"TERM", "screen"}};

class ViewKeys : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_tmux()) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
        if (windows_cli()) GTEST_SKIP() << "the Windows build has no terminal view";
        // One quote for AAPL after every snapshot: bid 100.00, ask 100.02.
        sim_ = std::make_unique<SimServer>(write_scenario(dir_, "trading.json", R"({
                "push": {"quotes": [{"delay_ms": 0,
                "message": {"type": "QUOTE", "body": [{"symbol": "AAPL", "bid": 100.00,
                "ask": 100.02, "markPrice": 100.01, "date": 1765929600000}]}}]}})"),
                                           dir_);
        ConfigOptions options;
        options.base_url = sim_->base_url();
        options.password = "demo-password-2024";
        config_ = write_config(dir_, options);
        std::ofstream(config_, std::ios::app) << fmt::format(
            fmt::runtime(k_settings), fmt::arg("debug_log", (dir_.path() / "debug.log").string()));
        tmux_ = std::make_unique<Tmux>(dir_);
    }

    void start() {
        start_view(*tmux_, dir_, config_, "tui AAPL", k_screen_term);
        const std::string screen = tmux_->wait_for("ask 100.02");
        ASSERT_THAT(screen, HasSubstr("ask 100.02")) << read_all(dir_.path() / "debug.log");
        // No order is priced before the lookup brought the symbol's increments.
        ASSERT_THAT(tmux_->wait_for("AAPL selected"), HasSubstr("AAPL selected"));
    }

    std::size_t orders_sent() const {
        return requests_to(sim_->records(), "/api/orders/single", "POST").size() +
               requests_to(sim_->records(), "/api/positions/close", "POST").size();
    }

    TempDir dir_;
    std::unique_ptr<SimServer> sim_;
    fs::path config_;
    std::unique_ptr<Tmux> tmux_;
};

TEST_F(ViewKeys, ModifiedArrowsSendNothingWholeOrCutInTwo) {
    ASSERT_NO_FATAL_FAILURE(start());
    arm(*tmux_);
    // Each ends in 'C'; each is shown as ignored, whole, however the terminal cut it.
    const struct {
        const char* name;
        std::string first;
        std::string rest;  // sent by a second tmux command, after the first arrived
        const char* shown;
    } sequences[] = {
        {"Ctrl+Right whole", "\x1b[1;5C", "", "Ignored key sequence ESC [1;5C"},
        {"Alt+Right cut inside", "\x1b[1;", "3C", "Ignored key sequence ESC [1;3C"},
        {"Shift+Right cut after ESC", "\x1b", "[1;2C", "Ignored key sequence ESC [1;2C"},
    };
    for (const auto& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        tmux_->send_bytes(sequence.first);
        if (!sequence.rest.empty()) tmux_->send_bytes(sequence.rest);
        EXPECT_THAT(tmux_->wait_for(sequence.shown), HasSubstr(sequence.shown));
    }
    // The keys after them are read in order: Shift+C itself sends the one close there is.
    tmux_->type("C");
    const std::string screen = tmux_->wait_for("Sent SELL");
    EXPECT_THAT(screen, HasSubstr("Sent SELL 75 AAPL at market"));
    EXPECT_EQ(orders_sent(), 1u);
    end_and_check_terminal(*tmux_, dir_, config_, Ending::QuitKey);
}

TEST_F(ViewKeys, AnUnknownSequenceInTheArmingConfirmationNeitherDeclinesNorTypes) {
    ASSERT_NO_FATAL_FAILURE(start());
    tmux_->press("C-a");
    ASSERT_THAT(tmux_->wait_for("Type ARM"), HasSubstr("Type ARM"));
    tmux_->type("AR");
    tmux_->send_bytes("\x1b[1;5C");
    // The prompt stays, with the note before it.
    const std::string screen = tmux_->wait_for("Ignored key sequence ESC [1;5C");
    EXPECT_THAT(screen, HasSubstr("Ignored key sequence ESC [1;5C"));
    EXPECT_THAT(screen, HasSubstr("Type ARM"));
    // Nothing of the sequence was typed: "ARM" is still what completes the confirmation.
    tmux_->type("M");
    tmux_->press("Enter");
    EXPECT_THAT(tmux_->wait_for("ARMED |"), HasSubstr("ARMED |"));
    EXPECT_THAT(tmux_->screen(), Not(HasSubstr("would send")));
    EXPECT_EQ(orders_sent(), 0u);
    end_and_check_terminal(*tmux_, dir_, config_, Ending::QuitKey);
}

TEST_F(ViewKeys, APasteHoldingHotkeyLettersSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    arm(*tmux_);
    // What a terminal in bracketed-paste mode sends for a pasted "bC".
    tmux_->send_bytes("\x1b[200~bC\x1b[201~");
    EXPECT_THAT(tmux_->wait_for("Ignored a paste"),
                HasSubstr("Ignored a paste: pasted text is never a hotkey"));
    // The key typed after it is a hotkey again, and the only order sent.
    tmux_->type("b");
    EXPECT_THAT(tmux_->wait_for("Sent BUY"), HasSubstr("Sent BUY 3 AAPL limit 100.07"));
    EXPECT_EQ(orders_sent(), 1u);
    end_and_check_terminal(*tmux_, dir_, config_, Ending::QuitKey);
}

TEST_F(ViewKeys, SigquitEndsTheViewWithTheTerminalGivenBack) {
    ASSERT_NO_FATAL_FAILURE(start());
    end_and_check_terminal(*tmux_, dir_, config_, Ending::Sigquit);
}

}  // namespace
}  // namespace tessaline::e2e::support
