// Decoding of the DXtrade JSON records from parsed JSON values. Each decoder fills a record
// that starts default-constructed and returns false with `error` filled when the value does not
// decode (wrong kind, repeated known key, missing required key).
#pragma once

#include "core/dxtrade/json_read.h"
#include "core/dxtrade/wire_records.h"
#include "core/model/record_fields.h"
#include "core/model/records.h"
#include "core/platform/compiler.h"

namespace tessaline {

// Every record with a field list: Order, OrderLeg, Position, PositionKey, Instrument,
// AccountMetrics and the wire records.
template <DescribedRecord Record>
bool decode(const simdjson::dom::element& value, Record& out, json_read::ReadError& error);
// An order as pushed; also gives the smallest member name of its "instruments" object (a view
// into the parsed message) when that is an object.
bool decode_pushed_order(const simdjson::dom::element& value, Order& out,
                         std::optional<std::string_view>& first_instrument,
                         json_read::ReadError& error);

// A JSON array of records, element by element.
template <typename T>
bool decode(const simdjson::dom::element& value, std::vector<T>& out, json_read::ReadError& error) {
    return json_read::list(value, out, error,
                           [](const simdjson::dom::element& item, T& record,
                              json_read::ReadError& e) { return decode(item, record, e); });
}

// An optional record: null is absent.
template <typename T>
bool decode_optional(const simdjson::dom::element& value, std::optional<T>& out,
                     json_read::ReadError& error) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    return decode(value, out.emplace(), error);
}

// Reading a record from its field list (core/model/record_fields.h): the key table, the walk
// and the required keys all come from the description.
namespace record_read {

template <typename Record>
inline constexpr auto key_table = []<std::size_t... I>(std::index_sequence<I...>) {
    return json_read::keys(field_at<Record, I>.name...);
}
(std::make_index_sequence<field_count<Record>>{});

template <typename Record>
inline constexpr std::uint64_t required_keys = [] {
    std::uint64_t bits = 0;
    for_each_field<Record>([&](auto i) {
        if (field_at<Record, i>.required) bits |= std::uint64_t{1} << i;
    });
    return bits;
}();

template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;

// One field's value into its member, by the field's kind and the member's type. Every branch
// but the nested records inlines into the record's walk.
template <FieldKind Kind, typename Member>
TESSALINE_ALWAYS_INLINE bool read_value(const simdjson::dom::element& v, Member& out,
                                        json_read::ReadError& e,
                                        std::optional<std::string_view>* smallest_key) {
    using namespace json_read;
    using TextMap = std::map<std::string, std::string>;
    if constexpr (Kind == FieldKind::Id) {
        identifier(v, out);
        return true;
    } else if constexpr (Kind == FieldKind::Lenient) {
        lenient_number(v, out);
        return true;
    } else if constexpr (Kind == FieldKind::SmallInt) {
        return opt_small_int(v, out, e);
    } else if constexpr (Kind == FieldKind::DayPrice) {
        return day_price(v, out, e);
    } else if constexpr (std::is_same_v<Member, std::optional<std::string>>) {
        return opt_text(v, out, e);
    } else if constexpr (std::is_same_v<Member, std::string>) {
        return text(v, out, e);
    } else if constexpr (std::is_same_v<Member, std::optional<std::int64_t>>) {
        return opt_int(v, out, e);
    } else if constexpr (std::is_same_v<Member, std::int64_t>) {
        return integer(v, out, e);
    } else if constexpr (std::is_same_v<Member, std::optional<double>>) {
        return opt_number(v, out, e);
    } else if constexpr (std::is_same_v<Member, double>) {
        return number(v, out, e);
    } else if constexpr (std::is_same_v<Member, std::optional<bool>>) {
        return opt_bool(v, out, e);
    } else if constexpr (std::is_same_v<Member, std::optional<RawJson>>) {
        raw_json(v, out, smallest_key);
        return true;
    } else if constexpr (std::is_same_v<Member, RawJson>) {
        // Any value, null included, as its JSON text.
        out.text = compact(v);
        return true;
    } else if constexpr (std::is_same_v<Member, TextMap>) {
        return text_map(v, out, e);
    } else if constexpr (std::is_same_v<Member, std::optional<TextMap>>) {
        return opt_text_map(v, out, e);
    } else if constexpr (std::is_same_v<Member, std::map<std::string, TextMap>>) {
        return map_of_text_maps(v, out, e);
    } else if constexpr (std::is_same_v<Member, std::vector<std::string>>) {
        return text_list(v, out, e);
    } else if constexpr (std::is_same_v<Member, std::optional<std::vector<std::string>>>) {
        return opt_text_list(v, out, e);
    } else if constexpr (is_optional<Member>) {
        return decode_optional(v, out, e);
    } else {
        return decode(v, out, e);
    }
}

// Field I of the record from `v` (indexes past the last field never occur).
template <typename Record, std::size_t I>
TESSALINE_ALWAYS_INLINE bool read_field(const simdjson::dom::element& v, Record& out,
                                        json_read::ReadError& e,
                                        std::optional<std::string_view>* smallest_key) {
    if constexpr (I < field_count<Record>) {
        return read_value<field_at<Record, I>.kind>(v, out.*(field_at<Record, I>.member), e,
                                                    smallest_key);
    } else {
        return false;
    }
}

// Reads the record's known keys in document order into `out`; fails on a value of a kind its
// field refuses, a repeated known key or a missing required key. `smallest_key` is handed to
// the raw JSON fields (an order's "instruments").
// Flattened: the walk, the key comparisons and the value readers inline into one function per
// record, whatever translation unit instantiates it.
template <typename Record>
TESSALINE_FLATTEN_NOINLINE bool read_record(
    const simdjson::dom::element& value, Record& out, json_read::ReadError& error,
    std::optional<std::string_view>* smallest_key = nullptr) {
    constexpr auto& table = key_table<Record>;
    static_assert(field_count<Record> <= 64);
    const auto seen = json_read::read_object(
        value, table, error,
        [&](int index, const simdjson::dom::element& v, json_read::ReadError& e) {
            // A switch over every possible index, so that the field's reading inlines into a
            // jump table as a hand-written switch would (a chain of comparisons measured
            // slower on order lists).
            switch (index) {
#define TESSALINE_CASE(k) \
    case (k):             \
        return read_field<Record, (k)>(v, out, e, smallest_key);
#define TESSALINE_CASES_4(k) \
    TESSALINE_CASE(k) TESSALINE_CASE((k) + 1) TESSALINE_CASE((k) + 2) TESSALINE_CASE((k) + 3)
#define TESSALINE_CASES_16(k) \
    TESSALINE_CASES_4(k)      \
    TESSALINE_CASES_4((k) + 4) TESSALINE_CASES_4((k) + 8) TESSALINE_CASES_4((k) + 12)
                TESSALINE_CASES_16(0)
                TESSALINE_CASES_16(16)
                TESSALINE_CASES_16(32)
                TESSALINE_CASES_16(48)
#undef TESSALINE_CASES_16
#undef TESSALINE_CASES_4
#undef TESSALINE_CASE
                default:
                    return false;
            }
        });
    if constexpr (required_keys<Record> == 0) {
        return seen.has_value();
    } else {
        return seen && json_read::require(*seen, required_keys<Record>, table, error);
    }
}

}  // namespace record_read

template <DescribedRecord Record>
bool decode(const simdjson::dom::element& value, Record& out, json_read::ReadError& error) {
    return record_read::read_record(value, out, error);
}

}  // namespace tessaline
