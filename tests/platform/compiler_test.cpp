/*
 * Checks the 128-bit helpers: multiply forms the full product of two 64-bit values, shift_right
 * returns the low 64 bits of a right-shifted U128, and low_bits_set reports whether any bit
 * shifted out was set. A table of known results checks both the portable forms and the default
 * ones, along with byte_swap and load_big_endian. When TESSALINE_HAS_INT128 is set, random
 * operands also compare the portable forms against the native ones.
 */
#include "core/platform/compiler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace tessaline::compiler {
namespace {

// All 64 bits set, the largest operand.
constexpr std::uint64_t k_max = ~std::uint64_t{0};

TEST(CompilerTest, PortableFormsGiveKnownResults) {
    struct Product {
        std::uint64_t a, b;
        U128 expected;
    };
    // U128 values are written {high, low}: (2^64 - 1)^2 = 2^128 - 2^65 + 1 gives high 2^64 - 2 and
    // low 1, and 2^32 * 2^32 carries exactly into the high word.
    const Product products[] = {
        {0, k_max, {0, 0}},
        {k_max, k_max, {k_max - 1, 1}},
        {std::uint64_t{1} << 32, std::uint64_t{1} << 32, {1, 0}},
        {0xFFFFFFFFu, 0xFFFFFFFFu, {0, 0xFFFFFFFE00000001u}},
        // The largest double mantissa times 10^9, as the fixed-decimal writer forms it.
        {0x1FFFFFFFFFFFFFu, 1000000000u, {0x77359u, 0x3FFFFFFFC4653600u}},
    };
    for (const auto& p : products) {
        EXPECT_EQ(portable::multiply(p.a, p.b), p.expected) << p.a << " * " << p.b;
        EXPECT_EQ(multiply(p.a, p.b), p.expected) << p.a << " * " << p.b;
    }

    struct Shift {
        U128 value;
        int shift;
        std::uint64_t expected;
        bool low_set;  // any of the `shift` lowest bits
    };
    // Worked case: {1, 2^63} is 2^64 + 2^63; shifting it right by 63 gives 2 + 1 = 3, and the 63
    // bits shifted out are all zero.
    const Shift shifts[] = {
        {{0x1, 0x8000000000000000u}, 0, 0x8000000000000000u, false},
        {{0x1, 0x8000000000000000u}, 63, 0x3, false},
        {{0x1, 0x8000000000000001u}, 64, 0x1, true},
        {{0x1, 0x0}, 64, 0x1, false},
        {{0x1, 0x0}, 65, 0x0, true},
        {{0xABCD, 0x0}, 68, 0xABC, true},
        {{0xA000, 0x0}, 77, 0x5, false},
        {{k_max, k_max}, 127, 0x1, true},
    };
    for (const auto& s : shifts) {
        EXPECT_EQ(portable::shift_right(s.value, s.shift), s.expected) << s.shift;
        EXPECT_EQ(shift_right(s.value, s.shift), s.expected) << s.shift;
        EXPECT_EQ(portable::low_bits_set(s.value, s.shift), s.low_set) << s.shift;
        EXPECT_EQ(low_bits_set(s.value, s.shift), s.low_set) << s.shift;
    }

    EXPECT_EQ(portable::byte_swap(0x0102030405060708u), 0x0807060504030201u);
    EXPECT_EQ(byte_swap(0x0102030405060708u), 0x0807060504030201u);
    // The last byte has its top bit set, which checks that a signed char does not spread sign bits
    // into the result; the first byte lands in the most significant position.
    const char bytes[] = {'\x01', '\x02', '\x03', '\x04', '\x05', '\x06', '\x07', '\xF8'};
    EXPECT_EQ(load_big_endian(bytes), 0x01020304050607F8u);
}

#if TESSALINE_HAS_INT128
TEST(CompilerTest, PortableFormsMatchTheBuiltins) {
    // A fixed seed makes any failure repeat on every run.
    std::mt19937_64 random(12345);
    for (int i = 0; i < 20000; ++i) {
        // Operands of every width, so that carries between the halves come up.
        const std::uint64_t a = random() >> (random() % 64);
        const std::uint64_t b = random() >> (random() % 64);
        const U128 product = native::multiply(a, b);
        ASSERT_EQ(portable::multiply(a, b), product) << a << " * " << b;
        // Shifts cover the whole range 0 to 127, so both words of the product are reached.
        const int shift = static_cast<int>(random() % 128);
        ASSERT_EQ(portable::shift_right(product, shift), native::shift_right(product, shift));
        ASSERT_EQ(portable::low_bits_set(product, shift), native::low_bits_set(product, shift));
        ASSERT_EQ(portable::byte_swap(a), native::byte_swap(a));
    }
}
#endif

}  // namespace
}  // namespace tessaline::compiler
