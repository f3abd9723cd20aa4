// The --json documents of the commands: the records under their own field names, absent values
// as null, numbers as numbers, an epoch-millisecond time also as ISO 8601 UTC beside it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/broker/broker_error.h"
#include "core/state/account_state.h"

namespace tessaline {
class JsonWriter;
}

namespace tessaline::json_views {

std::string status(const AccountState& state);
std::string positions(const AccountState& state);
std::string orders(const AccountState& state);
std::string accounts(const AccountState& state);
std::string locate_destinations(const AccountState& state);
std::string locate_requests(const AccountState& state);
// The quote that answered a locate request, or null when none came.
std::string locate_quote(const std::optional<ShortLocateRequest>& request);
// The answer to an accept or decline: the locate id and the status it now has.
std::string locate_decision(const std::string& locate_id, ShortLocateStatus status);

// One symbol of the lookup: its first search match and the instrument details, or what failed.
struct LookupEntry {
    std::string query;
    std::optional<SymbolMatch> match;
    std::optional<Instrument> instrument;
    std::optional<BrokerError> error;
};
std::string lookup(const std::vector<LookupEntry>& entries);

// One record in the compact style, as the documents above write it (for JSON Lines streams).
std::string position_object(const Position& position);
std::string metrics_object(const AccountMetrics& metrics);

// An error as a member value: {"kind": ..., "message": ...}, or null when there is none.
void write_error(JsonWriter& writer, const std::optional<BrokerError>& error);

// "2023-11-14T22:13:20.000Z"
std::string iso_utc(std::int64_t epoch_millis);

}  // namespace tessaline::json_views
