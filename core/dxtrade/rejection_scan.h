// Order rejections carried by the trade log entries of a MESSAGE push.
#pragma once

#include <simdjson.h>

#include <string>
#include <vector>

#include "core/model/stream_update.h"

namespace tessaline {

struct RejectionScan {
    std::vector<OrderRejection> rejections;
    // A rejection entry's reason was neither a string nor an object with a string key.
    bool unreadable_reason = false;
};

// Every TRADE_LOG entry whose parametersTO has orderStatus "REJECTED" and a non-empty
// rejectReason, in order; entries marked "historyMessage": true replay old events and are
// skipped. A reason is a string, or an object {key, parameters, errorCode} whose key (with its
// parameters comma-separated in parentheses) becomes the text. Writes
// "[ws] ORDER REJECTED: symbol={} reason={}" to standard error for each one found.
RejectionScan scan_rejections(const simdjson::dom::array& entries);

}  // namespace tessaline
