/*
 * Writes the JSON texts that json_text.h leaves out of line and holds the JsonWriter that uses
 * them. Strings go eight bytes at a time until a byte needs escaping, then through the escape
 * table byte by byte. Doubles that are not plain decimals get their digits from Dragonbox and are
 * laid out in plain or exponent form. JsonWriter grows the caller's string by the most a value can
 * take, writes the separator and value in place and cuts the string back to where the writing
 * ended. The comma flag of each enclosing container waits in outer_ until that container is
 * closed.
 */
#include "core/model/json_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/model/json_text.h"

namespace tessaline {
namespace {

// Which bytes need escaping: 0 none, otherwise the character after the backslash ('u' for
// the \u00XX form).
constexpr auto make_escape_table() {
    // The struct lets the constexpr function return the whole array by value, with every entry
    // starting at zero.
    struct Table {
        char code[256];
    } t{};
    for (int c = 0; c < 0x20; ++c) t.code[c] = 'u';
    t.code[static_cast<unsigned char>('\b')] = 'b';
    t.code[static_cast<unsigned char>('\f')] = 'f';
    t.code[static_cast<unsigned char>('\n')] = 'n';
    t.code[static_cast<unsigned char>('\r')] = 'r';
    t.code[static_cast<unsigned char>('\t')] = 't';
    t.code[static_cast<unsigned char>('"')] = '"';
    t.code[static_cast<unsigned char>('\\')] = '\\';
    return t;
}
constexpr auto k_escape = make_escape_table();

// Strings longer than this are measured before room is made for them, instead of making room
// for every byte escaped.
constexpr std::size_t k_measure_above = 4096;

std::size_t escaped_size(std::string_view text) {
    std::size_t size = 2 + text.size();
    for (const char c : text) {
        const char code = k_escape.code[static_cast<unsigned char>(c)];
        if (code != 0) size += code == 'u' ? 5 : 1;
    }
    return size;
}

// Up to 4096 bytes the worst case 6n + 2 costs no pass over the text; above it, a plain 5000-byte
// text gets 5002 bytes of room instead of 30002.
std::size_t string_room(std::string_view text) {
    return text.size() > k_measure_above ? escaped_size(text) : 6 * text.size() + 2;
}

// Two decimal digits for each value below 100.

char* write_text(char* out, std::string_view text) {
    // Copies no terminator; callers pass an end pointer, not a C string.
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// Every integer below this is a double exactly, and its shortest form is the integer itself.
constexpr double k_exact_integers = 9007199254740992.0;  // 2^53

}  // namespace

// digits_before fills the buffer backwards from its end and returns where the digits start; 20
// bytes hold the longest uint64_t.
char* json_text::write_unsigned_any(char* out, std::uint64_t value) {
    char buffer[20];
    char* const end = buffer + sizeof buffer;
    const char* start = bytes::digits_before(end, value);
    const auto size = static_cast<std::size_t>(end - start);
    std::memcpy(out, start, size);
    return out + size;
}

char* write_json_string_any(char* out, std::string_view text) {
    char* d = out;
    *d++ = '"';
    const char* s = text.data();
    const std::size_t size = text.size();
    std::size_t i = 0;
    // Eight bytes at a time while nothing needs escaping; the last eight bytes (overlapping
    // the ones before) close a text that needs none.
    if (size >= 8) {
        // escape_flags may flag a word that needs no escape; the break only hands that word to the
        // byte loop below, which decides exactly.
        for (; i + 8 <= size; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if (json_text::escape_flags(word) != 0) break;
            std::memcpy(d + i, &word, 8);
        }
        // Reached only when every full word was plain; with 13 bytes, bytes 0..7 were copied and
        // bytes 5..12 are checked and copied over them.
        if (i + 8 > size) {
            std::uint64_t word;
            std::memcpy(&word, s + size - 8, 8);
            if (json_text::escape_flags(word) == 0) {
                std::memcpy(d + size - 8, &word, 8);
                d[size] = '"';
                return d + size + 1;
            }
        }
    }
    // The first i bytes are already in place after the opening quote, so the byte loop continues
    // from there.
    d += i;
    for (; i < size; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const char code = k_escape.code[c];
        if (code == 0) {
            *d++ = static_cast<char>(c);
        } else if (code == 'u') {
            static constexpr char hex[] = "0123456789abcdef";
            const char seq[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            std::memcpy(d, seq, sizeof seq);
            d += sizeof seq;
        } else {
            d[0] = '\\';
            d[1] = code;
            d += 2;
        }
    }
    *d++ = '"';
    return d;
}

void append_json_string(std::string& out, std::string_view text) {
    // Short texts through a buffer on the stack: one append, and no zeros written first.
    constexpr std::size_t k_short = 64;
    if (text.size() <= k_short) {
        char buffer[6 * k_short + 2];
        const char* end = write_json_string(buffer, text);
        out.append(buffer, static_cast<std::size_t>(end - buffer));
        return;
    }
    const std::size_t at = out.size();
    // Room for exactly the escaped size, so the text needs no cutting back after writing.
    out.resize(at + escaped_size(text));
    write_json_string(out.data() + at, text);
}

char* write_shortest_double_any(char* out, double value) {
    char* p = out;
    if (std::signbit(value)) {
        *p++ = '-';
        value = -value;
    }
    // Zero takes this branch, so the trailing-zero loop below never sees a zero significand, which
    // it would divide forever.
    if (value < k_exact_integers) {
        const auto whole = static_cast<std::uint64_t>(value);
        if (static_cast<double>(whole) == value) {
            // Whole numbers (0 included): the digits and ".0".
            p = json_text::write_unsigned_any(p, whole);
            std::memcpy(p, ".0", 2);
            return p + 2;
        }
    }
    // Shortest round-trip digits from fmt's Dragonbox (the routine behind fmt's own "{}"
    // for doubles), as an integer significand and a power of ten.
    const auto decimal = fmt::detail::dragonbox::to_decimal(value);
    std::uint64_t significand = decimal.significand;
    int exponent = decimal.exponent;
    // Dragonbox can return a significand with zeros at its end; 1500e-4 becomes 15e-2, so the
    // laid-out digits are the shortest.
    while (significand % 10 == 0) {
        significand /= 10;
        ++exponent;
    }
    char buffer[20];
    char* const digits_end = buffer + sizeof buffer;
    const char* digits = bytes::digits_before(digits_end, significand);
    const auto length = static_cast<int>(digits_end - digits);

    // The value is 0.DIGITS x 10^point.
    const int point = length + exponent;
    // Plain form only while there are at most 16 digits before the point; larger values take the
    // exponent form.
    if (exponent >= 0 && point <= 16) {
        // 1234e7 -> 12340000000.0
        std::memcpy(p, digits, length);
        p += length;
        std::memset(p, '0', exponent);
        p += exponent;
        std::memcpy(p, ".0", 2);
        p += 2;
    } else if (point > 0 && point <= 16) {
        // 1234e-2 -> 12.34
        std::memcpy(p, digits, point);
        p += point;
        *p++ = '.';
        std::memcpy(p, digits + point, length - point);
        p += length - point;
    } else if (point > -5 && point <= 0) {
        // 1234e-6 -> 0.001234
        *p++ = '0';
        *p++ = '.';
        std::memset(p, '0', -point);
        p += -point;
        std::memcpy(p, digits, length);
        p += length;
    } else {
        // 1e30, 1.234e33, 1.5e-7
        *p++ = digits[0];
        if (length > 1) {
            *p++ = '.';
            std::memcpy(p, digits + 1, length - 1);
            p += length - 1;
        }
        *p++ = 'e';
        // One digit stands before the point in exponent form: 15e-8 has point -6 and is written as
        // 1.5e-7.
        const int e = point - 1;
        if (e < 0) *p++ = '-';
        p = json_text::write_unsigned(p, static_cast<std::uint64_t>(e < 0 ? -e : e));
    }
    return p;
}

void append_shortest_double(std::string& out, double value) {
    char buffer[k_max_json_number_size];
    // Only the bytes up to the returned end are appended, whatever the inline form wrote past it
    // in the buffer.
    out.append(buffer, write_shortest_double(buffer, value));
}

void append_json_number(std::string& out, double value) {
    char buffer[k_max_json_number_size];
    out.append(buffer, write_json_number(buffer, value));
}

JsonKey::JsonKey(std::string_view name) {
    append_json_string(text_, name);
    text_ += ':';
}

JsonWriter::JsonWriter(std::string& out, Style style)
    : out_(out), pretty_(style == Style::Pretty) {}

// resize fills the new room with zeros; the returned pointer holds only until the string grows
// again, and shrink_to must follow the writing.
char* JsonWriter::grow(std::size_t size) {
    const std::size_t at = out_.size();
    out_.resize(at + size);
    return out_.data() + at;
}

// At the top level a value takes no separator; inside a container the comma comes only after the
// first element, and the pretty style adds a line feed and 2 * depth_ spaces, at most
// separator_size() bytes.
char* JsonWriter::separate(char* d) {
    if (depth_ == 0) return d;
    if (has_items_) *d++ = ',';
    has_items_ = true;
    if (pretty_) {
        *d++ = '\n';
        std::memset(d, ' ', 2 * depth_);
        d += 2 * depth_;
    }
    return d;
}

// A key already wrote the separator, so the value follows its colon directly.
char* JsonWriter::before_value(char* d) {
    if (after_key_) {
        after_key_ = false;
        return d;
    }
    return separate(d);
}

void JsonWriter::shrink_to(const char* end) {
    out_.resize(static_cast<std::size_t>(end - out_.data()));
}

template <typename Write>
void JsonWriter::value(std::size_t size, Write write) {
    // Grows by separator and worst-case size, writes both in place and cuts back to the real end.
    shrink_to(write(before_value(grow(separator_size() + size))));
}

char* JsonWriter::begin_value(std::size_t max_size) {
    // Records are written to the scratch buffer and copied over once: cheaper than growing
    // the text by all the room first (which fills it with zeros) and cutting it back.
    const std::size_t size = separator_size() + max_size;
    // The scratch buffer at least doubles and never shrinks; its old contents are dropped
    // uninitialised, so each begin_value must be followed by its end_value before the next
    // begin_value.
    if (scratch_size_ < size) {
        scratch_size_ = std::max(size, 2 * scratch_size_);
        scratch_ = std::make_unique_for_overwrite<char[]>(scratch_size_);
    }
    // before_value sets the comma and key flags now, before the record itself is written.
    return before_value(scratch_.get());
}

void JsonWriter::end_value(const char* end) {
    out_.append(scratch_.get(), static_cast<std::size_t>(end - scratch_.get()));
}

void JsonWriter::begin_object() {
    value(1, [](char* d) {
        *d = '{';
        return d + 1;
    });
    // The bracket was separated with the enclosing container's flag; that flag is saved and the
    // new container starts empty.
    outer_.push_back(has_items_);
    has_items_ = false;
    ++depth_;
}

void JsonWriter::end_container(char bracket) {
    const bool had_items = has_items_;
    has_items_ = outer_.back();
    outer_.pop_back();
    --depth_;
    // Depth is already back to the enclosing level, so the closing bracket lines up with its
    // opening line; empty containers come out as {} or [].
    if (pretty_ && had_items) {
        // Line feed, 2 * depth_ spaces and the bracket take exactly separator_size() bytes.
        char* d = grow(separator_size());
        *d++ = '\n';
        std::memset(d, ' ', 2 * depth_);
        d += 2 * depth_;
        *d++ = bracket;
        shrink_to(d);
    } else {
        out_ += bracket;
    }
}

void JsonWriter::end_object() { end_container('}'); }

void JsonWriter::begin_array() {
    value(1, [](char* d) {
        *d = '[';
        return d + 1;
    });
    outer_.push_back(has_items_);
    has_items_ = false;
    ++depth_;
}

void JsonWriter::end_array() { end_container(']'); }

void JsonWriter::key(std::string_view name) {
    // string_room already counts the quotes; the extra 2 are the colon and the pretty style's
    // blank.
    char* d = separate(grow(separator_size() + string_room(name) + 2));
    d = write_json_string(d, name);
    *d++ = ':';
    if (pretty_) *d++ = ' ';
    shrink_to(d);
    after_key_ = true;
}

void JsonWriter::key(const JsonKey& name) {
    const std::string_view text = name.text();
    // The JsonKey text already ends in its colon; the 1 is the pretty style's blank.
    char* d = separate(grow(separator_size() + text.size() + 1));
    d = write_text(d, text);
    if (pretty_) *d++ = ' ';
    shrink_to(d);
    after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
    value(string_room(text), [text](char* d) { return write_json_string(d, text); });
}

void JsonWriter::number(double value) {
    this->value(k_max_json_number_size, [value](char* d) { return write_json_number(d, value); });
}

void JsonWriter::integer(std::int64_t value) {
    this->value(k_max_json_number_size, [value](char* d) { return write_json_integer(d, value); });
}

void JsonWriter::boolean(bool value) {
    // Room for the longer of the two words, "false".
    this->value(5, [value](char* d) { return write_text(d, value ? "true" : "false"); });
}

void JsonWriter::null() {
    value(4, [](char* d) { return write_text(d, "null"); });
}

void JsonWriter::raw(std::string_view json) {
    // The text is copied as is, with no check that it is valid JSON.
    value(json.size(), [json](char* d) { return write_text(d, json); });
}

void JsonWriter::string(const std::optional<std::string>& text) {
    if (text) {
        string(std::string_view(*text));
    } else {
        null();
    }
}

void JsonWriter::number(const std::optional<double>& value) {
    if (value) {
        number(*value);
    } else {
        null();
    }
}

void JsonWriter::integer(const std::optional<std::int64_t>& value) {
    if (value) {
        integer(*value);
    } else {
        null();
    }
}

void JsonWriter::boolean(const std::optional<bool>& value) {
    if (value) {
        boolean(*value);
    } else {
        null();
    }
}

}  // namespace tessaline
