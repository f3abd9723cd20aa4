/*
 * Translates an order request into the TWS stock-order message: side, type and time in force
 * become TWS's text codes, the limit and stop prices are copied only for types that take them, and
 * the client id becomes the order reference. The three private mappings feed tws_stock_order,
 * which returns a config error instead of an order when a needed price or the client id is
 * missing.
 */
#include "core/ibkr/order_wire.h"

#include <fmt/format.h>

#include "core/broker/client_id.h"

// The mappings below list every value of the order vocabulary and have no default.
#pragma GCC diagnostic error "-Wswitch"

namespace tessaline {
namespace {

std::string tws_action(Side side) {
    switch (side) {
        case Side::Buy:
            return "BUY";
        case Side::Sell:
            return "SELL";
    }
    return "";
}

std::string tws_order_type(OrderType type) {
    switch (type) {
        case OrderType::Market:
            return "MKT";
        case OrderType::Limit:
            return "LMT";
        case OrderType::Stop:
            return "STP";
        case OrderType::StopLimit:
            return "STP LMT";
    }
    return "";
}

std::string tws_tif(TimeInForce tif) {
    switch (tif) {
        case TimeInForce::Day:
            return "DAY";
        case TimeInForce::Gtc:
            return "GTC";
        case TimeInForce::Ioc:
            return "IOC";
    }
    return "";
}

}  // namespace

Result<tws::StockOrder> tws_stock_order(const OrderRequest& request) {
    const auto missing = [&](std::string_view price) {
        return tl::unexpected(BrokerError::config(fmt::format(
            "{} price required for {} orders", price, order_type_text(request.order_type))));
    };
    tws::StockOrder order;
    order.action = tws_action(request.side);
    order.quantity = request.quantity;
    order.order_type = tws_order_type(request.order_type);
    if (takes_limit_price(request.order_type)) {
        if (!request.limit_price) return missing("Limit");
        order.limit_price = request.limit_price;
    }
    // A stop-limit order passes both checks, so when it lacks both prices the limit price is the
    // one reported.
    if (takes_stop_price(request.order_type)) {
        if (!request.stop_price) return missing("Stop");
        order.aux_price = request.stop_price;
    }
    order.tif = tws_tif(request.time_in_force);
    if (auto named = require_client_id(request.client_id, "order"); !named)
        return tl::unexpected(named.error());
    order.order_ref = request.client_id;
    return order;
}

}  // namespace tessaline
