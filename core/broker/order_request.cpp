/*
 * Maps the order enums to their upper-case texts and back, and says which order types carry a
 * limit or a stop price. Parsing compares text case-insensitively against the same text functions,
 * so each parse function returns the value whose text it matches. This holds only while each parse
 * loop lists every value.
 */
#include "core/broker/order_request.h"

#include "core/text/ascii.h"

// Every switch over the order vocabulary lists each value and has no default: a new value fails
// the build until every mapping says what it becomes.
#pragma GCC diagnostic error "-Wswitch"

namespace tessaline {

std::string_view side_text(Side side) {
    switch (side) {
        case Side::Buy:
            return "BUY";
        case Side::Sell:
            return "SELL";
    }
    // Reached only for a value outside the enum's listed ones, which then prints as "?".
    return "?";
}

std::string_view order_type_text(OrderType type) {
    switch (type) {
        case OrderType::Market:
            return "MARKET";
        case OrderType::Limit:
            return "LIMIT";
        case OrderType::Stop:
            return "STOP";
        case OrderType::StopLimit:
            return "STOP_LIMIT";
    }
    return "?";
}

std::string_view time_in_force_text(TimeInForce tif) {
    switch (tif) {
        case TimeInForce::Day:
            return "DAY";
        case TimeInForce::Gtc:
            return "GTC";
        case TimeInForce::Ioc:
            return "IOC";
    }
    return "?";
}

std::string_view position_effect_text(PositionEffect effect) {
    switch (effect) {
        case PositionEffect::Opening:
            return "OPENING";
        case PositionEffect::Closing:
            return "CLOSING";
    }
    return "?";
}

std::optional<Side> parse_side(std::string_view text) {
    for (const Side side : {Side::Buy, Side::Sell}) {
        // Case-insensitive, so "buy", "Buy" and "BUY" all give Side::Buy.
        if (ascii_iequal(text, side_text(side))) return side;
    }
    return std::nullopt;
}

std::optional<OrderType> parse_order_type(std::string_view text) {
    // The hyphen and space spellings are accepted in addition to "STOP_LIMIT", which the loop
    // below matches.
    if (ascii_iequal(text, "stop-limit") || ascii_iequal(text, "stop limit")) {
        return OrderType::StopLimit;
    }
    // The -Wswitch error does not cover these lists: a value left out of one would simply fail to
    // parse.
    for (const OrderType type :
         {OrderType::Market, OrderType::Limit, OrderType::Stop, OrderType::StopLimit}) {
        if (ascii_iequal(text, order_type_text(type))) return type;
    }
    return std::nullopt;
}

std::optional<TimeInForce> parse_time_in_force(std::string_view text) {
    for (const TimeInForce tif : {TimeInForce::Day, TimeInForce::Gtc, TimeInForce::Ioc}) {
        if (ascii_iequal(text, time_in_force_text(tif))) return tif;
    }
    return std::nullopt;
}

// StopLimit takes both a limit and a stop price, Limit only a limit price, Stop only a stop price,
// Market neither.
bool takes_limit_price(OrderType type) {
    switch (type) {
        case OrderType::Limit:
        case OrderType::StopLimit:
            return true;
        case OrderType::Market:
        case OrderType::Stop:
            return false;
    }
    return false;
}

bool takes_stop_price(OrderType type) {
    switch (type) {
        case OrderType::Stop:
        case OrderType::StopLimit:
            return true;
        case OrderType::Market:
        case OrderType::Limit:
            return false;
    }
    return false;
}

}  // namespace tessaline
