// Numbers with a fixed count of decimals, byte for byte what fmt writes for "{:.Nf}" (the exact
// binary value rounded half to even; a minus sign whenever the sign bit is set, so -0.001 with
// two decimals is "-0.00"), without parsing a format string for every number.
#pragma once

#include <cstddef>
#include <string>

namespace tessaline {

// The longest text of write_fixed.
inline constexpr std::size_t k_max_fixed_size = 24;

// Whether write_fixed takes the value: decimals 0 to 9 and a finite value below
// 10^(18 - decimals) in magnitude.
bool fixed_fits(double value, int decimals);

// Only for values fixed_fits takes. Writes the text so that it ends just before `end` and
// returns where it starts (at most k_max_fixed_size bytes before `end`).
char* write_fixed_backward(char* end, double value, int decimals);

// The same forwards; returns the end of the text. Copies k_max_fixed_size bytes whatever the
// length of the text, so that much room must follow `out`.
char* write_fixed(char* out, double value, int decimals);

// Any value and any count of decimals (fmt writes the ones write_fixed does not take).
void append_fixed(std::string& out, double value, int decimals);

}  // namespace tessaline
