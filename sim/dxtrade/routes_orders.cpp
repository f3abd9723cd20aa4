// Order entry (pre-check, order, cancel, close) and the order history request, whose orders
// are pushed afterwards as ORDERS messages.
#include <fmt/format.h>

#include "sim/dxtrade/json_text.h"
#include "sim/dxtrade/routes_scripted.h"

namespace tessaline::sim {
namespace {

HttpReply precheck(Simulator& sim, RouteRequest&) {
    return scripted_reply(
        scenario_entry(sim, "order_entry", "precheck"),
        json_reply(http::status::ok, R"({"resultingBP":24850.5,"estimatedBPEffect":-1149.87654,)"
                                     R"("metrics":{"potentialDayTrader":true}})"));
}

HttpReply place(Simulator& sim, RouteRequest& request) {
    HttpReply reply =
        scripted_reply(scenario_entry(sim, "order_entry", "order"),
                       json_reply(http::status::ok, R"({"orderId":"9001","status":"PLACED"})"));
    // Taken unless refused; a spec's "taken" says otherwise, e.g. for a gateway error status
    // answered after the server took the order.
    const auto spec = scenario_entry(sim, "order_entry", "order");
    bool taken = reply.response.result_int() < 400;
    bool given = false;
    if (spec && (*spec)["taken"].get_bool().get(given) == simdjson::SUCCESS) taken = given;
    if (taken && request.session != nullptr) {
        sim.accept_order(*request.session, request.http.body());
        // "list_accepted": the session's order list, with the order just taken, is pushed to its
        // channels as the server's order updates would show it.
        bool list = false;
        const auto knob = scenario_entry(sim, "order_entry", "list_accepted");
        if (knob && knob->get_bool().get(list) == simdjson::SUCCESS && list) {
            for (std::string& message : sim.snapshot_messages(*request.session)) {
                if (message.find(R"("type":"ORDERS")") == std::string::npos) continue;
                sim.push_to_session(request.session->id, std::move(message),
                                    std::chrono::milliseconds(50));
            }
        }
    }
    return reply;
}

HttpReply cancel(Simulator& sim, RouteRequest&) {
    return scripted_reply(scenario_entry(sim, "order_entry", "cancel"),
                          json_reply(http::status::ok, R"({"status":"CANCEL_REQUESTED"})"));
}

HttpReply close(Simulator& sim, RouteRequest&) {
    return scripted_reply(scenario_entry(sim, "order_entry", "close"),
                          json_reply(http::status::ok, R"({"status":"CLOSE_REQUESTED"})"));
}

// The envelope accountId of the session's current account.
std::string envelope_account(const Simulator& sim, const Session& session) {
    const auto& data = sim.scenario().account_data;
    const auto it = data.find(session.current_account);
    if (it != data.end()) return it->second.envelope_account_id;
    return json_quote(session.current_account);
}

// POST /api/orders/historyToOrders?from=..&to=..: "history" in the scenario gives the answer
// ("status", "json"/"text"), the orders pushed after "delay_ms" in ORDERS messages of
// "batch_size" orders, and further "messages" pushed after them.
HttpReply history(Simulator& sim, RouteRequest& request) {
    const auto spec = sim.scenario().section("history");
    HttpReply reply = scripted_reply(spec, json_reply(http::status::ok, "{}"));
    reply.delay = std::chrono::milliseconds(0);
    if (!spec || reply.response.result_int() >= 400) return reply;

    std::uint64_t delay = 0;
    if ((*spec)["delay_ms"].get_uint64().get(delay) != simdjson::SUCCESS) delay = 300;
    std::uint64_t batch_size = 0;
    if ((*spec)["batch_size"].get_uint64().get(batch_size) != simdjson::SUCCESS ||
        batch_size == 0) {
        batch_size = 100;
    }
    const std::string account = envelope_account(sim, *request.session);
    std::vector<std::string> messages;
    simdjson::dom::array orders;
    if ((*spec)["orders"].get_array().get(orders) == simdjson::SUCCESS) {
        std::string batch;
        std::size_t in_batch = 0;
        const auto flush = [&] {
            if (in_batch == 0) return;
            messages.push_back(envelope("ORDERS", account, "[" + batch + "]"));
            batch.clear();
            in_batch = 0;
        };
        for (simdjson::dom::element order : orders) {
            if (in_batch > 0) batch += ",";
            batch += simdjson::minify(order);
            if (++in_batch == batch_size) flush();
        }
        flush();
    }
    simdjson::dom::array extra;
    if ((*spec)["messages"].get_array().get(extra) == simdjson::SUCCESS) {
        for (simdjson::dom::element message : extra) messages.push_back(message_text(message));
    }
    // One millisecond apart so they keep their order.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        sim.push_to_session(request.session->id, std::move(messages[i]),
                            std::chrono::milliseconds(delay + i));
    }
    return reply;
}

const RouteRegistration k_order_routes{{
    {http::verb::post, "/api/prospectiveMetrics/orders/single", Access::SessionCsrf, precheck},
    {http::verb::post, "/api/orders/single", Access::SessionCsrf, place},
    {http::verb::delete_, "/api/orders/cancel", Access::SessionCsrf, cancel},
    {http::verb::post, "/api/positions/close", Access::SessionCsrf, close},
    {http::verb::post, "/api/orders/historyToOrders", Access::SessionCsrf, history},
}};

}  // namespace
}  // namespace tessaline::sim
