#include "cli/fixed_decimal.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace tessaline {
namespace {

constexpr std::uint64_t k_powers_of_ten[] = {1,      10,      100,      1000,      10000,
                                             100000, 1000000, 10000000, 100000000, 1000000000};
// Scaled by 10^decimals these stay below 10^18, so the digits fit in 64 bits.
constexpr double k_limits[] = {1e18, 1e17, 1e16, 1e15, 1e14, 1e13, 1e12, 1e11, 1e10, 1e9};

// Two decimal digits for each value below 100.
constexpr auto make_digit_pairs() {
    struct Table {
        char text[200];
    } t{};
    for (int i = 0; i < 100; ++i) {
        t.text[2 * i] = static_cast<char>('0' + i / 10);
        t.text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return t;
}
constexpr auto k_digit_pairs = make_digit_pairs();

// |value| * 10^decimals rounded half to even, computed exactly: the double is m * 2^e with a
// 53-bit m, so m * 10^decimals fits in 128 bits and the rounding is a shift and a compare.
std::uint64_t scaled_magnitude(double value, int decimals) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const int biased_exponent = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int exponent = -1074;
    if (biased_exponent != 0) {
        mantissa |= std::uint64_t{1} << 52;
        exponent = biased_exponent - 1075;
    }
    const unsigned __int128 product =
        static_cast<unsigned __int128>(mantissa) * k_powers_of_ten[decimals];
    if (exponent >= 0) return static_cast<std::uint64_t>(product << exponent);
    const int shift = -exponent;
    // Below half a unit of the last decimal (the product is below 2^87).
    if (shift >= 88) return 0;
    const unsigned __int128 one = 1;
    auto quotient = static_cast<std::uint64_t>(product >> shift);
    const unsigned __int128 rest = product & ((one << shift) - 1);
    const unsigned __int128 half = one << (shift - 1);
    if (rest > half || (rest == half && (quotient & 1) != 0)) ++quotient;
    return quotient;
}

// The digits of `value` (at least one), ending just before `end`; returns where they start.
char* integer_digits_backward(char* end, std::uint64_t value) {
    while (value >= 100) {
        end -= 2;
        std::memcpy(end, k_digit_pairs.text + 2 * (value % 100), 2);
        value /= 100;
    }
    if (value >= 10) {
        end -= 2;
        std::memcpy(end, k_digit_pairs.text + 2 * value, 2);
    } else {
        *--end = static_cast<char>('0' + value);
    }
    return end;
}

// `scaled` is the value times 10^Decimals; the divisions by constants compile to multiplies.
template <int Decimals>
char* digits_backward(char* end, std::uint64_t scaled) {
    char* p = end;
    if constexpr (Decimals > 0) {
        constexpr std::uint64_t scale = k_powers_of_ten[Decimals];
        std::uint64_t fraction = scaled % scale;
        scaled /= scale;
        int left = Decimals;
        for (; left >= 2; left -= 2) {
            p -= 2;
            std::memcpy(p, k_digit_pairs.text + 2 * (fraction % 100), 2);
            fraction /= 100;
        }
        if (left == 1) *--p = static_cast<char>('0' + fraction);
        *--p = '.';
    }
    return integer_digits_backward(p, scaled);
}

template <int... Decimals>
char* digits_backward(char* end, std::uint64_t scaled, int decimals,
                      std::integer_sequence<int, Decimals...>) {
    char* start = nullptr;
    ((decimals == Decimals ? (start = digits_backward<Decimals>(end, scaled), true) : false) ||
     ...);
    return start;
}

}  // namespace

bool fixed_fits(double value, int decimals) {
    // False for NaN too.
    return decimals >= 0 && decimals <= 9 && std::fabs(value) < k_limits[decimals];
}

char* write_fixed_backward(char* end, double value, int decimals) {
    char* start = digits_backward(end, scaled_magnitude(value, decimals), decimals,
                                  std::make_integer_sequence<int, 10>());
    if (std::signbit(value)) *--start = '-';
    return start;
}

char* write_fixed(char* out, double value, int decimals) {
    // The text ends in the middle of the buffer, so a copy of fixed size from its start stays
    // inside the buffer.
    char buffer[2 * k_max_fixed_size] = {};
    char* const end = buffer + k_max_fixed_size;
    const char* start = write_fixed_backward(end, value, decimals);
    std::memcpy(out, start, k_max_fixed_size);
    return out + (end - start);
}

void append_fixed(std::string& out, double value, int decimals) {
    if (fixed_fits(value, decimals)) {
        char buffer[k_max_fixed_size];
        const char* start = write_fixed_backward(buffer + sizeof buffer, value, decimals);
        out.append(start, static_cast<std::size_t>(buffer + sizeof buffer - start));
    } else {
        fmt::format_to(std::back_inserter(out), "{:.{}f}", value, decimals);
    }
}

}  // namespace tessaline
