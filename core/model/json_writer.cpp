#include "core/model/json_writer.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

namespace tessaline {
namespace {

// Which bytes need escaping: 0 none, otherwise the character after the backslash ('u' for
// the \u00XX form).
constexpr auto make_escape_table() {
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

// Grows `out` by n bytes and returns where they start; the caller fills them.
char* grow(std::string& out, std::size_t n) {
    const std::size_t at = out.size();
    out.resize(at + n);
    return out.data() + at;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    std::size_t plain = 0;
    while (plain < text.size() && k_escape.code[static_cast<unsigned char>(text[plain])] == 0) {
        ++plain;
    }
    if (plain == text.size()) {
        // Nothing to escape: one growth of the buffer.
        char* d = grow(out, text.size() + 2);
        *d++ = '"';
        std::memcpy(d, text.data(), text.size());
        d[text.size()] = '"';
        return;
    }
    out += '"';
    out.append(text.data(), plain);
    std::size_t run_start = plain;
    for (std::size_t i = plain; i < text.size(); ++i) {
        const char code = k_escape.code[static_cast<unsigned char>(text[i])];
        if (code == 0) continue;
        out.append(text.data() + run_start, i - run_start);
        run_start = i + 1;
        if (code == 'u') {
            static constexpr char hex[] = "0123456789abcdef";
            const auto c = static_cast<unsigned char>(text[i]);
            const char seq[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(seq, sizeof seq);
        } else {
            const char seq[2] = {'\\', code};
            out.append(seq, sizeof seq);
        }
    }
    out.append(text.data() + run_start, text.size() - run_start);
    out += '"';
}

void append_shortest_double(std::string& out, double value) {
    char buf[40];
    char* p = buf;
    if (std::signbit(value)) {
        *p++ = '-';
        value = -value;
    }
    if (value == 0) {
        std::memcpy(p, "0.0", 3);
        out.append(buf, p + 3 - buf);
        return;
    }
    // Shortest round-trip digits from fmt's Dragonbox (the routine behind fmt's own "{}"
    // for doubles), as an integer significand and a power of ten.
    const auto decimal = fmt::detail::dragonbox::to_decimal(value);
    std::uint64_t significand = decimal.significand;
    int exponent = decimal.exponent;
    while (significand % 10 == 0) {
        significand /= 10;
        ++exponent;
    }
    char digits[24];
    int length = 0;
    for (std::uint64_t s = significand; s != 0; s /= 10) digits[length++] = '0' + s % 10;
    for (int i = 0; i < length / 2; ++i) std::swap(digits[i], digits[length - 1 - i]);

    // The value is 0.DIGITS x 10^point.
    const int point = length + exponent;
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
        const fmt::format_int e(point - 1);
        std::memcpy(p, e.data(), e.size());
        p += e.size();
    }
    out.append(buf, p - buf);
}

void append_json_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    append_shortest_double(out, value);
}

JsonKey::JsonKey(std::string_view name) {
    append_json_string(text_, name);
    text_ += ':';
}

JsonWriter::JsonWriter(std::string& out, Style style)
    : out_(out), pretty_(style == Style::Pretty) {}

void JsonWriter::newline_indent(std::size_t depth) {
    char* d = grow(out_, 1 + depth * 2);
    *d = '\n';
    std::memset(d + 1, ' ', depth * 2);
}

void JsonWriter::separate() {
    if (depth_ == 0) return;
    if (has_items_) out_ += ',';
    has_items_ = true;
    if (pretty_) newline_indent(depth_);
}

void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    separate();
}

void JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    outer_.push_back(has_items_);
    has_items_ = false;
    ++depth_;
}

void JsonWriter::end_object() {
    const bool had_items = has_items_;
    has_items_ = outer_.back();
    outer_.pop_back();
    --depth_;
    if (pretty_ && had_items) newline_indent(depth_);
    out_ += '}';
}

void JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    outer_.push_back(has_items_);
    has_items_ = false;
    ++depth_;
}

void JsonWriter::end_array() {
    const bool had_items = has_items_;
    has_items_ = outer_.back();
    outer_.pop_back();
    --depth_;
    if (pretty_ && had_items) newline_indent(depth_);
    out_ += ']';
}

void JsonWriter::key(std::string_view name) {
    separate();
    append_json_string(out_, name);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
}

void JsonWriter::key(const JsonKey& name) {
    const std::string_view text = name.text();
    if (!pretty_) {
        // Separator and name in one growth of the buffer.
        const bool comma = depth_ != 0 && has_items_;
        has_items_ = true;
        char* d = grow(out_, comma + text.size());
        if (comma) *d++ = ',';
        std::memcpy(d, text.data(), text.size());
    } else {
        separate();
        out_ += text;
        out_ += ' ';
    }
    after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
    before_value();
    append_json_string(out_, text);
}

void JsonWriter::number(double value) {
    before_value();
    append_json_number(out_, value);
}

void JsonWriter::integer(std::int64_t value) {
    before_value();
    const fmt::format_int text(value);
    out_.append(text.data(), text.size());
}

void JsonWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void JsonWriter::null() {
    before_value();
    out_ += "null";
}

void JsonWriter::raw(std::string_view json) {
    before_value();
    out_ += json;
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
