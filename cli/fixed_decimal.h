// Numbers with a fixed count of decimals, byte for byte what fmt writes for "{:.Nf}" (the exact
// binary value rounded half to even; a minus sign whenever the sign bit is set, so -0.001 with
// two decimals is "-0.00"), without parsing a format string for every number. Inline: the
// history rows write four numbers each.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/platform/compiler.h"
#include "core/text/bytes.h"

namespace tessaline {

// The longest text of write_fixed.
inline constexpr std::size_t k_max_fixed_size = 24;

namespace fixed_decimal {

inline constexpr std::uint64_t k_powers_of_ten[] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
// Scaled by 10^decimals these stay below 10^18, so the digits fit in 64 bits.
inline constexpr double k_limits[] = {1e18, 1e17, 1e16, 1e15, 1e14, 1e13, 1e12, 1e11, 1e10, 1e9};

// |value| * 10^Decimals rounded half to even, computed exactly: the double is m * 2^e with a
// 53-bit m, so m * 10^Decimals fits in 128 bits and the rounding is a shift and a look at the
// bits shifted out.
template <int Decimals>
std::uint64_t scaled_magnitude(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const int biased_exponent = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int exponent = -1074;
    if (biased_exponent != 0) {
        mantissa |= std::uint64_t{1} << 52;
        exponent = biased_exponent - 1075;
    }
    const compiler::U128 product = compiler::multiply(mantissa, k_powers_of_ten[Decimals]);
    // Here the value is at least 2^52 and below 10^18, so the product fits in 64 bits.
    if (exponent >= 0) return exponent < 64 ? product.low << exponent : 0;
    const int shift = -exponent;
    // Below half a unit of the last decimal (the product is below 2^87).
    if (shift >= 88) return 0;
    // Round half to even: the bit below the quotient is the half, the bits below it decide
    // whether the rest is more than half.
    std::uint64_t quotient = compiler::shift_right(product, shift);
    const bool half = (compiler::shift_right(product, shift - 1) & 1) != 0;
    const bool above_half = half && compiler::low_bits_set(product, shift - 1);
    if (above_half || (half && (quotient & 1) != 0)) ++quotient;
    return quotient;
}

}  // namespace fixed_decimal

// Whether write_fixed takes the value: decimals 0 to 9 and a finite value below
// 10^(18 - decimals) in magnitude (false for NaN too).
inline bool fixed_fits(double value, int decimals) {
    return decimals >= 0 && decimals <= 9 && std::fabs(value) < fixed_decimal::k_limits[decimals];
}

// Only for values fixed_fits takes. Writes the text so that it ends just before `end` and
// returns where it starts (at most k_max_fixed_size bytes before `end`).
template <int Decimals>
char* write_fixed_backward(char* end, double value) {
    using namespace fixed_decimal;
    static_assert(Decimals >= 0 && Decimals <= 9);
    std::uint64_t scaled = scaled_magnitude<Decimals>(value);
    char* p = end;
    if constexpr (Decimals > 0) {
        // The divisions by constants compile to multiplications.
        constexpr std::uint64_t scale = k_powers_of_ten[Decimals];
        p = bytes::fixed_digits_before(p, scaled % scale, Decimals);
        scaled /= scale;
        *--p = '.';
    }
    p = bytes::digits_before(p, scaled);
    if (std::signbit(value)) *--p = '-';
    return p;
}

// The same with the count of decimals given when running.
char* write_fixed_backward(char* end, double value, int decimals);

// The same forwards; returns the end of the text. Copies k_max_fixed_size bytes whatever the
// length of the text, so that much room must follow `out`.
template <int Decimals>
char* write_fixed(char* out, double value) {
    // The text ends in the middle of the buffer, so a copy of fixed size from its start stays
    // inside the buffer.
    char buffer[2 * k_max_fixed_size] = {};
    char* const end = buffer + k_max_fixed_size;
    const char* start = write_fixed_backward<Decimals>(end, value);
    std::memcpy(out, start, k_max_fixed_size);
    return out + (end - start);
}

// Any value and any count of decimals (fmt writes the ones write_fixed does not take).
void append_fixed(std::string& out, double value, int decimals);

}  // namespace tessaline
