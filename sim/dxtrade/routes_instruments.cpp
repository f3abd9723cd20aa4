// Symbol search, instrument details and the market-data subscriptions.
#include "sim/dxtrade/routes_scripted.h"

namespace tessaline::sim {
namespace {

// GET /api/suggest/multiasset?text=..: "lookup"."suggest" keyed by the search text.
HttpReply suggest(Simulator& sim, RouteRequest& request) {
    const std::string text = request.query_value("text").value_or("");
    return scripted_reply(keyed_entry(scenario_entry(sim, "lookup", "suggest"), text),
                          json_reply(http::status::ok, R"({"root":{"suggests":[]}})"));
}

// GET /api/instruments/info?symbol=..: "lookup"."info" keyed by the symbol.
HttpReply info(Simulator& sim, RouteRequest& request) {
    const std::string symbol = request.query_value("symbol").value_or("");
    return scripted_reply(keyed_entry(scenario_entry(sim, "lookup", "info"), symbol),
                          error_reply(http::status::not_found, "Instrument not found"));
}

// The subscriptions answer "lookup"."subscribe" (default: an empty object).
HttpReply subscribe(Simulator& sim, RouteRequest&) {
    return scripted_reply(scenario_entry(sim, "lookup", "subscribe"),
                          json_reply(http::status::ok, "{}"));
}

// PUT /api/marketdata: as the other subscriptions, and with push.quotes_on_subscribe the
// scenario's quotes go to the session's channels again.
HttpReply market_data(Simulator& sim, RouteRequest& request) {
    const auto& knobs = sim.scenario().push;
    if (knobs.quotes_on_subscribe && request.session != nullptr) {
        for (const auto& entry : knobs.quotes) {
            sim.push_to_session(request.session->id, entry.message, std::chrono::milliseconds(0));
        }
    }
    return subscribe(sim, request);
}

const RouteRegistration k_instrument_routes{{
    {http::verb::get, "/api/suggest/multiasset", Access::SessionCsrf, suggest},
    {http::verb::get, "/api/instruments/info", Access::SessionCsrf, info},
    {http::verb::put, "/api/instruments/subscribeInstrumentSymbols", Access::SessionCsrf,
     subscribe},
    {http::verb::put, "/api/marketdata", Access::SessionCsrf, market_data},
    {http::verb::put, "/api/marketdepth", Access::SessionCsrf, subscribe},
    {http::verb::put, "/api/timeandsale", Access::SessionCsrf, subscribe},
}};

}  // namespace
}  // namespace tessaline::sim
