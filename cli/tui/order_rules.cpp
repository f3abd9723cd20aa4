// Rounding goes the safe way: quantities down (never more than asked for), a buy limit down and a
// sell limit up, so a rounded price never pays more or takes less than the quote plus the offset
// the user configured. No order is priced before the instrument's details arrived: its price
// increment is never guessed. An instrument without a quantity increment trades whole units, one
// without a multiplier has 1 (a stock's).
#include "cli/tui/order_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/text/plain_number.h"

namespace tessaline::tui {
namespace {

using Refusal = tl::unexpected<std::string>;

// A quantity compared with what is left of a position after rounding noise.
constexpr double k_tolerance = 1e-9;

enum class Rounding { Down, Up };

// `value` on the grid of `increment`. The small allowance keeps a value that is on the grid but
// not exact in binary (100.05 / 0.01 = 10004.999...) where it is.
double round_to(double value, double increment, Rounding rounding) {
    const double steps = value / increment;
    const double allowance = std::max(1e-9, std::fabs(steps) * 1e-12);
    const double whole =
        rounding == Rounding::Down ? std::floor(steps + allowance) : std::ceil(steps - allowance);
    // Clear the binary noise of the product (0.01 * 3 = 0.030000000000000002).
    return std::round(whole * increment * 1e10) / 1e10;
}

double usable(const std::optional<double>& value) {
    return value && std::isfinite(*value) && *value > 0 ? *value : 0;
}

double price_increment(const OrderContext& context) {
    return context.instrument ? usable(context.instrument->priceIncrement) : 0;
}

double quantity_increment(const OrderContext& context) {
    if (context.instrument) {
        if (const double increment = usable(context.instrument->quantityIncrement)) {
            return increment;
        }
    }
    return 1;
}

double multiplier(const OrderContext& context) {
    if (context.instrument) {
        if (const double value = usable(context.instrument->multiplier)) return value;
    }
    return 1;
}

}  // namespace

std::string describe(const OrderTicket& ticket) {
    return fmt::format("{} {} {} {}", side_text(ticket.side), plain_number(ticket.quantity),
                       ticket.symbol,
                       ticket.limit_price ? "limit " + plain_number(*ticket.limit_price)
                                          : std::string("at market"));
}

OrderRequest order_request(const OrderTicket& ticket) {
    OrderRequest request;
    request.symbol = ticket.symbol;
    request.side = ticket.side;
    request.order_type = ticket.limit_price ? OrderType::Limit : OrderType::Market;
    request.quantity = ticket.quantity;
    request.limit_price = ticket.limit_price;
    request.time_in_force = TimeInForce::Day;
    if (ticket.closes) request.position_effect = PositionEffect::Closing;
    return request;
}

tl::expected<std::vector<std::string>, std::string> cancels_for(const Hotkey& hotkey,
                                                                const CancelContext& context) {
    if (hotkey.action != HotkeyAction::Cancel && hotkey.action != HotkeyAction::CancelAll) {
        return Refusal(fmt::format("{} cancels nothing", action_name(hotkey.action)));
    }
    if (!context.session_live) return Refusal("the session is not live");
    std::vector<std::string> ids;
    if (hotkey.action == HotkeyAction::Cancel) {
        const Order* order = context.selected_order;
        if (order == nullptr) return Refusal("no order selected");
        if (order->finalStatus.value_or(false)) {
            return Refusal(
                fmt::format("order {} is no longer working", order->orderId.value_or("?")));
        }
        if (!order->orderId) return Refusal("the selected order has no id yet");
        ids.push_back(*order->orderId);
        return ids;
    }
    if (context.symbol.empty()) return Refusal("no symbol selected");
    for (const Order* order : context.pending) {
        if (order->instrument == context.symbol && order->orderId &&
            !order->finalStatus.value_or(false)) {
            ids.push_back(*order->orderId);
        }
    }
    if (ids.empty()) return Refusal(fmt::format("no working orders for {}", context.symbol));
    return ids;
}

tl::expected<OrderTicket, std::string> order_for(const Hotkey& hotkey, const OrderContext& context,
                                                 const OrderLimits& limits) {
    const std::string& symbol = context.symbol;
    const bool closing =
        hotkey.action == HotkeyAction::CloseHalf || hotkey.action == HotkeyAction::ClosePosition;
    if (!closing && hotkey.action != HotkeyAction::LimitBuy &&
        hotkey.action != HotkeyAction::LimitSell) {
        return Refusal(fmt::format("{} sends no order", action_name(hotkey.action)));
    }
    if (symbol.empty()) return Refusal("no symbol selected");
    if (!context.session_live) return Refusal("the session is not live");
    if (!context.blocked.empty()) return Refusal(context.blocked);
    if (context.order_in_flight) {
        return Refusal(fmt::format("an order for {} is still in flight", symbol));
    }
    if (!context.instrument) {
        return Refusal(fmt::format("the details of {} are not known yet", symbol));
    }

    OrderTicket ticket;
    ticket.symbol = symbol;
    ticket.closes = closing;
    if (closing) {
        if (context.position == 0 || !std::isfinite(context.position)) {
            return Refusal(fmt::format("no position in {}", symbol));
        }
        // Closing a long position sells, closing a short one buys.
        ticket.side = context.position > 0 ? Side::Sell : Side::Buy;
    } else {
        ticket.side = hotkey.action == HotkeyAction::LimitBuy ? Side::Buy : Side::Sell;
    }

    // A buy starts from the ask, a sell from the bid.
    const bool buying = ticket.side == Side::Buy;
    const char* quote_side = buying ? "ask" : "bid";
    if (!context.quote) return Refusal(fmt::format("no quote for {}", symbol));
    if (context.quote->delayed) {
        return Refusal(fmt::format("the quote for {} is delayed: it prices no order", symbol));
    }
    const double reference = usable(buying ? context.quote->ask : context.quote->bid);
    const auto& age = buying ? context.ask_age : context.bid_age;
    if (reference == 0 || !age) return Refusal(fmt::format("no {} for {}", quote_side, symbol));

    const double step = quantity_increment(context);
    // What a close may still take: the position less what is already on its way to close it,
    // so a second close never sells what the first one sells.
    const double held =
        std::fabs(context.position) - (closing ? std::max(0.0, context.closing) : 0);
    if (closing && !(held > k_tolerance)) {
        return Refusal(fmt::format("all of {} {} is already being closed",
                                   plain_number(std::fabs(context.position)), symbol));
    }
    double wanted = 0;
    switch (hotkey.action) {
        case HotkeyAction::CloseHalf:
            wanted = held / 2;
            break;
        case HotkeyAction::ClosePosition:
            wanted = held;  // the whole position, as it is: rounding would leave a remainder
            break;
        default:
            wanted = hotkey.quantity.value_or(0);
    }
    ticket.quantity = hotkey.action == HotkeyAction::ClosePosition
                          ? wanted
                          : round_to(wanted, step, Rounding::Down);
    if (!(ticket.quantity > 0)) {
        return Refusal(fmt::format("quantity {} rounds to 0 at the increment {}",
                                   plain_number(wanted), plain_number(step)));
    }

    // Limit orders always have a price; a close has one only when the binding has an offset.
    if (!closing || hotkey.price_offset) {
        const double offset = hotkey.price_offset.value_or(0);
        const double wanted_price = buying ? reference + offset : reference - offset;
        const double increment = price_increment(context);
        if (increment == 0) {
            return Refusal(fmt::format("no price increment is known for {}", symbol));
        }
        const double price =
            round_to(wanted_price, increment, buying ? Rounding::Down : Rounding::Up);
        if (!(price > 0)) {
            return Refusal(fmt::format("limit price {} is not above 0", plain_number(price)));
        }
        ticket.limit_price = price;
    }

    if (auto refusal = check_order_limits(order_request(ticket), limits,
                                          ReferenceQuote{reference, *age}, multiplier(context))) {
        return Refusal(std::move(*refusal));
    }
    return ticket;
}

}  // namespace tessaline::tui
