/*
 * Builds the --json documents of the commands as strings. Each public view hands a lambda to
 * document(), which runs it against a pretty-style JsonWriter over a fresh string and returns that
 * string. Records with field descriptions go through write_record, which walks their fields in
 * order and passes each value through write_optional and write_value, recursing into nested
 * described records. Accounts, locate requests and symbol matches have fixed keys written by hand.
 * position_object and metrics_object skip document() and use a writer without the Pretty style.
 */
#include "cli/json_views.h"

#include <date/date.h>

#include <chrono>
#include <map>
#include <string_view>
#include <type_traits>

#include "cli/exit_status.h"
#include "core/model/json_writer.h"
#include "core/model/order_json.h"
#include "core/model/record_fields.h"

namespace tessaline::json_views {
namespace {

// A trait for the static_assert in write_record, which requires every described field to be a
// std::optional.
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// An integer field that holds an instant: "time" or a name ending in "Time" (the records keep
// instants as epoch milliseconds under such names).
bool names_a_time(std::string_view name) {
    // Matching is case-sensitive and needs at least one character before "Time": "time" and
    // "issueTime" match, while "Time" alone (size 4) and "runtime" do not.
    return name == "time" || (name.size() > 4 && name.ends_with("Time"));
}

// Declared ahead because write_value and write_record call each other for nested records.
template <typename Record>
void write_record(JsonWriter& writer, const Record& record);

template <typename Value>
void write_value(JsonWriter& writer, const Value& value) {
    // Chosen at compile time by exact type. Any type not listed must be a described record, or the
    // static_assert below stops the build.
    if constexpr (std::is_same_v<Value, std::string>) {
        writer.string(value);
    } else if constexpr (std::is_same_v<Value, double>) {
        writer.number(value);
    } else if constexpr (std::is_same_v<Value, std::int64_t>) {
        writer.integer(value);
    } else if constexpr (std::is_same_v<Value, bool>) {
        writer.boolean(value);
    } else if constexpr (std::is_same_v<Value, RawJson>) {
        writer.raw(value.text);
    } else if constexpr (std::is_same_v<Value, std::map<std::string, std::string>>) {
        // Keys come out in std::map's sorted order, each value as a JSON string.
        writer.begin_object();
        for (const auto& [name, text] : value) {
            writer.key(name);
            writer.string(text);
        }
        writer.end_object();
    } else if constexpr (std::is_same_v<Value, std::vector<std::string>>) {
        writer.begin_array();
        for (const std::string& text : value) writer.string(text);
        writer.end_array();
    } else {
        static_assert(DescribedRecord<Value>, "no JSON form for this member type");
        write_record(writer, value);
    }
}

template <typename Value>
void write_optional(JsonWriter& writer, const std::optional<Value>& value) {
    // An empty optional becomes null, so a key the caller has already written always gets a value.
    if (value) {
        write_value(writer, *value);
    } else {
        writer.null();
    }
}

// Every field of a described record (read-only ones included: they are part of what the
// program knows), in declaration order.
template <typename Record>
void write_record(JsonWriter& writer, const Record& record) {
    writer.begin_object();
    for_each_field<Record>([&](auto i) {
        constexpr auto field = field_at<Record, i>;
        using Member = member_at<Record, i>;
        static_assert(IsOptional<Member>::value, "record fields are optional");
        // field.member is a pointer to member, read from this record with .*.
        const Member& value = record.*(field.member);
        writer.key(field.name);
        write_optional(writer, value);
        // Only optional int64 members can be instants. For example, issueTime = 1700000000000 also
        // writes "issueTimeUtc": "2023-11-14T22:13:20.000Z". An absent time writes a null twin, so
        // every record of a type has the same keys.
        if constexpr (std::is_same_v<Member, std::optional<std::int64_t>>) {
            if (names_a_time(field.name)) {
                writer.key(std::string(field.name) + "Utc");
                if (value) {
                    writer.string(iso_utc(*value));
                } else {
                    writer.null();
                }
            }
        }
    });
    writer.end_object();
}

// current is supplied by the caller: status passes true, and accounts passes whether the id equals
// the current account id.
void write_account(JsonWriter& writer, const AccountInfo& account, bool current) {
    writer.begin_object();
    writer.key("id");
    writer.string(account.id);
    writer.key("code");
    writer.string(account.code);
    writer.key("cash_type");
    writer.string(account.cash_type);
    writer.key("trade_asset_types");
    // The only optional member here, written as null when absent.
    write_optional(writer, account.trade_asset_types);
    writer.key("currency");
    writer.string(account.currency);
    writer.key("paper");
    writer.boolean(account.paper);
    writer.key("current");
    writer.boolean(current);
    writer.end_object();
}

// Keys come in a fixed order. The last three depend on whether a quote exists, as shown below.
void write_locate(JsonWriter& writer, const ShortLocateRequest& request) {
    writer.begin_object();
    writer.key("id");
    writer.string(request.id);
    writer.key("symbol");
    writer.string(request.symbol);
    writer.key("destination");
    writer.string(request.destination);
    writer.key("created_at");
    writer.string(request.created_at);
    writer.key("expires_at");
    writer.string(request.expires_at);
    writer.key("requested_quantity");
    writer.integer(request.requested_quantity);
    writer.key("status");
    writer.string(to_string(request.status));
    // The quote's figures mean something only once a quote came.
    const bool quoted = request.expires_at.has_value();
    writer.key("available_quantity");
    if (quoted)
        writer.integer(request.available_quantity);
    else
        writer.null();
    writer.key("rate_per_share");
    if (quoted)
        writer.number(request.rate_per_share);
    else
        writer.null();
    writer.key("total_cost");
    if (quoted)
        writer.number(request.total_cost);
    else
        writer.null();
    writer.end_object();
}

void write_symbol_match(JsonWriter& writer, const SymbolMatch& match) {
    writer.begin_object();
    writer.key("tick_size");
    writer.number(match.tick_size);
    writer.key("id");
    writer.string(match.id);
    writer.key("symbol");
    writer.string(match.symbol);
    writer.key("description");
    writer.string(match.description);
    writer.key("type");
    writer.string(match.type);
    writer.key("exchange");
    writer.string(match.exchange);
    writer.end_object();
}

// A document in the pretty style, as order-history writes its JSON.
template <typename Write>
std::string document(Write write) {
    // The writer fills out while write runs, and the finished text is returned afterwards.
    std::string out;
    JsonWriter writer(out, JsonWriter::Style::Pretty);
    write(writer);
    return out;
}

}  // namespace

void write_error(JsonWriter& writer, const std::optional<BrokerError>& error) {
    // No error gives a plain null member value instead of an object.
    if (!error) return writer.null();
    writer.begin_object();
    writer.key("kind");
    writer.string(kind_name(error->kind()));
    writer.key("message");
    writer.string(error->display());
    writer.end_object();
}

std::string iso_utc(std::int64_t epoch_millis) {
    using namespace std::chrono;
    // A millisecond sys_time formatted with "%FT%TZ" keeps three decimal places of seconds, so
    // 1700000000000 gives "2023-11-14T22:13:20.000Z". Negative values give instants before 1970.
    return date::format("%FT%TZ", sys_time<milliseconds>{milliseconds{epoch_millis}});
}

std::string status(const AccountState& state) {
    return document([&](JsonWriter& writer) {
        writer.begin_object();
        writer.key("account");
        // With no current account the "account" member is null. Positions and orders appear only
        // as counts.
        if (state.current_account) {
            write_account(writer, *state.current_account, true);
        } else {
            writer.null();
        }
        writer.key("metrics");
        write_optional(writer, state.metrics);
        writer.key("positions");
        // Cast because the writer's integer takes std::int64_t.
        writer.integer(static_cast<std::int64_t>(state.positions.size()));
        writer.key("orders");
        writer.integer(static_cast<std::int64_t>(state.orders.size()));
        writer.end_object();
    });
}

std::string positions(const AccountState& state) {
    return document([&](JsonWriter& writer) {
        writer.begin_array();
        for (const Position& position : state.positions) write_record(writer, position);
        writer.end_array();
    });
}

std::string orders(const AccountState& state) {
    return document([&](JsonWriter& writer) {
        writer.begin_array();
        // Orders are written by write_order_json, not write_record, so their shape is set in the
        // order_json module.
        for (const Order& order : state.orders) write_order_json(writer, order);
        writer.end_array();
    });
}

std::string accounts(const AccountState& state) {
    // Looked up once, outside the loop. When it is empty, the comparison is false for every
    // account, so none is marked current.
    const auto current = state.current_account_id();
    return document([&](JsonWriter& writer) {
        writer.begin_array();
        for (const AccountInfo& account : state.accounts)
            write_account(writer, account, current == account.id);
        writer.end_array();
    });
}

std::string locate_destinations(const AccountState& state) {
    // Goes through write_value, so the member's type must be one of the shapes handled there.
    return document(
        [&](JsonWriter& writer) { write_value(writer, state.short_locate_destinations); });
}

std::string locate_requests(const AccountState& state) {
    return document([&](JsonWriter& writer) {
        writer.begin_array();
        for (const ShortLocateRequest& request : state.short_locate_requests)
            write_locate(writer, request);
        writer.end_array();
    });
}

// With no request, the whole document is the single value null.
std::string locate_quote(const std::optional<ShortLocateRequest>& request) {
    return document([&](JsonWriter& writer) {
        if (request) {
            write_locate(writer, *request);
        } else {
            writer.null();
        }
    });
}

// Built only from the id and status passed in, not from a record read back from the broker.
std::string locate_decision(const std::string& locate_id, ShortLocateStatus status) {
    return document([&](JsonWriter& writer) {
        writer.begin_object();
        writer.key("id");
        writer.string(locate_id);
        writer.key("status");
        writer.string(to_string(status));
        writer.end_object();
    });
}

// Uses the writer's default style instead of Pretty, which the header calls the compact form for
// JSON Lines.
std::string position_object(const Position& position) {
    std::string out;
    JsonWriter writer(out);
    write_record(writer, position);
    return out;
}

std::string metrics_object(const AccountMetrics& metrics) {
    std::string out;
    JsonWriter writer(out);
    write_record(writer, metrics);
    return out;
}

// Every entry always has all four keys. match, instrument and error are null when absent, so a
// symbol with no search results has all three null.
std::string lookup(const std::vector<LookupEntry>& entries) {
    return document([&](JsonWriter& writer) {
        writer.begin_array();
        for (const LookupEntry& entry : entries) {
            writer.begin_object();
            writer.key("query");
            writer.string(entry.query);
            writer.key("match");
            if (entry.match)
                write_symbol_match(writer, *entry.match);
            else
                writer.null();
            writer.key("instrument");
            write_optional(writer, entry.instrument);
            writer.key("error");
            write_error(writer, entry.error);
            writer.end_object();
        }
        writer.end_array();
    });
}

}  // namespace tessaline::json_views
