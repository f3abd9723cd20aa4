// Control routes, not part of the platform: tests and the demo make the running server lose
// its connections or start a new life.
//   POST /sim/drop?refuse_ms=N     cuts every push channel's connection; with N, new
//                                  connections are refused for N ms
//   POST /sim/restart?refuse_ms=N  forgets every session, then as /sim/drop
//   POST /sim/push                 the body (one JSON message) to every open push channel
//   POST /sim/freeze?ms=N          every open push channel hangs: writes nothing, acts on
//                                  nothing it reads (pings go unanswered), connection open;
//                                  for N ms, or without N until /sim/thaw
//   POST /sim/thaw                 ends a freeze
// Each answers {"channels":COUNT}: the channels cut, pushed to, frozen or thawed.
#include <simdjson.h>

#include <charconv>
#include <optional>

#include "sim/dxtrade/json_text.h"
#include "sim/dxtrade/routes.h"

namespace tessaline::sim {
namespace {

std::chrono::milliseconds refuse_time(const RouteRequest& request) {
    const std::string text = request.query_value("refuse_ms").value_or("0");
    long long ms = 0;
    std::from_chars(text.data(), text.data() + text.size(), ms);
    return std::chrono::milliseconds(std::max(ms, 0LL));
}

// The ms query value; none when absent or not a number.
std::optional<std::chrono::milliseconds> freeze_length(const RouteRequest& request) {
    const auto text = request.query_value("ms");
    if (!text) return std::nullopt;
    long long ms = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), ms);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return std::chrono::milliseconds(std::max(ms, 0LL));
}

HttpReply channels_reply(std::size_t count) {
    return json_reply(http::status::ok,
                      JsonObject().num("channels", static_cast<long long>(count)).done());
}

HttpReply drop(Simulator& sim, RouteRequest& request) {
    return channels_reply(sim.drop(refuse_time(request)));
}

HttpReply restart(Simulator& sim, RouteRequest& request) {
    return channels_reply(sim.restart(refuse_time(request)));
}

// Pushed compact, so a message written over several lines goes out as one Atmosphere unit.
HttpReply push(Simulator& sim, RouteRequest& request) {
    simdjson::dom::parser parser;
    simdjson::dom::element message;
    if (parser.parse(request.http.body()).get(message) != simdjson::SUCCESS) {
        return error_reply(http::status::bad_request, "The body is not one JSON message");
    }
    return channels_reply(sim.push_to_all(simdjson::minify(message)));
}

HttpReply freeze(Simulator& sim, RouteRequest& request) {
    if (request.query_value("ms") && !freeze_length(request)) {
        return error_reply(http::status::bad_request, "ms is not a number");
    }
    return channels_reply(sim.freeze(freeze_length(request)));
}

HttpReply thaw(Simulator& sim, RouteRequest& /*request*/) { return channels_reply(sim.thaw()); }

const RouteRegistration k_control_routes{{
    {http::verb::post, "/sim/drop", Access::Public, drop},
    {http::verb::post, "/sim/restart", Access::Public, restart},
    {http::verb::post, "/sim/push", Access::Public, push},
    {http::verb::post, "/sim/freeze", Access::Public, freeze},
    {http::verb::post, "/sim/thaw", Access::Public, thaw},
}};

}  // namespace
}  // namespace tessaline::sim
