// The request bodies of DXtrade order entry, built apart from the requests so their exact text
// can be checked on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/broker/broker.h"

namespace tessaline::dxtrade {

// The order body: members in ascending name order, one leg, prices only for the order types
// that take them, the route only when there is one.
std::string order_body(const OrderRequest& order, std::string_view account_id,
                       const std::optional<std::string>& default_stock_route,
                       std::string_view request_id);

// The close-position body, members in declaration order (not sorted); no accountId member
// when there is no account.
std::string close_position_body(const std::optional<std::string>& account_id,
                                std::string_view position_code, std::string_view symbol,
                                std::string_view request_id);

// An instrument id text read as a signed 64-bit decimal integer ("+42" gives 42); absent for
// anything else ("42a", "+", "").
std::optional<std::int64_t> parse_instrument_id(std::string_view text);

}  // namespace tessaline::dxtrade
