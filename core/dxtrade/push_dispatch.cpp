// dispatch: a push message's body decoded by its type into a PushEvent.
#include <utility>

#include "core/dxtrade/json_read.h"
#include "core/dxtrade/order_completion.h"
#include "core/dxtrade/price_convert.h"
#include "core/dxtrade/push_envelope.h"
#include "core/dxtrade/rejection_scan.h"
#include "core/dxtrade/short_locate_convert.h"
#include "core/dxtrade/timestamp_text.h"
#include "core/dxtrade/wire_decode.h"

namespace tessaline {

using json_read::ReadError;
using simdjson::dom::element;

namespace {

using simdjson::dom::element_type;

push::Unhandled unhandled(const WsEnvelope& envelope) {
    push::Unhandled event;
    event.type.assign(envelope.type);
    if (envelope.body)
        json_read::append_compact(event.body.text, *envelope.body);
    else
        event.body.text = "null";
    return event;
}

// The body decoded as one record; false when absent or not decodable.
template <typename T>
bool body_as(const WsEnvelope& envelope, T& out) {
    if (!envelope.body) return false;
    ReadError error;
    return decode(*envelope.body, out, error);
}

std::optional<PushEvent> dispatch_orders(const WsEnvelope& envelope) {
    simdjson::dom::array items;
    if (!envelope.body || envelope.body->get_array().get(items) != simdjson::SUCCESS)
        return std::nullopt;
    push::Orders event;
    event.account_id = account_id_text(envelope.account_id);
    json_read::reserve_claimed(event.orders, items.size());
    ReadError error;
    for (const element item : items) {
        Order& order = event.orders.emplace_back();
        std::optional<std::string_view> first_instrument;
        if (!decode_pushed_order(item, order, first_instrument, error)) return std::nullopt;
        complete_order(order, event.account_id, first_instrument);
    }
    return event;
}

// Each element of the body's array decoded into one reused record and converted at once.
template <typename Wire, typename Convert>
bool convert_each(const WsEnvelope& envelope, std::vector<PriceUpdate>& out, Convert&& convert) {
    simdjson::dom::array items;
    if (!envelope.body || envelope.body->get_array().get(items) != simdjson::SUCCESS) return false;
    json_read::reserve_claimed(out, items.size());
    ReadError error;
    for (const element item : items) {
        Wire wire;
        if (!decode(item, wire, error)) return false;
        if (auto price = convert(std::move(wire))) out.push_back(std::move(*price));
    }
    return true;
}

std::optional<PushEvent> dispatch_quotes(const WsEnvelope& envelope) {
    push::Quotes event;
    if (!convert_each<QuoteWire>(envelope, event.prices, price_from_quote)) return std::nullopt;
    return event;
}

std::optional<PushEvent> dispatch_trades(const WsEnvelope& envelope) {
    push::Trades event;
    if (!convert_each<TradeWire>(envelope, event.prices, price_from_trade)) return std::nullopt;
    return event;
}

std::optional<PushEvent> dispatch_short_locate_update(const WsEnvelope& envelope) {
    ShortLocateUpdateBody body;
    if (!body_as(envelope, body)) return std::nullopt;
    auto request = short_locate_from_update(std::move(body), now_millis());
    if (!request) return std::nullopt;
    return push::ShortLocateUpdate{std::move(*request)};
}

std::optional<PushEvent> dispatch_short_locate_orders(const WsEnvelope& envelope) {
    std::vector<ShortLocateOrderWire> orders;
    if (!body_as(envelope, orders)) return std::nullopt;
    push::ShortLocateOrders event;
    event.requests.reserve(orders.size());
    const std::int64_t now = now_millis();
    for (ShortLocateOrderWire& order : orders)
        event.requests.push_back(short_locate_from_order(std::move(order), now));
    return event;
}

std::optional<PushEvent> dispatch_account_switched(const WsEnvelope& envelope) {
    push::AccountSwitched event;
    simdjson::dom::object object;
    if (envelope.body && envelope.body->get_object().get(object) == simdjson::SUCCESS) {
        element id;
        std::string_view text;
        if (object.at_key("accountId").get(id) == simdjson::SUCCESS &&
            id.get_string().get(text) == simdjson::SUCCESS)
            event.account_id.assign(text);
    }
    return event;
}

std::optional<PushEvent> dispatch_message(const WsEnvelope& envelope) {
    simdjson::dom::array entries;
    if (!envelope.body || envelope.body->get_array().get(entries) != simdjson::SUCCESS)
        return std::nullopt;
    auto rejections = scan_rejections(entries);
    if (rejections.empty()) return std::nullopt;
    return push::OrderRejections{std::move(rejections)};
}

// The event of a known type, or nothing when the type is unknown or the body does not decode.
std::optional<PushEvent> dispatch_known(const WsEnvelope& envelope) {
    const std::string_view type = envelope.type;
    if (type == "ACCOUNTS") {
        AccountsBody body;
        if (!body_as(envelope, body)) return std::nullopt;
        return push::Accounts{std::move(body.availableAccounts), std::move(body.currentAccount)};
    }
    if (type == "ACCOUNT_SWITCHED") return dispatch_account_switched(envelope);
    if (type == "ACCOUNT_METRICS") {
        AccountMetricsBody body;
        if (!body_as(envelope, body)) return std::nullopt;
        return push::Metrics{std::move(body.allMetrics).value_or(AccountMetrics{}),
                             account_id_text(envelope.account_id)};
    }
    if (type == "ORDERS") return dispatch_orders(envelope);
    if (type == "POSITIONS") {
        std::vector<Position> positions;
        if (!body_as(envelope, positions)) return std::nullopt;
        return push::Positions{account_id_text(envelope.account_id), std::move(positions)};
    }
    if (type == "QUOTE") return dispatch_quotes(envelope);
    if (type == "TRADE") return dispatch_trades(envelope);
    if (type == "SUMMARY") {
        std::vector<SummaryWire> summaries;
        if (!body_as(envelope, summaries)) return std::nullopt;
        return push::Summaries{};
    }
    if (type == "SHORT_LOCATE_DESTINATIONS") {
        ShortLocateDestinationsBody body;
        if (!body_as(envelope, body)) return std::nullopt;
        return push::ShortLocateDestinations{std::move(body.destinationCodes)};
    }
    if (type == "SHORT_LOCATE_ORDER") return dispatch_short_locate_orders(envelope);
    if (type == "SHORT_LOCATE_UPDATE" || type == "SHORT_LOCATE_QUOTE" ||
        type == "SHORT_LOCATE_STATUS" || type == "SHORT_LOCATE_REQUEST")
        return dispatch_short_locate_update(envelope);
    if (type == "INSTRUMENTS") {
        std::vector<Instrument> instruments;
        if (!body_as(envelope, instruments)) return std::nullopt;
        return push::Instruments{std::move(instruments)};
    }
    if (type == "CMEG_DEFAULT_BROKERAGE_ROUTING") {
        DefaultRoutesBody body;
        if (!body_as(envelope, body)) return std::nullopt;
        return push::DefaultRoutes{std::move(body.defaultRoutes)};
    }
    if (type == "USER_SETTINGS") {
        UserSettingsBody body;
        if (!body_as(envelope, body)) return std::nullopt;
        return push::UserSettings{std::move(body.settings)};
    }
    if (type == "LADDER") {
        std::vector<LadderBookWire> books;
        if (!body_as(envelope, books)) return std::nullopt;
        return push::Ladder{std::move(books)};
    }
    if (type == "TIME_AND_SALE") {
        std::vector<TimeAndSaleSymbolWire> entries;
        if (!body_as(envelope, entries)) return std::nullopt;
        return push::TimeAndSales{std::move(entries)};
    }
    if (type == "MESSAGE") return dispatch_message(envelope);
    return std::nullopt;
}

}  // namespace

std::string account_id_text(const std::optional<element>& value) {
    if (!value) return {};
    switch (value->type()) {
        case element_type::NULL_VALUE:
            return {};
        case element_type::STRING:
            return std::string(value->get_string().value_unsafe());
        default:
            return json_read::compact(*value);
    }
}

PushEvent dispatch(const WsEnvelope& envelope) {
    if (auto event = dispatch_known(envelope)) return std::move(*event);
    return unhandled(envelope);
}

}  // namespace tessaline
