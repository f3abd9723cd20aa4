// JSON texts written into room the caller has made, for the writers that put out many values
// (JsonWriter and the record writers): the common cases inline, the others in json_writer.cpp.
// Each returns the end of what it wrote.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/text/bytes.h"

namespace tessaline {

// The most a number or an integer takes.
inline constexpr std::size_t k_max_json_number_size = 32;

namespace json_text {

// The high bit of a byte set where `word` may have a control character, a quote or a
// backslash; zero exactly when it has none.
inline std::uint64_t escape_flags(std::uint64_t word) {
    return bytes::bytes_below(word, 0x20) | bytes::bytes_equal(word, '"') |
           bytes::bytes_equal(word, '\\');
}

char* write_unsigned_any(char* out, std::uint64_t value);

inline char* write_unsigned(char* out, std::uint64_t value) {
    const int count = bytes::short_digit_count(value);
    if (count == 0) return write_unsigned_any(out, value);
    bytes::digits_before(out + count, value);
    return out + count;
}

}  // namespace json_text

// Any text: in quotes, with quotes, backslashes and control characters escaped (\b \f \n \r
// \t, others as \u00XX); at most 6 * text.size() + 2 bytes.
char* write_json_string_any(char* out, std::string_view text);

inline char* write_json_string(char* out, std::string_view text) {
    const char* s = text.data();
    const std::size_t n = text.size();
    // Texts of up to 32 bytes without anything to escape in a few overlapping moves.
    if (n > 16 && n <= 32) {
        std::uint64_t words[4];
        std::memcpy(&words[0], s, 8);
        std::memcpy(&words[1], s + 8, 8);
        std::memcpy(&words[2], s + n - 16, 8);
        std::memcpy(&words[3], s + n - 8, 8);
        if ((json_text::escape_flags(words[0]) | json_text::escape_flags(words[1]) |
             json_text::escape_flags(words[2]) | json_text::escape_flags(words[3])) == 0) {
            out[0] = '"';
            std::memcpy(out + 1, &words[0], 8);
            std::memcpy(out + 9, &words[1], 8);
            std::memcpy(out + 1 + n - 16, &words[2], 8);
            std::memcpy(out + 1 + n - 8, &words[3], 8);
            out[n + 1] = '"';
            return out + n + 2;
        }
    } else if (n >= 8 && n <= 16) {
        std::uint64_t low;
        std::uint64_t high;
        std::memcpy(&low, s, 8);
        std::memcpy(&high, s + n - 8, 8);
        if ((json_text::escape_flags(low) | json_text::escape_flags(high)) == 0) {
            out[0] = '"';
            std::memcpy(out + 1, &low, 8);
            std::memcpy(out + 1 + n - 8, &high, 8);
            out[n + 1] = '"';
            return out + n + 2;
        }
    } else if (n >= 4 && n < 8) {
        std::uint32_t low;
        std::uint32_t high;
        std::memcpy(&low, s, 4);
        std::memcpy(&high, s + n - 4, 4);
        if (json_text::escape_flags(low | std::uint64_t{high} << 32) == 0) {
            out[0] = '"';
            std::memcpy(out + 1, &low, 4);
            std::memcpy(out + 1 + n - 4, &high, 4);
            out[n + 1] = '"';
            return out + n + 2;
        }
    } else if (n < 4) {
        // First, middle and last byte: all of a text this short.
        const auto plain = [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u >= 0x20 && u != '"' && u != '\\';
        };
        if (n == 0 || (plain(s[0]) && plain(s[n / 2]) && plain(s[n - 1]))) {
            out[0] = '"';
            if (n > 0) {
                out[1] = s[0];
                out[1 + n / 2] = s[n / 2];
                out[n] = s[n - 1];
            }
            out[n + 1] = '"';
            return out + n + 2;
        }
    }
    return write_json_string_any(out, text);
}

// The shortest decimal form that reads back to the same double, always with a fraction or an
// exponent; finite values only. The inline form may write past the end it returns (up to
// k_max_json_number_size bytes in all).
char* write_shortest_double_any(char* out, double value);

inline char* write_shortest_double(char* out, double value) {
    const double magnitude = std::fabs(value);
    // Below 10^10 (and so not NaN): whole numbers and numbers of up to four decimals, the
    // forms of quantities and prices.
    if (magnitude < 1e10) {
        char* p = out;
        if (std::signbit(value)) *p++ = '-';
        const auto whole = static_cast<std::uint64_t>(magnitude);
        if (static_cast<double>(whole) == magnitude) {
            p = json_text::write_unsigned(p, whole);
            std::memcpy(p, ".0", 2);
            return p + 2;
        }
        // Doubles this small are closer together than 10^-4, so no two numbers of four
        // decimals read back to the same double: when magnitude * 10^4 rounded reads back to
        // the magnitude, it is the shortest form (without the zeros at its end).
        const auto scaled = static_cast<std::uint64_t>(magnitude * 1e4 + 0.5);
        if (static_cast<double>(scaled) / 1e4 == magnitude) {
            const std::uint64_t fraction = scaled % 10000;
            p = json_text::write_unsigned(p, scaled / 10000);
            *p = '.';
            // All four decimals, then the end put after the last one that is not zero (the
            // fraction is not zero: whole numbers took the branch above).
            bytes::fixed_digits_before(p + 5, fraction, 4);
            const int decimals = fraction % 1000 == 0  ? 1
                                 : fraction % 100 == 0 ? 2
                                 : fraction % 10 == 0  ? 3
                                                       : 4;
            return p + 1 + decimals;
        }
    }
    return write_shortest_double_any(out, value);
}

// NaN and the infinities as null.
inline char* write_json_number(char* out, double value) {
    if (!std::isfinite(value)) {
        std::memcpy(out, "null", 4);
        return out + 4;
    }
    return write_shortest_double(out, value);
}

inline char* write_json_integer(char* out, std::int64_t value) {
    auto magnitude = static_cast<std::uint64_t>(value);
    if (value < 0) {
        *out++ = '-';
        magnitude = 0 - magnitude;
    }
    return json_text::write_unsigned(out, magnitude);
}

}  // namespace tessaline
