#include "core/text/plain_number.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tessaline {

std::string plain_number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Fixed notation without a precision is the shortest digits that read back exactly; it never
    // writes an exponent and writes whole numbers without a fraction. The largest double needs
    // 309 integer digits; the smallest subnormal needs about 770 characters after the point.
    char buffer[1100];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) return {};
    return std::string(buffer, end);
}

}  // namespace tessaline
