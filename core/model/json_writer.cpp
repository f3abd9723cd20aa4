#include "core/model/json_writer.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <cmath>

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

void append_exponent(std::string& out, int exponent) {
    out += 'e';
    out += fmt::format_int(exponent).str();
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char code = k_escape.code[static_cast<unsigned char>(text[i])];
        if (code == 0) continue;
        out.append(text.data() + run_start, i - run_start);
        run_start = i + 1;
        out += '\\';
        if (code == 'u') {
            static constexpr char hex[] = "0123456789abcdef";
            const auto c = static_cast<unsigned char>(text[i]);
            out += "u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += code;
        }
    }
    out.append(text.data() + run_start, text.size() - run_start);
    out += '"';
}

void append_shortest_double(std::string& out, double value) {
    // fmt gives the shortest round-trip digits, in fixed or exponent form ("1", "0.001",
    // "1.5e-07", "1e+300"). Take its digits and decimal point position and lay them out again
    // so that every number carries a fraction or an exponent.
    char buf[40];
    const char* end = fmt::format_to(buf, FMT_COMPILE("{}"), value);
    const char* p = buf;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    char digits[32];
    int length = 0;
    int point = 0;  // position of the decimal point after the first stored digit
    bool seen_point = false;
    bool leading = true;
    for (; p != end && *p != 'e'; ++p) {
        if (*p == '.') {
            seen_point = true;
            continue;
        }
        if (leading && *p == '0') {
            if (seen_point) --point;
            continue;
        }
        leading = false;
        digits[length++] = *p;
        if (!seen_point) ++point;
    }
    if (p != end) {
        // 'e', an optional sign, then the decimal exponent.
        ++p;
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        int exponent = 0;
        for (; p != end; ++p) exponent = exponent * 10 + (*p - '0');
        point += negative ? -exponent : exponent;
    }
    while (length > 0 && digits[length - 1] == '0') --length;
    if (length == 0) {
        out += "0.0";
        return;
    }
    // The value is 0.DIGITS x 10^point.
    const int zeros_after = point - length;
    if (zeros_after >= 0 && point <= 16) {
        // 1234e7 -> 12340000000.0
        out.append(digits, length);
        out.append(static_cast<std::size_t>(zeros_after), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        // 1234e-2 -> 12.34
        out.append(digits, point);
        out += '.';
        out.append(digits + point, length - point);
    } else if (point > -5 && point <= 0) {
        // 1234e-6 -> 0.001234
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits, length);
    } else {
        // 1e30, 1.234e33, 1.5e-7
        out += digits[0];
        if (length > 1) {
            out += '.';
            out.append(digits + 1, length - 1);
        }
        append_exponent(out, point - 1);
    }
}

void append_json_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    append_shortest_double(out, value);
}

JsonWriter::JsonWriter(std::string& out, Style style)
    : out_(out), pretty_(style == Style::Pretty) {}

void JsonWriter::newline_indent(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * 2, ' ');
}

void JsonWriter::separate() {
    if (has_items_.empty()) return;
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
    if (pretty_) newline_indent(has_items_.size());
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
    has_items_.push_back(false);
}

void JsonWriter::end_object() {
    const bool had_items = has_items_.back();
    has_items_.pop_back();
    if (pretty_ && had_items) newline_indent(has_items_.size());
    out_ += '}';
}

void JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    has_items_.push_back(false);
}

void JsonWriter::end_array() {
    const bool had_items = has_items_.back();
    has_items_.pop_back();
    if (pretty_ && had_items) newline_indent(has_items_.size());
    out_ += ']';
}

void JsonWriter::key(std::string_view name) {
    separate();
    append_json_string(out_, name);
    out_ += pretty_ ? ": " : ":";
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
