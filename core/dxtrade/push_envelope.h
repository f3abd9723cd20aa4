// WsEnvelope: the parsed JSON object of one push message, and dispatch on its type.
#pragma once

#include <simdjson.h>

#include <optional>
#include <string_view>

#include "core/dxtrade/push_event.h"

namespace tessaline {

// Views into the parser that read the message; valid while that parser is untouched.
struct WsEnvelope {
    std::string_view type;
    // Absent members count as JSON null.
    std::optional<simdjson::dom::element> account_id;
    std::optional<simdjson::dom::element> body;
};

// Always yields an event: push::Unhandled at worst.
PushEvent dispatch(const WsEnvelope& envelope);

// Which account data a message type carries; absent for market data and the rest.
std::optional<AccountDataKind> account_data_kind(std::string_view type);

// The account id text of a JSON value: null (or absent) gives "", a string itself, a number
// its decimal text, anything else its compact JSON text.
std::string account_id_text(const std::optional<simdjson::dom::element>& value);

}  // namespace tessaline
