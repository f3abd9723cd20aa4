// Short-locate push bodies as ShortLocateRequest records. `now_ms` stands in for a missing
// creation time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/dxtrade/wire_records.h"
#include "core/model/records.h"

namespace tessaline {

// The "state" of a SHORT_LOCATE_ORDER entry (PRICE_INQUIRED, LOCATE_OFFER_RECEIVED, ...).
ShortLocateStatus status_from_order_state(std::string_view state);

// The "status" of a short-locate update body (PENDING, QUOTED, ACCEPTED, ...).
ShortLocateStatus status_from_update_status(std::string_view status);

ShortLocateRequest short_locate_from_order(ShortLocateOrderWire order, std::int64_t now_ms);

// Absent when the body carries neither "id" nor "requestId".
std::optional<ShortLocateRequest> short_locate_from_update(ShortLocateUpdateBody body,
                                                           std::int64_t now_ms);

}  // namespace tessaline
