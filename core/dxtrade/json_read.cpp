/*
 * Reads simdjson DOM values into typed fields and reports each failure in a ReadError: a text, an
 * "expected" phrase and a dotted path. The innermost reader sets text and expected and clears the
 * path, and each enclosing level (at_key, in_element, in_map_entry) prepends its own segment as
 * the failure unwinds. describe_failure turns that path into the user's message. A separate writer
 * renders any value as compact JSON into a growable buffer, for raw JSON fields and for
 * identifiers that are not strings. The rest are lenient readers for prices, string maps and
 * string lists.
 */
#include "core/dxtrade/json_read.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "core/model/json_text.h"
#include "core/model/json_writer.h"

namespace tessaline::json_read {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Both integer kinds share one name; "a value" covers any type the switch does not list.
std::string_view kind_name(const element& value) {
    switch (value.type()) {
        case element_type::ARRAY:
            return "an array";
        case element_type::OBJECT:
            return "an object";
        case element_type::INT64:
        case element_type::UINT64:
            return "an integer";
        case element_type::DOUBLE:
            return "a floating-point number";
        case element_type::STRING:
            return "a string";
        case element_type::BOOL:
            return "a boolean";
        case element_type::NULL_VALUE:
            return "null";
    }
    return "a value";
}

// Always returns false, so a reader can end with return fail_kind(...). A string where an object
// belongs gives "invalid type: a string, expected an object". Clearing where makes this the
// innermost level.
bool fail_kind(const element& value, std::string_view expected, ReadError& error) {
    error.text = fmt::format("invalid type: {}, expected {}", kind_name(value), expected);
    error.expected = fmt::format("expected {}", expected);
    error.where.clear();
    return false;
}

namespace {

// The first segment stands alone, and later ones go in front with a dot: "price", then "order",
// gives "order.price".
void prepend_where(ReadError& error, std::string_view segment) {
    error.where.insert(0, error.where.empty() ? std::string(segment) : fmt::format("{}.", segment));
}

}  // namespace

// The "[]" marker only keeps nesting in the path; describe_failure drops it.
void in_element(ReadError& error) { prepend_where(error, "[]"); }

// Returns false so a map reader can end with return in_map_entry(error).
bool in_map_entry(ReadError& error) {
    prepend_where(error, "*");
    return false;
}

// Walks the dot-separated path and keeps every segment but "[]". For example, "orders.[].price"
// with "expected a decimal number" becomes "orders.price: expected a decimal number". A "*"
// segment stays, and a path that leaves nothing gives the expected phrase alone.
std::string describe_failure(const ReadError& error) {
    std::string path;
    std::string_view rest = error.where;
    while (!rest.empty()) {
        const std::size_t dot = rest.find('.');
        const std::string_view segment = rest.substr(0, dot);
        if (segment != "[]") {
            if (!path.empty()) path.push_back('.');
            path.append(segment);
        }
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (path.empty()) return error.expected;
    return fmt::format("{}: {}", path, error.expected);
}

bool expect_object(const element& value, simdjson::dom::object& out, ReadError& error) {
    if (value.get_object().get(out) == simdjson::SUCCESS) return true;
    return fail_kind(value, "an object", error);
}

bool expect_array(const element& value, simdjson::dom::array& out, ReadError& error) {
    if (value.get_array().get(out) == simdjson::SUCCESS) return true;
    return fail_kind(value, "an array", error);
}

// The path is reset to the key itself, so describe_failure reads "id: repeated" for a repeated id
// at the top level.
bool duplicate_field(std::string_view key, ReadError& error) {
    error.text = fmt::format("duplicate field `{}`", key);
    error.where.assign(key);
    error.expected = "repeated";
    return false;
}

// As with a duplicate, the key becomes the whole path and the phrase is "missing".
bool missing_field(std::string_view key, ReadError& error) {
    error.text = fmt::format("missing field `{}`", key);
    error.where.assign(key);
    error.expected = "missing";
    return false;
}

// The key goes both into the text, one "(at `k`)" per level with the innermost first, and in front
// of the path.
bool at_key(std::string_view key, ReadError& error) {
    error.text += fmt::format(" (at `{}`)", key);
    prepend_where(error, key);
    return false;
}

namespace {

// Appends to a string through a pointer: room is made before each piece, and the string is
// longer than what was written until `used` says where the text ends.
class CompactOut {
  public:
    // used starts at the length the caller passes, so text already in the buffer stays in front of
    // what is written.
    CompactOut(std::string& buffer, std::size_t used) : buffer_(buffer), used_(used) {}

    // Grows to at least twice the current size. For example, size 10, used 8 and a request for 6
    // resize to max(14, 20) = 20. The pointer is only good until the next room call.
    char* room(std::size_t size) {
        if (used_ + size > buffer_.size())
            buffer_.resize(std::max(used_ + size, 2 * buffer_.size()));
        return buffer_.data() + used_;
    }
    // end must point into the space the last room call returned; used jumps to it.
    void commit(const char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }
    void put(char c) {
        *room(1) = c;
        ++used_;
    }
    void put(std::string_view text) {
        std::memcpy(room(text.size()), text.data(), text.size());
        used_ += text.size();
    }
    // Makes room for six output characters per input byte plus two, then keeps only what
    // write_json_string actually wrote.
    void string(std::string_view text) {
        commit(write_json_string(room(6 * text.size() + 2), text));
    }
    std::size_t used() const { return used_; }

  private:
    std::string& buffer_;
    std::size_t used_;
};

void write_compact(CompactOut& out, const element& value);

// Members are written in document order. When smallest_key is given, it ends up holding the key
// that compares lowest as a string_view among this object's own members, not those of nested
// objects.
void write_compact_members(CompactOut& out, const element& value,
                           std::optional<std::string_view>* smallest_key) {
    out.put('{');
    bool first = true;
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return;
    for (const simdjson::dom::key_value_pair member : object) {
        if (!first) out.put(',');
        first = false;
        if (smallest_key && (!*smallest_key || member.key < **smallest_key))
            *smallest_key = member.key;
        out.string(member.key);
        out.put(':');
        write_compact(out, member.value);
    }
    out.put('}');
}

// Recurses into arrays and objects. Each number first gets room for k_max_json_number_size
// characters and then commits only the characters written.
void write_compact(CompactOut& out, const element& value) {
    switch (value.type()) {
        case element_type::ARRAY: {
            out.put('[');
            bool first = true;
            simdjson::dom::array array;
            if (value.get_array().get(array) != simdjson::SUCCESS) return;
            for (const element item : array) {
                if (!first) out.put(',');
                first = false;
                write_compact(out, item);
            }
            out.put(']');
            return;
        }
        case element_type::OBJECT:
            write_compact_members(out, value, nullptr);
            return;
        case element_type::INT64:
            out.commit(write_json_integer(out.room(k_max_json_number_size),
                                          value.get_int64().value_unsafe()));
            return;
        case element_type::UINT64:
            out.commit(json_text::write_unsigned(out.room(k_max_json_number_size),
                                                 value.get_uint64().value_unsafe()));
            return;
        case element_type::DOUBLE:
            out.commit(write_json_number(out.room(k_max_json_number_size),
                                         value.get_double().value_unsafe()));
            return;
        case element_type::STRING:
            out.string(value.get_string().value_unsafe());
            return;
        case element_type::BOOL:
            out.put(value.get_bool().value_unsafe() ? std::string_view("true")
                                                    : std::string_view("false"));
            return;
        case element_type::NULL_VALUE:
            out.put(std::string_view("null"));
            return;
    }
}

}  // namespace

// The final resize cuts off the slack that room left beyond the written text.
void append_compact(std::string& out, const element& value) {
    CompactOut writer(out, out.size());
    write_compact(writer, value);
    out.resize(writer.used());
}

std::string compact(const element& value) {
    std::string out;
    append_compact(out, value);
    return out;
}

// Reports an unsigned value too large for a signed 64-bit field, as a new innermost failure.
bool fail_i64_range(std::uint64_t value, ReadError& error) {
    error.text = fmt::format("invalid value: integer `{}`, expected i64", value);
    error.expected = "expected a 64-bit integer";
    error.where.clear();
    return false;
}

// A value that opt_int accepts but that lies outside the 32-bit range fails: 3000000000 gives
// "invalid value: integer `3000000000`, expected i32". No value at all passes unchanged.
bool opt_small_int(const element& value, std::optional<std::int64_t>& out, ReadError& error) {
    if (!opt_int(value, out, error)) return false;
    if (out && (*out < std::numeric_limits<std::int32_t>::min() ||
                *out > std::numeric_limits<std::int32_t>::max())) {
        error.text = fmt::format("invalid value: integer `{}`, expected i32", *out);
        error.expected = "expected a 32-bit integer";
        error.where.clear();
        return false;
    }
    return true;
}

namespace {

// The whole of `text` as a decimal floating-point number: an optional sign, digits with an
// optional point and exponent, or inf / infinity / nan in any case.
std::optional<double> parse_decimal(std::string_view text) {
    // A leading '+' is stripped here because from_chars does not take one; "+-1" is rejected
    // outright, while a plain "-" sign is left to from_chars.
    std::string_view rest = text;
    if (!rest.empty() && rest.front() == '+') {
        rest.remove_prefix(1);
        if (!rest.empty() && rest.front() == '-') return std::nullopt;
    }
    if (rest.empty()) return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // The whole text must be used: "1.5x" fails even though "1.5" would parse.
    if (end != rest.data() + rest.size()) return std::nullopt;
    // Out of range: a huge text is infinite, a tiny one zero, as a decimal parse rounds.
    if (ec == std::errc::result_out_of_range) return value;
    if (ec != std::errc()) return std::nullopt;
    return value;
}

}  // namespace

// Null, "NaN" and "nan" all give no price. A JSON number goes to read_number, and any other string
// goes to parse_decimal, so "12.50" gives 12.5 and "NAN" gives a NaN value that is present. A
// string that fails leaves out empty.
bool day_price(const element& value, std::optional<double>& out, ReadError& error) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    if (value.is_number()) return read_number(value, out.emplace(), error);
    if (value.type() == element_type::STRING) {
        const std::string_view s = value.get_string().value_unsafe();
        if (s == "NaN" || s == "nan") {
            out.reset();
            return true;
        }
        out = parse_decimal(s);
        if (out) return true;
        error.text = fmt::format("invalid value: string \"{}\", expected a decimal number", s);
        error.expected = "expected a decimal number";
        error.where.clear();
        return false;
    }
    return fail_kind(value, "a number or a numeric string", error);
}

// Never fails: a string keeps its text, null gives nothing, and anything else becomes compact
// JSON, so 42 becomes "42".
void identifier(const element& value, std::optional<std::string>& out) {
    switch (value.type()) {
        case element_type::STRING:
            out.emplace(value.get_string().value_unsafe());
            return;
        case element_type::NULL_VALUE:
            out.reset();
            return;
        default:
            out.emplace(compact(value));
            return;
    }
}

// Null gives nothing. smallest_key is only tracked when the value itself is an object, and only
// over its own top-level keys.
void raw_json(const element& value, std::optional<RawJson>& out,
              std::optional<std::string_view>* smallest_key) {
    if (value.is_null()) {
        out.reset();
        return;
    }
    // Written into a buffer kept by the thread and copied once: one allocation of the right size
    // instead of a string growing piece by piece.
    thread_local std::string scratch;
    // Writing from position 0 overwrites whatever an earlier call left in the scratch buffer; only
    // the first used() bytes are copied out.
    CompactOut writer(scratch, 0);
    if (value.type() == element_type::OBJECT)
        write_compact_members(writer, value, smallest_key);
    else
        write_compact(writer, value);
    out.emplace().text.assign(scratch.data(), writer.used());
    // A rare huge value does not keep its buffer on the thread.
    if (scratch.size() > 1 << 16) std::string().swap(scratch);
}

// out is cleared only once the value is known to be an object, and on failure it keeps the entries
// read so far. For {"a":1} the text ends "(at `a`)" while the path becomes just "*".
bool text_map(const element& value, std::map<std::string, std::string>& out, ReadError& error) {
    simdjson::dom::object object;
    if (!expect_object(value, object, error)) return false;
    out.clear();
    for (const simdjson::dom::key_value_pair member : object) {
        if (member.value.type() != element_type::STRING) {
            fail_kind(member.value, "a string", error);
            at_key(member.key, error);
            error.where.assign("*");
            return false;
        }
        // A repeated key keeps its last value, as a map does.
        out.insert_or_assign(std::string(member.key),
                             std::string(member.value.get_string().value_unsafe()));
    }
    return true;
}

bool opt_text_map(const element& value, std::optional<std::map<std::string, std::string>>& out,
                  ReadError& error) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    // emplace replaces any earlier map before text_map fills it.
    return text_map(value, out.emplace(), error);
}

