// Numbers typed on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessaline {

// A decimal integer with an optional sign. The parser's own integer conversion also takes octal
// ("010" would be 8) and hexadecimal, which is not what anyone typing a share count means.
std::optional<std::int64_t> parse_int64(const std::string& text);

// A positive, finite decimal number as people type prices and quantities ("187.25", "3", "0.5"):
// digits with at most one decimal point, no sign, no exponent, no hexadecimal.
std::optional<double> parse_positive_decimal(const std::string& text);

}  // namespace tessaline
