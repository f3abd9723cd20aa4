// Filling the fields of a pushed order that the server leaves out but the views need.
#pragma once

#include <optional>
#include <string_view>

#include "core/model/records.h"

namespace tessaline {

// Each rule fills only an absent field: account from the message's account id (when not
// empty), instrument from `first_instrument` (the smallest member name of the order's
// "instruments" object), side from the sign of quantity, tif from timeInForce, issueTime from
// createdTime, transactionTime from lastFillTime or else modifiedTime.
void complete_order(Order& order, std::string_view account_id,
                    std::optional<std::string_view> first_instrument);

}  // namespace tessaline
