// Order rejections carried by the trade log entries of a MESSAGE push.
#pragma once

#include <simdjson.h>

#include <vector>

#include "core/model/stream_update.h"

namespace tessaline {

// Every TRADE_LOG entry whose parametersTO has orderStatus "REJECTED" and a non-empty
// rejectReason, in order. Writes "[ws] ORDER REJECTED: symbol={} reason={}" to standard error
// for each one found.
std::vector<OrderRejection> scan_rejections(const simdjson::dom::array& entries);

}  // namespace tessaline
