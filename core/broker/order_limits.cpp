/*
 * Turns the configuration's optional limits into an OrderLimits, keeping the defaults where a key
 * is absent. It then checks an order against them in a fixed order and returns the first broken
 * limit as a message for the user.
 */
#include "core/broker/order_limits.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/text/plain_number.h"

namespace tessaline {
namespace {

// A limit compared with a product of doubles: 1.05 - 1 is a hair above 0.05.
constexpr double k_tolerance = 1e-9;

// One decimal place, e.g. 1500 ms gives "1.5 s".
std::string seconds(std::chrono::milliseconds age) {
    return fmt::format("{:.1f} s", static_cast<double>(age.count()) / 1000);
}

}  // namespace

OrderLimits order_limits(const TuiConfig& tui) {
    OrderLimits limits;
    if (tui.max_order_quantity) limits.max_quantity = *tui.max_order_quantity;
    if (tui.max_order_notional) limits.max_notional = *tui.max_order_notional;
    if (tui.max_price_deviation) limits.max_price_deviation = *tui.max_price_deviation;
    // The configured value is unsigned 64-bit; clamping to milliseconds::max keeps a huge value
    // from wrapping into a negative limit.
    if (tui.max_quote_age_ms) {
        limits.max_quote_age = std::chrono::milliseconds(std::min<std::uint64_t>(
            *tui.max_quote_age_ms, std::chrono::milliseconds::max().count()));
    }
    return limits;
}

std::optional<std::string> check_order_limits(const OrderRequest& order, const OrderLimits& limits,
                                              const std::optional<ReferenceQuote>& quote,
                                              double multiplier) {
    const char* quote_side = order.side == Side::Buy ? "ask" : "bid";
    // Staleness is tested first, so a stale quote is reported even when the quantity also breaks
    // its limit.
    if (quote && quote->age > limits.max_quote_age) {
        return fmt::format("the {} for {} is stale ({} old, the limit is {})", quote_side,
                           order.symbol, seconds(quote->age), seconds(limits.max_quote_age));
    }
    // Written so that a quantity that is not a number is over every limit.
    if (!(order.quantity <= limits.max_quantity)) {
        return fmt::format("quantity {} is over max_order_quantity {}",
                           plain_number(order.quantity), plain_number(limits.max_quantity));
    }
    if (quote && order.limit_price) {
        // The distance is relative to the quote: a limit of 105 against an ask of 100 gives 0.05.
        // A quote price of zero makes this infinite or NaN, and either one fails the test below.
        const double deviation = std::fabs(*order.limit_price - quote->price) / quote->price;
        // Scaling the limit up by the tolerance lets a configured 0.05 admit the
        // 0.050000000000000044 that 1.05 - 1 yields.
        if (!(deviation <= limits.max_price_deviation * (1 + k_tolerance))) {
            return fmt::format("limit {} is {:.2f} % from the {} {} (max_price_deviation {} %)",
                               plain_number(*order.limit_price), deviation * 100, quote_side,
                               plain_number(quote->price),
                               plain_number(limits.max_price_deviation * 100));
        }
    }
    if (!order.limit_price && !quote) {
        return fmt::format(
            "no quote for {}: the notional of an order without a limit price is "
            "not known",
            order.symbol);
    }
    // Reached only with a limit price or a quote, so quote is dereferenced only when present.
    const double price = order.limit_price ? *order.limit_price : quote->price;
    // E.g. 10 at a price of 4.5 with a multiplier of 100 gives a notional of 4500.
    const double notional = order.quantity * price * multiplier;
    if (!(notional <= limits.max_notional * (1 + k_tolerance))) {
        return fmt::format("notional {:.2f} is over max_order_notional {}", notional,
                           plain_number(limits.max_notional));
    }
    return std::nullopt;
}

}  // namespace tessaline
