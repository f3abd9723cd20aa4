// dispatch: a push message's body decoded by its type into a PushEvent.
#include <fmt/format.h>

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

// What a message type is called in a failure's description: the whole body, and one element of
// it for the types whose body is an array.
struct TypeNouns {
    std::string_view type;
    std::string_view body;
    std::string_view element;
};

// The nouns each message type uses in a failure text. describe scans this table linearly for an
// exact type match, and every type appears at most once. A type not listed here falls back to its
// own raw text for both nouns. ACCOUNT_SWITCHED is not listed because its dispatch never fails.
constexpr TypeNouns k_type_nouns[] = {
    {"ACCOUNTS", "accounts", "account"},
    {"ACCOUNT_METRICS", "account metrics", "account metrics"},
    {"ORDERS", "orders", "order"},
    {"POSITIONS", "positions", "position"},
    {"QUOTE", "quotes", "quote"},
    {"TRADE", "trades", "trade"},
    {"SUMMARY", "summaries", "summary"},
    {"SHORT_LOCATE_DESTINATIONS", "short locate destinations", "short locate destination"},
    {"SHORT_LOCATE_ORDER", "short locate orders", "short locate order"},
    {"SHORT_LOCATE_UPDATE", "short locate update", "short locate update"},
    {"SHORT_LOCATE_QUOTE", "short locate quote", "short locate quote"},
    {"SHORT_LOCATE_STATUS", "short locate status", "short locate status"},
    {"SHORT_LOCATE_REQUEST", "short locate request", "short locate request"},
    {"INSTRUMENTS", "instruments", "instrument"},
    {"CMEG_DEFAULT_BROKERAGE_ROUTING", "default routes", "default routes"},
    {"USER_SETTINGS", "user settings", "user settings"},
    {"LADDER", "ladder books", "ladder book"},
    {"TIME_AND_SALE", "time and sales", "time and sale"},
    {"MESSAGE", "messages", "message"},
};

// "position quantity: expected a number" (an element of the body failed) or
// "positions: expected an array" (the body itself did).
std::string describe(std::string_view type, const ReadError& error) {
    // Default for a type missing from the table: "FOO" describes both the body and an element as
    // "FOO".
    std::string_view body = type;
    std::string_view element = type;
    for (const TypeNouns& nouns : k_type_nouns) {
        if (nouns.type == type) {
            body = nouns.body;
            element = nouns.element;
        }
    }
    // An error path of "[]" or one starting with "[]." marks a failure inside an array element, so
    // the singular noun is used. Any other path, such as "body", uses the plural noun.
    const bool in_element = error.where == "[]" || error.where.starts_with("[].");
    const std::string detail = json_read::describe_failure(error);
    // When describe_failure gives back exactly the expected text, there is no member path to
    // separate, so a colon joins the noun and the text ("positions: expected an array"). Otherwise
    // the detail starts with a path and a space is enough ("position quantity: expected a
    // number").
    const bool has_path = detail != error.expected;
    return fmt::format("{}{}{}", in_element ? element : body, has_path ? " " : ": ", detail);
}

// Copies the type and body out of the envelope, whose views point into the parser and become
// invalid once it parses the next message.
push::Unhandled unhandled(const WsEnvelope& envelope) {
    push::Unhandled event;
    event.type.assign(envelope.type);
    if (envelope.body)
        json_read::append_compact(event.body.text, *envelope.body);
    else
        event.body.text = "null";
    return event;
}

// The message's body; a failure when it has none.
const element* body_of(const WsEnvelope& envelope, ReadError& error) {
    // A missing body becomes an ordinary decode failure at path "body", so every typed dispatcher
    // reports it the same way.
    if (envelope.body) return &*envelope.body;
    error.where = "body";
    error.expected = "missing";
    return nullptr;
}

// The body decoded as one record; false with `error` filled when absent or not decodable.
template <typename T>
bool body_as(const WsEnvelope& envelope, T& out, ReadError& error) {
    const element* body = body_of(envelope, error);
    // The && short-circuits, so decode is never called when the body is absent.
    return body != nullptr && decode(*body, out, error);
}

// The body as an array; false with `error` filled otherwise.
bool body_array(const WsEnvelope& envelope, simdjson::dom::array& out, ReadError& error) {
    const element* body = body_of(envelope, error);
    return body != nullptr && json_read::expect_array(*body, out, error);
}

// Any element that fails to decode discards the whole ORDERS event; no partial order list is
// returned.
std::optional<PushEvent> dispatch_orders(const WsEnvelope& envelope, ReadError& error) {
    simdjson::dom::array items;
    if (!body_array(envelope, items, error)) return std::nullopt;
    update::Orders event;
    event.account_id = account_id_text(envelope.account_id);
    json_read::reserve_claimed(event.orders, items.size());
    for (const element item : items) {
        // The order is appended before decoding. A failure returns nullopt, so the half-filled
        // record is never seen.
        Order& order = event.orders.emplace_back();
        std::optional<std::string_view> first_instrument;
        if (!decode_pushed_order(item, order, first_instrument, error)) {
            json_read::in_element(error);
            return std::nullopt;
        }
        // Each decoded order is completed with the message's account id and the first instrument
        // the decoder found, before the next element is read.
        complete_order(order, event.account_id, first_instrument);
    }
    return event;
}

