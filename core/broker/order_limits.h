// The per-order limits every front end applies before an order is sent, read from the
// configuration in one place, and the check of an order against them.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/broker/order_request.h"
#include "core/config/config.h"

namespace tessaline {

struct OrderLimits {
    double max_quantity = TuiConfig::k_default_max_order_quantity;
    double max_notional = TuiConfig::k_default_max_order_notional;
    double max_price_deviation = TuiConfig::k_default_max_price_deviation;  // a fraction
    std::chrono::milliseconds max_quote_age{TuiConfig::k_default_max_quote_age_ms};
};

// The configured limits (the `[tui]` keys max_order_quantity, max_order_notional,
// max_price_deviation, max_quote_age_ms), defaults where the file has none.
OrderLimits order_limits(const TuiConfig& tui);

// The quote an order is priced from: the ask for a buy, the bid for a sell.
struct ReferenceQuote {
    double price = 0;
    std::chrono::milliseconds age{0};  // since that side last arrived from the server
};

// The reason the order breaks a limit, for the user, or nothing when it keeps them all. In
// order: a quote older than max_quote_age; a quantity over max_quantity; a limit price further
// from the quote than max_price_deviation; quantity x price (the limit price, else the quote) x
// the instrument's multiplier over max_notional. Without a quote only the quantity and a
// limit-priced notional can be checked: an order with no limit price is then refused, since
// nothing says what it costs. A stop price is not held to the deviation: a stop is meant to be
// away from the market.
std::optional<std::string> check_order_limits(const OrderRequest& order, const OrderLimits& limits,
                                              const std::optional<ReferenceQuote>& quote,
                                              double multiplier = 1);

}  // namespace tessaline
