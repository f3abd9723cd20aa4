// Control routes, not part of the platform: tests and the demo make the running server lose
// its connections or start a new life.
//   POST /sim/drop?refuse_ms=N     cuts every push channel's connection; with N, new
//                                  connections are refused for N ms
//   POST /sim/restart?refuse_ms=N  forgets every session, then as /sim/drop
// Both answer {"channels":COUNT} once the channels are cut.
#include <charconv>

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

const RouteRegistration k_control_routes{{
    {http::verb::post, "/sim/drop", Access::Public, drop},
    {http::verb::post, "/sim/restart", Access::Public, restart},
}};

}  // namespace
}  // namespace tessaline::sim
