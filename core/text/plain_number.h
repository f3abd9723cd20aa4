// Numbers as plain decimal text, for the views and the messages that quote a value.
#pragma once

#include <string>

namespace tessaline {

// The shortest decimal form that reads back to the same value, never with an exponent and
// without a trailing ".0": 1 -> "1", 0.01 -> "0.01", 1e20 -> "100000000000000000000".
// Not-a-number prints "NaN", the infinities "inf" and "-inf".
std::string plain_number(double value);

}  // namespace tessaline