// When an inner map fails, its key is added to the text and "*" goes in front of the path. So
// {"x":{"y":1}} gives the path "*.*" and a text ending "(at `y`) (at `x`)".
bool map_of_text_maps(const element& value,
                      std::map<std::string, std::map<std::string, std::string>>& out,
                      ReadError& error) {
    simdjson::dom::object object;
    if (!expect_object(value, object, error)) return false;
    out.clear();
    for (const simdjson::dom::key_value_pair member : object) {
        std::map<std::string, std::string> inner;
        if (!text_map(member.value, inner, error)) {
            error.text += fmt::format(" (at `{}`)", member.key);
            return in_map_entry(error);
        }
        out.insert_or_assign(std::string(member.key), std::move(inner));
    }
    return true;
}

// Each item must be a string, as text reads it; the list helper handles the array and its
// failures.
bool text_list(const element& value, std::vector<std::string>& out, ReadError& error) {
    return list(value, out, error,
                [](const element& item, std::string& s, ReadError& e) { return text(item, s, e); });
}

// Null gives no list, while an empty array gives an empty list.
bool opt_text_list(const element& value, std::optional<std::vector<std::string>>& out,
                   ReadError& error) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    return text_list(value, out.emplace(), error);
}

}  // namespace tessaline::json_read