// Each element of the body's array decoded into one reused record and converted at once.
template <typename Wire, typename Convert>
bool convert_each(const WsEnvelope& envelope, std::vector<PriceUpdate>& out, ReadError& error,
                  Convert&& convert) {
    simdjson::dom::array items;
    if (!body_array(envelope, items, error)) return false;
    json_read::reserve_claimed(out, items.size());
    for (const element item : items) {
        Wire wire;
        // The first element that fails stops the loop and fails the whole body; in_element
        // rewrites the error so describe uses the singular noun.
        if (!decode(item, wire, error)) {
            json_read::in_element(error);
            return false;
        }
        // A conversion that yields nothing skips that element silently rather than failing the
        // body.
        if (auto price = convert(std::move(wire))) out.push_back(std::move(*price));
    }
    return true;
}

std::optional<PushEvent> dispatch_quotes(const WsEnvelope& envelope, ReadError& error) {
    push::Quotes event;
    if (!convert_each<QuoteWire>(envelope, event.prices, error, price_from_quote))
        return std::nullopt;
    return event;
}

std::optional<PushEvent> dispatch_trades(const WsEnvelope& envelope, ReadError& error) {
    push::Trades event;
    if (!convert_each<TradeWire>(envelope, event.prices, error, price_from_trade))
        return std::nullopt;
    return event;
}

std::optional<PushEvent> dispatch_short_locate_update(const WsEnvelope& envelope,
                                                      ReadError& error) {
    ShortLocateUpdateBody body;
    if (!body_as(envelope, body, error)) return std::nullopt;
    // The current time is passed so a request without a creation time gets stamped with it. An
    // empty result is reported as a missing "id".
    auto request = short_locate_from_update(std::move(body), now_millis());
    if (!request) {
        error.where = "id";
        error.expected = "missing";
        return std::nullopt;
    }
    return push::ShortLocateUpdate{std::move(*request)};
}

std::optional<PushEvent> dispatch_short_locate_orders(const WsEnvelope& envelope,
                                                      ReadError& error) {
    std::vector<ShortLocateOrderWire> orders;
    if (!body_as(envelope, orders, error)) return std::nullopt;
    push::ShortLocateOrders event;
    event.requests.reserve(orders.size());
    // One timestamp is taken for the whole message, so every order in it that lacks a creation
    // time gets the same stamp.
    const std::int64_t now = now_millis();
    for (ShortLocateOrderWire& order : orders)
        event.requests.push_back(short_locate_from_order(std::move(order), now));
    return event;
}

