// Reading JSON values parsed by simdjson's DOM parser into record fields: the value kinds the
// DXtrade records use, and the object walk shared by every record decoder (document order,
// unknown keys skipped, a repeated known key is an error).
#pragma once

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/records.h"
#include "core/text/bytes.h"

namespace tessaline::json_read {

// Filled only on failure; the text names the value kind and, from the enclosing objects
// outwards, the keys that led to it.
struct ReadError {
    std::string text;
    // The same failure without any value from the input, for messages a user may pass on: the
    // member names from the outermost record inwards ("legs.[].quantity", where "[]" is an
    // array element and "*" a map entry, whose key is data) and what was expected ("expected a
    // number", "missing", "repeated").
    std::string where;
    std::string expected;
};

// "legs.quantity: expected a number" from a failure's `where` and `expected` (array markers
// left out), or just the expectation when the failure is at the top.
std::string describe_failure(const ReadError& error);

// "a string", "a number", "null", ... for error texts.
std::string_view kind_name(const simdjson::dom::element& value);
bool fail_kind(const simdjson::dom::element& value, std::string_view expected, ReadError& error);

// The compact JSON text of a value (numbers as the JSON writer prints them).
void append_compact(std::string& out, const simdjson::dom::element& value);
std::string compact(const simdjson::dom::element& value);

bool fail_i64_range(std::uint64_t value, ReadError& error);

// Number kinds. Integers must be integral JSON numbers (no fraction or exponent) in range.
// These and the field kinds below run for every field of every record: defined here so
// they inline into the record decoders.
inline bool read_int(const simdjson::dom::element& value, std::int64_t& out, ReadError& error) {
    switch (value.type()) {
        case simdjson::dom::element_type::INT64:
            out = value.get_int64().value_unsafe();
            return true;
        case simdjson::dom::element_type::UINT64:
            return fail_i64_range(value.get_uint64().value_unsafe(), error);
        default:
            return fail_kind(value, "an integer", error);
    }
}

inline bool read_number(const simdjson::dom::element& value, double& out, ReadError& error) {
    switch (value.type()) {
        case simdjson::dom::element_type::INT64:
            out = static_cast<double>(value.get_int64().value_unsafe());
            return true;
        case simdjson::dom::element_type::UINT64:
            out = static_cast<double>(value.get_uint64().value_unsafe());
            return true;
        case simdjson::dom::element_type::DOUBLE:
            out = value.get_double().value_unsafe();
            return true;
        default:
            return fail_kind(value, "a number", error);
    }
}

// Field kinds. Each returns false and fills `error` when the value is of a kind it refuses.
inline bool opt_text(const simdjson::dom::element& value, std::optional<std::string>& out,
                     ReadError& error) {
    switch (value.type()) {
        case simdjson::dom::element_type::STRING:
            out.emplace(value.get_string().value_unsafe());
            return true;
        case simdjson::dom::element_type::NULL_VALUE:
            out.reset();
            return true;
        default:
            return fail_kind(value, "a string", error);
    }
}

inline bool text(const simdjson::dom::element& value, std::string& out, ReadError& error) {
    if (value.type() == simdjson::dom::element_type::STRING) {
        out.assign(value.get_string().value_unsafe());
        return true;
    }
    return fail_kind(value, "a string", error);
}

inline bool opt_int(const simdjson::dom::element& value, std::optional<std::int64_t>& out,
                    ReadError& error) {
    if (value.type() == simdjson::dom::element_type::NULL_VALUE) {
        out.reset();
        return true;
    }
    return read_int(value, out.emplace(), error);
}

inline bool integer(const simdjson::dom::element& value, std::int64_t& out, ReadError& error) {
    return read_int(value, out, error);
}

bool opt_small_int(const simdjson::dom::element& value, std::optional<std::int64_t>& out,
                   ReadError& error);

inline bool opt_number(const simdjson::dom::element& value, std::optional<double>& out,
                       ReadError& error) {
    if (value.type() == simdjson::dom::element_type::NULL_VALUE) {
        out.reset();
        return true;
    }
    return read_number(value, out.emplace(), error);
}

inline bool number(const simdjson::dom::element& value, double& out, ReadError& error) {
    return read_number(value, out, error);
}

inline bool opt_bool(const simdjson::dom::element& value, std::optional<bool>& out,
                     ReadError& error) {
    switch (value.type()) {
        case simdjson::dom::element_type::BOOL:
            out = value.get_bool().value_unsafe();
            return true;
        case simdjson::dom::element_type::NULL_VALUE:
            out.reset();
            return true;
        default:
            return fail_kind(value, "a boolean", error);
    }
}

// Any number; every other value (null, strings, ...) is absent. Never fails.
inline void lenient_number(const simdjson::dom::element& value, std::optional<double>& out) {
    switch (value.type()) {
        case simdjson::dom::element_type::INT64:
            out = static_cast<double>(value.get_int64().value_unsafe());
            return;
        case simdjson::dom::element_type::UINT64:
            out = static_cast<double>(value.get_uint64().value_unsafe());
            return;
        case simdjson::dom::element_type::DOUBLE:
            out = value.get_double().value_unsafe();
            return;
        default:
            out.reset();
            return;
    }
}
// A number, or a string holding one ("NaN" and "nan" are absent).
bool day_price(const simdjson::dom::element& value, std::optional<double>& out, ReadError& error);
// A string as is, a number in decimal, null absent, anything else its compact JSON text.
void identifier(const simdjson::dom::element& value, std::optional<std::string>& out);
// Any value but null, as compact JSON text. With `smallest_key`, an object's smallest member
// name is also given there (found while the text is written).
void raw_json(const simdjson::dom::element& value, std::optional<RawJson>& out,
              std::optional<std::string_view>* smallest_key = nullptr);
// An object whose values are all strings.
bool text_map(const simdjson::dom::element& value, std::map<std::string, std::string>& out,
              ReadError& error);
bool opt_text_map(const simdjson::dom::element& value,
                  std::optional<std::map<std::string, std::string>>& out, ReadError& error);
// An object whose values are all objects of strings.
bool map_of_text_maps(const simdjson::dom::element& value,
                      std::map<std::string, std::map<std::string, std::string>>& out,
                      ReadError& error);
// A JSON array of strings.
bool text_list(const simdjson::dom::element& value, std::vector<std::string>& out,
               ReadError& error);
bool opt_text_list(const simdjson::dom::element& value,
                   std::optional<std::vector<std::string>>& out, ReadError& error);

// Looks up a known key; -1 for a key the record does not list. An open-addressing hash table
// built at compile time: one or two probes per key instead of a scan of every name.
constexpr std::uint32_t key_hash(std::string_view key) {
    const std::size_t n = key.size();
    if (n == 0) return 0;
    std::uint32_t h = static_cast<std::uint32_t>(n) * 0x9E3779B1u;
    h ^= static_cast<unsigned char>(key[0]) * 0x85EBCA77u;
    h ^= static_cast<unsigned char>(key[n / 2]) * 0xC2B2AE3Du;
    h ^= static_cast<unsigned char>(key[n - 1]) * 0x27D4EB2Fu;
    return h ^ (h >> 15);
}

template <std::size_t N>
struct KeyTable {
    static constexpr std::size_t k_slots = 128;
    static_assert(N <= 64, "at most 64 keys per record");

