// Answers chosen by the scenario for the REST routes of the trading operations. A reply spec is
// an object: "status" (default 200), "json" (any JSON value, sent compact) or "text" (sent as
// it is, as HTML), and "delay_ms" (wait before answering).
#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

#include "sim/dxtrade/routes.h"

namespace tessaline::sim {

// The member `key` of the scenario section `section` (e.g. "lookup" / "suggest").
std::optional<simdjson::dom::element> scenario_entry(const Simulator& sim, std::string_view section,
                                                     std::string_view key);

// The member named `name` of a keyed table, else its "*" member.
std::optional<simdjson::dom::element> keyed_entry(std::optional<simdjson::dom::element> table,
                                                  std::string_view name);

// The reply a spec describes; `fallback` when there is no spec.
HttpReply scripted_reply(std::optional<simdjson::dom::element> spec, HttpReply fallback);

// Pushes every {"delay_ms": N, "message": envelope} of the scenario entry's `push` list to the
// session; an entry {"delay_ms": N, "close": true} ends the session's push channels instead.
void scripted_pushes(Simulator& sim, const Session& session,
                     std::optional<simdjson::dom::element> spec);

// Compact JSON text of a value, or the text itself when it is a JSON string.
std::string message_text(simdjson::dom::element value);

}  // namespace tessaline::sim
