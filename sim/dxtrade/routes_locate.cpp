// Short locate: issue, accept, decline. "locate"."issue" is keyed by symbol, "accept" and
// "decline" by the locate id ("*" for any); each entry is a reply spec whose "push" list sends
// push messages (the quote), or ends the push channels, after their delays.
#include <fmt/format.h>

#include "sim/dxtrade/routes_scripted.h"

namespace tessaline::sim {
namespace {

HttpReply answer(Simulator& sim, RouteRequest& request, std::string_view operation,
                 std::string_view key) {
    const auto spec = keyed_entry(scenario_entry(sim, "locate", operation), key);
    HttpReply reply =
        scripted_reply(spec, json_reply(http::status::ok, R"({"status":"SUBMITTED"})"));
    if (reply.response.result_int() < 400) scripted_pushes(sim, *request.session, spec);
    add_cookie(reply, fmt::format("DXT_SLS={}; Path=/", sim.random_hex(8)));
    return reply;
}

HttpReply issue(Simulator& sim, RouteRequest& request) {
    return answer(sim, request, "issue", request.query_value("symbol").value_or(""));
}

HttpReply accept(Simulator& sim, RouteRequest& request) {
    return answer(sim, request, "accept", request.query_value("shortLocateOrderId").value_or(""));
}

HttpReply decline(Simulator& sim, RouteRequest& request) {
    return answer(sim, request, "decline", request.query_value("locateId").value_or(""));
}

const RouteRegistration k_locate_routes{{
    {http::verb::post, "/api/shortlocate/issue", Access::SessionCsrf, issue},
    {http::verb::post, "/api/shortlocate/accept", Access::SessionCsrf, accept},
    {http::verb::post, "/api/shortlocate/decline", Access::SessionCsrf, decline},
}};

}  // namespace
}  // namespace tessaline::sim
