// What a hotkey sends, or why it sends nothing: pure rules over the selected symbol's quote, its
// instrument's increments and the position, then the per-order limits every front end applies
// (check_order_limits).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "cli/tui/hotkeys.h"
#include "core/broker/broker.h"
#include "core/broker/order_limits.h"
#include "core/model/records.h"
#include "core/model/stream_update.h"

namespace tessaline::tui {

struct OrderTicket {
    std::string symbol;
    Side side = Side::Buy;
    double quantity = 0;
    std::optional<double> limit_price;  // absent: at the market
    bool closes = false;                // reduces the position (close_half, close_position)
    bool operator==(const OrderTicket&) const = default;
};

// "BUY 2 AAPL limit 187.25", "SELL 50 MSFT at market".
std::string describe(const OrderTicket& ticket);

// The broker's order for a ticket: a day order, LIMIT or MARKET, CLOSING when it closes.
OrderRequest order_request(const OrderTicket& ticket);

// What the rules look at, gathered by the caller.
struct OrderContext {
    std::string symbol;            // the selected symbol
    bool session_live = false;     // the connection is live (not stale, reconnecting, ...)
    bool order_in_flight = false;  // an order for this symbol is sent and not yet answered
    // Why the symbol takes no order now (an earlier order's outcome is unknown), empty when none.
    std::string blocked;
    std::optional<PriceUpdate> quote;
    // How long ago the bid and the ask last arrived from the server; absent: not now.
    std::optional<std::chrono::milliseconds> bid_age;
    std::optional<std::chrono::milliseconds> ask_age;
    std::optional<Instrument> instrument;  // price and quantity increments, multiplier
    double position = 0;                   // signed quantity held in the symbol
    // Quantity already on its way to reduce the position: closing orders in flight and working
    // orders on the side that reduces it.
    double closing = 0;
};
// The order a limit_buy, limit_sell, close_half or close_position hotkey sends, or the reason it
// is refused, for the message line. Cancels send no order and are refused here.
tl::expected<OrderTicket, std::string> order_for(const Hotkey& hotkey, const OrderContext& context,
                                                 const OrderLimits& limits);

// What a cancel or cancel_all hotkey looks at.
struct CancelContext {
    bool session_live = false;
    std::string symbol;                     // the selected symbol, for cancel_all
    const Order* selected_order = nullptr;  // the selection in the orders pane, for cancel
    std::vector<const Order*> pending;      // the orders that are not final
};

// The ids of the orders a cancel (the selected order) or cancel_all (every pending order of the
// selected symbol) hotkey cancels, or the reason it cancels nothing.
tl::expected<std::vector<std::string>, std::string> cancels_for(const Hotkey& hotkey,
                                                                const CancelContext& context);

}  // namespace tessaline::tui
