/*
 * Turns scenario JSON into route answers. scenario_entry picks a member of one scenario section,
 * and keyed_entry narrows a keyed table to one name or its "*" member. scripted_reply builds the
 * HTTP reply a spec describes, and scripted_pushes schedules the spec's push messages or channel
 * closes on a session. Handlers pass the optional from step to step, so a missing section, key or
 * name ends in the handler's own fallback reply.
 */
#include "sim/dxtrade/routes_scripted.h"

namespace tessaline::sim {

std::optional<simdjson::dom::element> scenario_entry(const Simulator& sim, std::string_view section,
                                                     std::string_view key) {
    const auto root = sim.scenario().section(section);
    if (!root) return std::nullopt;
    simdjson::dom::element value;
    // Indexing fails when the key is absent or the section is not an object; either way the caller
    // gets none and falls back.
    if ((*root)[key].get(value) != simdjson::SUCCESS) return std::nullopt;
    return value;
}

std::optional<simdjson::dom::element> keyed_entry(std::optional<simdjson::dom::element> table,
                                                  std::string_view name) {
    if (!table) return std::nullopt;
    simdjson::dom::element value;
    // An exact name wins over "*": with {"AAPL":A,"*":B}, "AAPL" gives A and "MSFT" gives B.
    if ((*table)[name].get(value) == simdjson::SUCCESS) return value;
    if ((*table)["*"].get(value) == simdjson::SUCCESS) return value;
    return std::nullopt;
}

std::string message_text(simdjson::dom::element value) {
    std::string_view text;
    if (value.get_string().get(text) == simdjson::SUCCESS) return std::string(text);
    return simdjson::minify(value);
}

HttpReply scripted_reply(std::optional<simdjson::dom::element> spec, HttpReply fallback) {
    if (!spec) return fallback;
    std::uint64_t status = 200;
    // A "status" that is missing, negative or not an integer leaves 200.
    if ((*spec)["status"].get_uint64().get(status) != simdjson::SUCCESS) status = 200;
    HttpReply reply;
    simdjson::dom::element json;
    std::string_view text;
    // "json" is chosen over "text" when a spec has both; a spec with neither answers an empty JSON
    // object.
    if ((*spec)["json"].get(json) == simdjson::SUCCESS) {
        reply = json_reply(static_cast<http::status>(status), simdjson::minify(json));
    } else if ((*spec)["text"].get_string().get(text) == simdjson::SUCCESS) {
        reply = html_reply(static_cast<http::status>(status), std::string(text));
    } else {
        reply = json_reply(static_cast<http::status>(status), "{}");
    }
    std::uint64_t delay = 0;
    // Without "delay_ms" the reply keeps whatever delay json_reply or html_reply gave it.
    if ((*spec)["delay_ms"].get_uint64().get(delay) == simdjson::SUCCESS) {
        reply.delay = std::chrono::milliseconds(delay);
    }
    return reply;
}

void scripted_pushes(Simulator& sim, const Session& session,
                     std::optional<simdjson::dom::element> spec) {
    if (!spec) return;
    simdjson::dom::array pushes;
    if ((*spec)["push"].get_array().get(pushes) != simdjson::SUCCESS) return;
    // Each entry's delay counts from now, not from the previous entry, so entries with equal
    // delays are scheduled for the same moment.
    for (simdjson::dom::element push : pushes) {
        std::uint64_t delay = 0;
        if (push["delay_ms"].get_uint64().get(delay) != simdjson::SUCCESS) delay = 0;
        bool close = false;
        // A close entry ignores any "message" it also has; an entry with neither a message nor
        // close true is skipped.
        if (push["close"].get_bool().get(close) == simdjson::SUCCESS && close) {
            sim.close_session_channels(session.id, std::chrono::milliseconds(delay));
            continue;
        }
        simdjson::dom::element message;
        if (push["message"].get(message) != simdjson::SUCCESS) continue;
        sim.push_to_session(session.id, message_text(message), std::chrono::milliseconds(delay));
    }
}

}  // namespace tessaline::sim
