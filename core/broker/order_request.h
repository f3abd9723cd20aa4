// OrderRequest: an order as the front ends make it, in the core's own vocabulary. Each back end
// turns the enumerations into its wire form in one switch of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaline {

enum class Side { Buy, Sell };
enum class OrderType { Market, Limit, Stop, StopLimit };
// What both back ends take: DXtrade's and TWS's DAY, GTC and IOC.
enum class TimeInForce { Day, Gtc, Ioc };
enum class PositionEffect { Opening, Closing };

struct OrderRequest {
    std::string symbol;
    Side side = Side::Buy;
    OrderType order_type = OrderType::Market;
    double quantity = 0.0;
    std::optional<double> limit_price;  // Limit and StopLimit
    std::optional<double> stop_price;   // Stop and StopLimit
    TimeInForce time_in_force = TimeInForce::Day;
    // Absent: the back end's default (DXtrade: opening; TWS is never told).
    std::optional<PositionEffect> position_effect;
    std::optional<std::string> instrument_id;
    // The account the order is meant for, as the front end showed it: when present, the order is
    // refused unless it is the account the session and the back end trade on at that moment.
    std::optional<std::string> account_id;
    // The id the order travels with (DXtrade's request id, TWS's order reference). Set where the
    // order enters the core (prepare_order); everything below refuses an order without one.
    std::string client_id;
};

// The one text form of each value, for display and the audit log: "BUY", "STOP_LIMIT", "GTC",
// "CLOSING".
std::string_view side_text(Side side);
std::string_view order_type_text(OrderType type);
std::string_view time_in_force_text(TimeInForce tif);
std::string_view position_effect_text(PositionEffect effect);

// The value a user's text names, ignoring ASCII case: the text forms above, and "stop-limit" or
// "stop limit" for StopLimit. Absent for anything else.
std::optional<Side> parse_side(std::string_view text);
std::optional<OrderType> parse_order_type(std::string_view text);
std::optional<TimeInForce> parse_time_in_force(std::string_view text);

// Whether the type takes a limit price (Limit, StopLimit) or a stop price (Stop, StopLimit).
bool takes_limit_price(OrderType type);
bool takes_stop_price(OrderType type);

}  // namespace tessaline
