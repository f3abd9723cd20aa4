/*
 * Converts command-line text to numbers with std::from_chars, which reads base 10 only and rejects
 * a leading '+'. The '+' is therefore stripped by hand, and every character must be consumed.
 */
#include "cli/number_parse.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace tessaline {

std::optional<std::int64_t> parse_int64(const std::string& text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // A lone "+" leaves nothing and "++5" leaves a second sign, so both fail; a '-' is left for
    // from_chars to read.
    if (digits.empty() || digits.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<double> parse_positive_decimal(const std::string& text) {
    if (text.empty() || text.size() > 32) return std::nullopt;
    int points = 0;
    int digits = 0;
    for (const char c : text) {
        if (c == '.') {
            ++points;
        } else if (c >= '0' && c <= '9') {
            ++digits;
        } else {
            return std::nullopt;
        }
    }
    // The loop already turned away signs, letters and exponents, so "-2", "1e5" and "inf" never
    // reach from_chars; "." alone fails here for having no digit.
    if (points > 1 || digits == 0) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (!(value > 0) || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace tessaline