    std::array<std::string_view, N> names;
    std::array<std::int8_t, k_slots> slots{};

    constexpr explicit KeyTable(std::array<std::string_view, N> list) : names(list) {
        for (auto& slot : slots) slot = -1;
        for (std::size_t i = 0; i < N; ++i) {
            std::size_t at = key_hash(names[i]) % k_slots;
            while (slots[at] >= 0) at = (at + 1) % k_slots;
            slots[at] = static_cast<std::int8_t>(i);
        }
    }

    int find(std::string_view key) const {
        std::size_t at = key_hash(key) % k_slots;
        while (true) {
            const int index = slots[at];
            if (index < 0) return -1;
            const std::string_view name = names[static_cast<std::size_t>(index)];
            if (name.size() == key.size() && bytes::same_bytes(name, key)) return index;
            at = (at + 1) % k_slots;
        }
    }
};

template <typename... Names>
constexpr KeyTable<sizeof...(Names)> keys(Names... names) {
    return KeyTable<sizeof...(Names)>(
        std::array<std::string_view, sizeof...(Names)>{std::string_view(names)...});
}

bool expect_object(const simdjson::dom::element& value, simdjson::dom::object& out,
                   ReadError& error);
bool expect_array(const simdjson::dom::element& value, simdjson::dom::array& out, ReadError& error);
bool duplicate_field(std::string_view key, ReadError& error);
bool missing_field(std::string_view key, ReadError& error);
bool at_key(std::string_view key, ReadError& error);
// Marks a failure as inside an array element, or inside a map entry (whose key is not shown).
void in_element(ReadError& error);
bool in_map_entry(ReadError& error);

// Walks an object in document order, handing each known member to
// `field(index, value, error)`. Returns the bit set of the keys seen, or nothing on failure.
template <std::size_t N, typename Field>
std::optional<std::uint64_t> read_object(const simdjson::dom::element& value,
                                         const KeyTable<N>& table, ReadError& error,
                                         Field&& field) {
    simdjson::dom::object object;
    if (!expect_object(value, object, error)) return std::nullopt;
    // A server sends a record's keys in the same order every time: each key is first
    // compared with the one that followed the previous key last time (kept per thread and
    // record type, as index + 1), and only looked up when that guess is wrong.
    static thread_local std::array<std::uint8_t, N + 1> successor{};
    std::size_t previous = N;
    std::uint64_t seen = 0;
    for (const simdjson::dom::key_value_pair member : object) {
        int index = -1;
        const std::size_t guess = successor[previous];
        if (guess != 0 && table.names[guess - 1].size() == member.key.size() &&
            bytes::same_bytes(table.names[guess - 1], member.key)) {
            index = static_cast<int>(guess - 1);
        } else {
            index = table.find(member.key);
            if (index < 0) continue;
            successor[previous] = static_cast<std::uint8_t>(index + 1);
        }
        previous = static_cast<std::size_t>(index);
        const std::uint64_t bit = std::uint64_t{1} << index;
        if (seen & bit) {
            duplicate_field(member.key, error);
            return std::nullopt;
        }
        seen |= bit;
        if (!field(index, member.value, error)) {
            at_key(member.key, error);
            return std::nullopt;
        }
    }
    return seen;
}

// Fails with a missing-field error for the first key of `required` (a bit set) not in `seen`.
template <std::size_t N>
bool require(std::uint64_t seen, std::uint64_t required, const KeyTable<N>& table,
             ReadError& error) {
    const std::uint64_t missing = required & ~seen;
    if (missing == 0) return true;
    for (std::size_t i = 0; i < N; ++i)
        if (missing & (std::uint64_t{1} << i)) return missing_field(table.names[i], error);
    return false;
}

// Room for `count` elements of an array, `count` being what the input claims, not what has
// decoded: two bytes of JSON ("0,") can claim a record of hundreds of bytes, so an 8 MB array
// of zeros would ask for gigabytes before its first simdjson::dom::element fails. The room given
// ahead is bounded; past it the vector grows as elements decode.
template <typename T>
void reserve_claimed(std::vector<T>& out, std::size_t count) {
    constexpr std::size_t k_max_bytes = 256 * 1024;
    constexpr std::size_t k_max_elements =
        k_max_bytes / sizeof(T) > 0 ? k_max_bytes / sizeof(T) : 1;
    out.reserve(count < k_max_elements ? count : k_max_elements);
}

// A JSON array read simdjson::dom::element by simdjson::dom::element with `read(value, item,
// error)`.
template <typename T, typename Read>
bool list(const simdjson::dom::element& value, std::vector<T>& out, ReadError& error, Read&& read) {
    simdjson::dom::array array;
    if (!expect_array(value, array, error)) return false;
    out.clear();
    reserve_claimed(out, array.size());
    std::size_t index = 0;
    for (const simdjson::dom::element item : array) {
        if (!read(item, out.emplace_back(), error)) {
            error.text += " (simdjson::dom::element " + std::to_string(index) + ")";
            in_element(error);
            return false;
        }
        ++index;
    }
    return true;
}

}  // namespace tessaline::json_read