// This dispatcher never fails. A missing body, a non-object body, or an accountId that is absent
// or not a string all leave account_id empty.
std::optional<PushEvent> dispatch_account_switched(const WsEnvelope& envelope) {
    update::AccountSwitched event;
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

// A MESSAGE without rejections is not for us (no failure), unless one of its rejections could
// not be read.
std::optional<PushEvent> dispatch_message(const WsEnvelope& envelope, ReadError& error) {
    simdjson::dom::array entries;
    if (!body_array(envelope, entries, error)) return std::nullopt;
    // An unreadable rejection reason records an error but does not stop the scan; the readable
    // rejections are still returned.
    RejectionScan scan = scan_rejections(entries);
    if (scan.unreadable_reason) {
        error.where = "[].parametersTO.rejectReason";
        error.expected = "expected a string or an object with a key";
    }
    // With no rejections the message is not an order rejection. dispatch then yields Unhandled,
    // with a failure text only if the scan set the error above.
    if (scan.rejections.empty()) return std::nullopt;
    return push::OrderRejections{std::move(scan.rejections),
                                 scan.unreadable_reason ? describe(envelope.type, error) : ""};
}

// The event of a known type, or nothing when the type is unknown (`error` left empty) or the
// body does not decode (`error` says why).
std::optional<PushEvent> dispatch_known(const WsEnvelope& envelope, ReadError& error) {
    // Exact string comparisons in a fixed chain; an envelope type matches at most one branch, so
    // their order does not change the result.
    const std::string_view type = envelope.type;
    if (type == "ACCOUNTS") {
        AccountsBody body;
        if (!body_as(envelope, body, error)) return std::nullopt;
        return push::Accounts{std::move(body.availableAccounts), std::move(body.currentAccount)};
    }
    if (type == "ACCOUNT_SWITCHED") return dispatch_account_switched(envelope);
    if (type == "ACCOUNT_METRICS") {
        AccountMetricsBody body;
        if (!body_as(envelope, body, error)) return std::nullopt;
        // A body without allMetrics yields default metrics rather than a failure.
        return update::Metrics{std::move(body.allMetrics).value_or(AccountMetrics{}),
                               account_id_text(envelope.account_id)};
    }
    if (type == "ORDERS") return dispatch_orders(envelope, error);
    if (type == "POSITIONS") {
        std::vector<Position> positions;
        if (!body_as(envelope, positions, error)) return std::nullopt;
        return update::Positions{account_id_text(envelope.account_id), std::move(positions)};
    }
    if (type == "QUOTE") return dispatch_quotes(envelope, error);
    if (type == "TRADE") return dispatch_trades(envelope, error);
    if (type == "SUMMARY") {
        std::vector<SummaryWire> summaries;
        if (!body_as(envelope, summaries, error)) return std::nullopt;
        // Summaries are decoded only to validate them, then dropped: the event carries an empty
        // list.
        return push::Summaries{};
    }
    if (type == "SHORT_LOCATE_DESTINATIONS") {
        ShortLocateDestinationsBody body;
        if (!body_as(envelope, body, error)) return std::nullopt;
        return update::ShortLocateDestinations{std::move(body.destinationCodes)};
    }
    if (type == "SHORT_LOCATE_ORDER") return dispatch_short_locate_orders(envelope, error);
    // These four types share one body format and one decoder.
    if (type == "SHORT_LOCATE_UPDATE" || type == "SHORT_LOCATE_QUOTE" ||
        type == "SHORT_LOCATE_STATUS" || type == "SHORT_LOCATE_REQUEST")
        return dispatch_short_locate_update(envelope, error);
    if (type == "INSTRUMENTS") {
        std::vector<Instrument> instruments;
        if (!body_as(envelope, instruments, error)) return std::nullopt;
        return update::Instruments{std::move(instruments)};
    }
    if (type == "CMEG_DEFAULT_BROKERAGE_ROUTING") {
        DefaultRoutesBody body;
        if (!body_as(envelope, body, error)) return std::nullopt;
        return update::DefaultRoutes{std::move(body.defaultRoutes)};
    }
    if (type == "USER_SETTINGS") {
        UserSettingsBody body;
        if (!body_as(envelope, body, error)) return std::nullopt;
        return update::UserSettings{std::move(body.settings)};
    }
    if (type == "LADDER") {
        std::vector<LadderBookWire> books;
        if (!body_as(envelope, books, error)) return std::nullopt;
        return push::Ladder{std::move(books)};
    }
    if (type == "TIME_AND_SALE") {
        std::vector<TimeAndSaleSymbolWire> entries;
        if (!body_as(envelope, entries, error)) return std::nullopt;
        return push::TimeAndSales{std::move(entries)};
    }
    if (type == "MESSAGE") return dispatch_message(envelope, error);
    // An unknown type leaves `error` untouched. dispatch tells this apart from a failed known type
    // by whether error.expected is empty.
    return std::nullopt;
}

}  // namespace

// Numbers take the default branch, where compact JSON text is their decimal text, e.g. 12345 gives
// "12345".
std::string account_id_text(const std::optional<element>& value) {
    if (!value) return {};
    switch (value->type()) {
        case element_type::NULL_VALUE:
            return {};
        case element_type::STRING:
            // The element's type was just checked to be STRING, so reading it without a further
            // check is sound here.
            return std::string(value->get_string().value_unsafe());
        default:
            return json_read::compact(*value);
    }
}

PushEvent dispatch(const WsEnvelope& envelope) {
    ReadError error;
    // A decoded known type is returned directly; every other outcome falls through to Unhandled.
    if (auto event = dispatch_known(envelope, error)) return std::move(*event);
    push::Unhandled event = unhandled(envelope);
    // The failure text is set only when a known type's body failed to decode. It stays empty for
    // unknown types and for a MESSAGE that holds no rejections.
    if (!error.expected.empty()) event.failure = describe(envelope.type, error);
    return event;
}

// ACCOUNT_SWITCHED and the market-data types have no kind.
std::optional<AccountDataKind> account_data_kind(std::string_view type) {
    if (type == "ACCOUNTS") return AccountDataKind::Accounts;
    if (type == "ACCOUNT_METRICS") return AccountDataKind::Metrics;
    if (type == "POSITIONS") return AccountDataKind::Positions;
    if (type == "ORDERS") return AccountDataKind::Orders;
    if (type == "MESSAGE") return AccountDataKind::Rejections;
    // The prefix match covers every SHORT_LOCATE_ type, including ones dispatch_known does not
    // handle.
    if (type.starts_with("SHORT_LOCATE_")) return AccountDataKind::ShortLocates;
    return std::nullopt;
}

}  // namespace tessaline
