// The terminal view's loop: reads keys, turns them into actions (selection, symbol entry,
// arming, hotkey orders), reads the live session's state and redraws when something changed.
// Everything here runs on the caller's thread except the broker calls, which run on short-lived
// worker threads so the screen never waits for the network.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/tui/hotkeys.h"
#include "cli/tui/order_rules.h"
#include "cli/tui/terminal.h"
#include "core/session/live_session.h"

namespace tessaline::tui {

struct ViewSetup {
    std::string back_end;  // "DXtrade", "IBKR"
    std::vector<Hotkey> hotkeys;
    OrderLimits limits;
    bool allow_live = false;
    std::chrono::milliseconds refresh{100};
    std::optional<std::string> symbol;  // selected at the start
    // A confirmation that sends an order (flattening) is dropped when not answered within this.
    std::chrono::milliseconds order_prompt_expiry = std::chrono::seconds(10);
    // How long a filled close of ours still counts against the position while the position
    // has not caught up with the fill (TWS reports positions every 10 s).
    std::chrono::milliseconds fill_catch_up = std::chrono::seconds(30);
};

// Runs until the user quits or `stop` becomes true (a signal). The session must be started.
void run_view(const std::shared_ptr<LiveSession>& session, Terminal& terminal,
              const ViewSetup& setup, const std::atomic<bool>& stop);

}  // namespace tessaline::tui
