// An OrderRequest in TWS's PLACE_ORDER terms: action, order type with its prices, time in force
// and order reference. The account is the broker's to set.
#pragma once

#include "core/broker/broker.h"
#include "core/ibkr/messages.h"

namespace tessaline {

// The order's TWS form, or a ConfigError when its type lacks a price it needs ("Limit price
// required for LIMIT orders") or it has no client id. The position effect is not carried.
Result<tws::StockOrder> tws_stock_order(const OrderRequest& request);

}  // namespace tessaline
