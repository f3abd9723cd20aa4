/*
 * Holds append_fixed, write_fixed and fixed_fits against fmt's fixed-point output, text for text.
 * Each case formats a double with a given decimal count both ways and expects the same string,
 * covering signed zeros, ties, subnormals, huge values, NaN and infinities. Fixed edge values run
 * through 0 to 12 decimals, and a seeded generator adds 50000 mixed values. write_fixed is checked
 * with compile-time counts of 1, 2 and 4, and fixed_fits is pinned at its boundaries.
 */
#include "cli/fixed_decimal.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace tessaline {
namespace {

// Appends to an empty string, so the result is only what append_fixed wrote.
std::string fixed_text(double value, int decimals) {
    std::string out;
    append_fixed(out, value, decimals);
    return out;
}

// The reference: fmt's fixed format with the precision given at run time.
std::string fmt_text(double value, int decimals) { return fmt::format("{:.{}f}", value, decimals); }

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double k_inf = std::numeric_limits<double>::infinity();

TEST(FixedDecimalTest, SameTextAsFmtForEdgeValues) {
    const double values[] = {0.0,
                             -0.0,
                             0.05,
                             0.15,
                             0.125,
                             0.375,
                             2.5,
                             -2.5,
                             -0.001,
                             -0.4,
                             0.5,
                             1.5,
                             187.4321,
                             187.5,
                             99.995,
                             1e-320,
                             5e-324,
                             -5e-324,
                             1e15,
                             1e16,
                             9.999999999999999e16,
                             1e17,
                             1e18,
                             1e19,
                             1e300,
                             -1e300,
                             1.7976931348623157e308,
                             k_nan,
                             -k_nan,
                             k_inf,
                             -k_inf,
                             123456.789,
                             4503599627370495.5,
                             0.30000000000000004};
    for (int decimals = 0; decimals <= 12; ++decimals) {
        for (const double value : values) {
            EXPECT_EQ(fixed_text(value, decimals), fmt_text(value, decimals))
                << value << " with " << decimals << " decimals";
        }
    }
}

TEST(FixedDecimalTest, SameTextAsFmtForManyValues) {
    // Random bit patterns (of magnitudes that the fast path takes, from 2^-60 to 2^58),
    // prices in cents, exact binary fractions (ties when rounded) and values across the
    // magnitudes, with a fixed seed.
    std::mt19937_64 random(20240501);
    for (int i = 0; i < 50000; ++i) {
        double value = 0;
        switch (i % 4) {
            case 0: {
                // Biased exponents from 963 to 1081, which is 2^-60 up to 2^58.
                const std::uint64_t exponent = 1023 - 60 + random() % 119;
                // Clears the sign and exponent bits of a random word, which leaves 52 random
                // mantissa bits, then sets the chosen exponent and a random sign.
                value = std::bit_cast<double>((random() & ~(std::uint64_t{0xFFF} << 52)) |
                                              exponent << 52 | (random() & 1) << 63);
                break;
            }
            case 1:
                // Whole cents up to 999999.99, shifted to span -500000.00 to 499999.99.
                value = static_cast<double>(random() % 100000000) / 100.0 - 500000;
                break;
            case 2:
                // An integer below 2^24 divided by 2^0 to 2^23 is an exact binary fraction, so
                // rounding it can meet an exact tie.
                value = std::ldexp(static_cast<double>(random() % (1 << 24)),
                                   -static_cast<int>(random() % 24));
                break;
            default:
                // A 53-bit integer, the top bits of the word, scaled by 2^-110 up to 2^19.
                value = std::ldexp(static_cast<double>(random() >> 11),
                                   static_cast<int>(random() % 130) - 110);
                break;
        }
        const int decimals = static_cast<int>(random() % 10);
        // ASSERT stops at the first mismatch, and the hex form in the message gives the exact
        // value needed to reproduce it.
        ASSERT_EQ(fixed_text(value, decimals), fmt_text(value, decimals))
            << fmt::format("{:a} with {} decimals", value, decimals);
    }
}

TEST(FixedDecimalTest, FixedCountsWriteTheSameAsTheRunningCount) {
    const double values[] = {0.0, -0.0, 0.125, -187.43215, 2.5, 99999999.95, 1e13};
    for (const double value : values) {
        char buffer[2 * k_max_fixed_size];
        // write_fixed returns how many characters it wrote, and that count is used as the length
        // read back from the buffer.
        EXPECT_EQ(std::string(buffer, write_fixed<1>(buffer, value)), fmt_text(value, 1));
        EXPECT_EQ(std::string(buffer, write_fixed<2>(buffer, value)), fmt_text(value, 2));
        EXPECT_EQ(std::string(buffer, write_fixed<4>(buffer, value)), fmt_text(value, 4));
    }
}

TEST(FixedDecimalTest, FitsOnlyFiniteValuesThatKeepTheirDigitsIn64Bits) {
    // These cases place the cut for the value times ten to the decimals between 9.9e17, which is
    // accepted, and 1e18, which is refused. Decimal counts of 10 and -1 and non-finite values are
    // refused.
    EXPECT_TRUE(fixed_fits(0.0, 0));
    EXPECT_TRUE(fixed_fits(-9.9e16, 1));
    EXPECT_FALSE(fixed_fits(1e17, 1));
    EXPECT_TRUE(fixed_fits(9.9e8, 9));
    EXPECT_FALSE(fixed_fits(1e9, 9));
    EXPECT_FALSE(fixed_fits(1.0, 10));
    EXPECT_FALSE(fixed_fits(1.0, -1));
    EXPECT_FALSE(fixed_fits(k_nan, 2));
    EXPECT_FALSE(fixed_fits(-k_inf, 2));
}

}  // namespace
}  // namespace tessaline
