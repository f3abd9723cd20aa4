// DXtrade order entry: place an order (after an informational pre-check), cancel an order,
// close a position. Each is one or two blocking requests on the caller's thread.
#include "core/dxtrade/order_entry.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "core/broker/client_id.h"
#include "core/dxtrade/account_switch.h"
#include "core/dxtrade/rest_operations.h"
#include "core/dxtrade/uuid.h"
#include "core/log/log.h"
#include "core/model/json_writer.h"

// The wire mappings below list every value of the order vocabulary and have no default.
#pragma GCC diagnostic error "-Wswitch"

namespace tessaline::dxtrade {
namespace {

// The quantity with the side's sign: an integer when it is a non-zero whole number, otherwise
// a floating-point number (a zero quantity gives 0.0).
void write_signed_quantity(JsonWriter& writer, const OrderRequest& order) {
    // The sign comes from the side alone, whatever the sign of the stored quantity: -3 or 3 with
    // Sell gives -3, and with Buy gives 3.
    double value = std::fabs(order.quantity);
    if (order.side == Side::Sell) value = -value;
    // Whole values are written without a fraction, so a sell of 2.0 goes out as -2 and a sell of
    // 2.5 as -2.5. NaN and infinities fail isfinite and go through writer.number.
    if (order.quantity != 0.0 && std::isfinite(value) && std::trunc(value) == value) {
        constexpr double limit = 9223372036854775808.0;  // 2^63
        // Casting a double outside the int64 range is undefined behaviour, so values at or beyond
        // ±2^63 are clamped to the int64 limits instead. -2^63 itself is representable and takes
        // the cast below.
        if (value >= limit) {
            writer.integer(std::numeric_limits<std::int64_t>::max());
        } else if (value < -limit) {
            writer.integer(std::numeric_limits<std::int64_t>::min());
        } else {
            writer.integer(static_cast<std::int64_t>(value));
        }
        return;
    }
    writer.number(value);
}

// The wire names of the order vocabulary. A stop order is "STOP_MARKET": the type the server
// takes a stopPrice with.
std::string_view wire_side(Side side) {
    // Each switch here names every enumerator. With -Wswitch made an error at the top of the file,
    // a new enumerator without a case stops the build. The trailing empty return is reached only
    // for a value outside the enumeration.
    switch (side) {
        case Side::Buy:
            return "BUY";
        case Side::Sell:
            return "SELL";
    }
    return "";
}

std::string_view wire_order_type(OrderType type) {
    switch (type) {
        case OrderType::Market:
            return "MARKET";
        case OrderType::Limit:
            return "LIMIT";
        case OrderType::Stop:
            return "STOP_MARKET";
        case OrderType::StopLimit:
            return "STOP_LIMIT";
    }
    return "";
}

std::string_view wire_time_in_force(TimeInForce tif) {
    switch (tif) {
        case TimeInForce::Day:
            return "DAY";
        case TimeInForce::Gtc:
            return "GTC";
        case TimeInForce::Ioc:
            return "IOC";
    }
    return "";
}

std::string_view wire_position_effect(PositionEffect effect) {
    switch (effect) {
        case PositionEffect::Opening:
            return "OPENING";
        case PositionEffect::Closing:
            return "CLOSING";
    }
    return "";
}

// "gwt-uid-{number}-{suffix}" with a number drawn from a fresh UUID.
Result<std::string> request_id(std::string_view suffix) {
    // A failure to draw the UUID is passed on, and no id is produced.
    const auto uuid = new_uuid_v4();
    if (!uuid) return tl::unexpected(uuid.error());
    // When called through new_request_id, the suffix is the session's tracking id.
    return fmt::format("gwt-uid-{}-{}", uuid_request_number(*uuid), suffix);
}

// One line about the pre-check's answer; the pre-check only informs.
void report_precheck(const HttpOutcome& outcome) {
    // A transport failure is only logged; place_order goes on to send the order whatever happens
    // here.
    if (!outcome) {
        write_stderr(
            fmt::format("[order] pre-check failed (continuing): {}\n", outcome.error().text));
        return;
    }
    // An HTTP error status is logged the same way and is not turned into an error.
    if (outcome->is_error()) {
        write_stderr(fmt::format("[order] pre-check failed (continuing): {}\n",
                                 outcome->status_error_text()));
        return;
    }
    const std::string& body = outcome->body;
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    double resulting_bp = 0.0;
    // When the body is not JSON or has no numeric resultingBP, only the first 500 characters of
    // the body are logged. The {:.500} precision truncates the string.
    if (parser.parse(body).get(root) != simdjson::SUCCESS ||
        root["resultingBP"].get_double().get(resulting_bp) != simdjson::SUCCESS) {
        write_stderr(fmt::format("[order] pre-check response: {:.500}\n", body));
        return;
    }
    double bp_effect = 0.0;
    // A missing estimatedBPEffect is shown as 0, and a missing potentialDayTrader flag below is
    // shown as false, so an incomplete answer is still reported in full.
    if (root["estimatedBPEffect"].get_double().get(bp_effect) != simdjson::SUCCESS) bp_effect = 0;
    bool day_trader = false;
    if (root["metrics"]["potentialDayTrader"].get_bool().get(day_trader) != simdjson::SUCCESS) {
        day_trader = false;
    }
    write_stderr(
        fmt::format("[order] pre-check: resultingBP={:.2f}, estimatedBPEffect={:.4f}, "
                    "PDT={}\n",
                    resulting_bp, bp_effect, day_trader));
}

// Passes the error through unchanged; otherwise the body is moved out of the response instead of
// copied.
Result<std::string> answer_text(Result<HttpResponse> response) {
    if (!response) return tl::unexpected(response.error());
    return std::move(response->body);
}

}  // namespace

// Only one leading '+' is stripped. "-5" is accepted as -5 because from_chars reads the minus
// itself.
std::optional<std::int64_t> parse_instrument_id(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars would accept the '-' left after a stripped '+', so "+-5" is refused here
        // explicitly.
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters ("42a") leave end short of the text's end. A value beyond the int64
    // range gives result_out_of_range. Both give nullopt.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Keys are written by hand in ascending name order, so a new member must go in at its sorted place
// to keep the body text unchanged for other keys.
std::string order_body(const OrderRequest& order, std::string_view account_id,
                       const std::optional<std::string>& default_stock_route,
                       std::string_view request_id) {
    const bool takes_limit = takes_limit_price(order.order_type);
    const bool takes_stop = takes_stop_price(order.order_type);
    std::string out;
    JsonWriter writer(out);
    writer.begin_object();
    writer.key("accountId");
    writer.string(account_id);
    // The routing block appears only when the session has a default stock route.
    if (default_stock_route) {
        writer.key("additionalParameters");
        writer.begin_object();
        writer.key("DXBRO_ROUTING");
        writer.string(*default_stock_route);
        writer.end_object();
    }
    writer.key("legs");
    writer.begin_array();
    writer.begin_object();
    // An instrument id that does not parse is left out silently; the leg still names the
    // instrument by symbol.
    if (order.instrument_id) {
        if (const auto id = parse_instrument_id(*order.instrument_id)) {
            writer.key("instrumentId");
            writer.integer(*id);
        }
    }
    writer.key("positionEffect");
    // A request without a position effect is sent as OPENING.
    writer.string(wire_position_effect(order.position_effect.value_or(PositionEffect::Opening)));
    writer.key("ratioQuantity");
    // Orders are always single-leg, so the ratio is fixed at 1.
    writer.integer(1);
    writer.key("symbol");
    writer.string(order.symbol);
    writer.end_object();
    writer.end_array();
    // A price is written only when it is both given and used by the order type. A Market order
    // that carries a limit_price gets no limitPrice member.
    if (order.limit_price && takes_limit) {
        writer.key("limitPrice");
        writer.number(*order.limit_price);
    }
    writer.key("orderSide");
    writer.string(wire_side(order.side));
    writer.key("orderType");
    writer.string(wire_order_type(order.order_type));
    writer.key("quantity");
    write_signed_quantity(writer, order);
    writer.key("requestId");
    writer.string(request_id);
    // Same rule for the stop price: takes_stop_price decides, so a Limit order's stop_price is
    // dropped.
    if (order.stop_price && takes_stop) {
        writer.key("stopPrice");
        writer.number(*order.stop_price);
    }
    writer.key("timeInForce");
    writer.string(wire_time_in_force(order.time_in_force));
    writer.end_object();
    return out;
}

// The key members are nested under positionKey. Unlike order_body, accountId is omitted entirely
// rather than sent empty when there is no account.
std::string close_position_body(const std::optional<std::string>& account_id,
                                std::string_view position_code, std::string_view symbol,
                                std::string_view request_id) {
    std::string out;
    JsonWriter writer(out);
    writer.begin_object();
    writer.key("positionKey");
    writer.begin_object();
    if (account_id) {
        writer.key("accountId");
        writer.string(*account_id);
    }
    writer.key("positionCode");
    writer.string(position_code);
    writer.key("symbol");
    writer.string(symbol);
    writer.end_object();
    writer.key("requestId");
    writer.string(request_id);
    writer.end_object();
    return out;
}

// Steps in order: the account must match the session's current one and pass guard_account, a
// client id is required, the body is built, a pre-check is sent and only logged, and then the
// order itself is posted. Any failed check returns before anything is sent.
Result<std::string> place_order(const DxTradeSession& session, const OrderRequest& order) {
    const std::optional<std::string> account = session_account(session);
    // The order goes to the selected account, which need not be the one the front end showed
    // when the order was made: the server can push another current account meanwhile.
    if (order.account_id && order.account_id != account) {
        return tl::unexpected(BrokerError::config(fmt::format(
            "the order is for account {}, but the session now trades on {}: nothing was sent",
            *order.account_id,
            account ? fmt::format("account {}", *account) : std::string("no account"))));
    }
    if (auto allowed = guard_account(session, account); !allowed)
        return tl::unexpected(allowed.error());
    if (auto named = require_client_id(order.client_id, "order"); !named)
        return tl::unexpected(named.error());
    // When guard_account lets a session without an account through, accountId is sent as an empty
    // string.
    const std::string account_id = account.value_or("");
    // The caller's client id doubles as the requestId in the body.
    const std::string& id = order.client_id;
    const std::string body = order_body(order, account_id, session.default_stock_route, id);
    write_stderr(fmt::format("[order] payload: {}\n", body));

    const HeaderList headers = rest_headers(session);
    const std::string precheck_url =
        fmt::format("{}/api/prospectiveMetrics/orders/single", session.base_url);
    write_stderr(fmt::format("[order] POST {} (pre-check)\n", precheck_url));
    // The pre-check gets the identical body and headers. Its outcome goes only to report_precheck,
    // never into the return value.
    report_precheck(session.http->send("POST", precheck_url, headers, body));

    const std::string order_url = fmt::format("{}/api/orders/single", session.base_url);
    write_stderr(fmt::format("[order] POST {} (order)\n", order_url));
    // check_state_change receives the outcome and a label naming the request id for its messages.
    // The send is marked changes_state, unlike the pre-check.
    return answer_text(check_state_change(
        session.http->send("POST", order_url, headers, body, {.changes_state = true}),
        fmt::format("order request {}", id)));
}

// Cancels on the account passed in, not on the session's current one. Both query values are
// URL-encoded before being put into the URL.
Result<std::string> cancel_order(const DxTradeSession& session, const std::string& account_id,
                                 const std::string& order_id) {
    if (auto allowed = guard_account(session, account_id); !allowed)
        return tl::unexpected(allowed.error());
    const std::string url =
        fmt::format("{}/api/orders/cancel?accountId={}&orderChainId={}", session.base_url,
                    encode_query_value(account_id), encode_query_value(order_id));
    return answer_text(check_state_change(session.http->send("DELETE", url, rest_headers(session),
                                                             std::nullopt, {.changes_state = true}),
                                          fmt::format("cancel request for order {}", order_id)));
}

// Each call draws a fresh UUID, so two calls give different ids unless the UUID source fails.
Result<std::string> new_request_id(const DxTradeSession& session) {
    return request_id(session.tracking_id);
}

// The client id is checked before the session account is read, so a missing id fails without
// touching the account.
Result<std::string> close_position(const DxTradeSession& session, const std::string& position_code,
                                   const std::string& symbol, const std::string& client_id) {
    if (auto named = require_client_id(client_id, "close"); !named)
        return tl::unexpected(named.error());
    const std::optional<std::string> account_id = session_account(session);
    if (auto allowed = guard_account(session, account_id); !allowed)
        return tl::unexpected(allowed.error());
    const std::string body = close_position_body(account_id, position_code, symbol, client_id);
    const std::string url = fmt::format("{}/api/positions/close", session.base_url);
    return answer_text(check_state_change(
        session.http->send("POST", url, rest_headers(session), body, {.changes_state = true}),
        fmt::format("close request {}", client_id)));
}

}  // namespace tessaline::dxtrade
