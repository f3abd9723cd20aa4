// The compiler-specific pieces of the fast paths (128-bit products, byte swaps, prefetch hints,
// function attributes), each with a portable form. GCC and clang use their builtins; any other
// compiler, or a build with TESSALINE_PORTABLE defined, uses the portable forms. Both forms are
// always declared, so a test can compare them in one build.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// Whether the compiler has the builtins and 128-bit integers at all (the native forms below
// are then declared), and whether this build uses them.
#if defined(__GNUC__) || defined(__clang__)
#define TESSALINE_HAS_BUILTINS 1
#else
#define TESSALINE_HAS_BUILTINS 0
#endif
#if TESSALINE_HAS_BUILTINS && defined(__SIZEOF_INT128__)
#define TESSALINE_HAS_INT128 1
#else
#define TESSALINE_HAS_INT128 0
#endif
#if defined(TESSALINE_PORTABLE)
#define TESSALINE_USE_BUILTINS 0
#define TESSALINE_USE_INT128 0
#else
#define TESSALINE_USE_BUILTINS TESSALINE_HAS_BUILTINS
#define TESSALINE_USE_INT128 TESSALINE_HAS_INT128
#endif

// Inline every call inside the function, but keep the function itself out of line.
#if TESSALINE_USE_BUILTINS
#define TESSALINE_FLATTEN_NOINLINE [[gnu::flatten, gnu::noinline]]
#else
#define TESSALINE_FLATTEN_NOINLINE
#endif

// Inline the function wherever it is called, whatever the caller's size (the field readers of
// the record decoders, which the compiler's budget would otherwise leave as calls).
#if TESSALINE_USE_BUILTINS
#define TESSALINE_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define TESSALINE_ALWAYS_INLINE inline
#endif

namespace tessaline::compiler {

// An unsigned 128-bit value as two halves.
struct U128 {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    friend bool operator==(const U128&, const U128&) = default;
};

namespace portable {

// a * b in full, from four 32-bit partial products.
constexpr U128 multiply(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t a_low = a & 0xFFFFFFFFu, a_high = a >> 32;
    const std::uint64_t b_low = b & 0xFFFFFFFFu, b_high = b >> 32;
    const std::uint64_t low_low = a_low * b_low;
    const std::uint64_t high_low = a_high * b_low;
    const std::uint64_t low_high = a_low * b_high;
    const std::uint64_t high_high = a_high * b_high;
    // The middle column with the carry out of the low word's upper half.
    const std::uint64_t middle = (low_low >> 32) + (high_low & 0xFFFFFFFFu) + low_high;
    return {high_high + (high_low >> 32) + (middle >> 32),
            (middle << 32) | (low_low & 0xFFFFFFFFu)};
}

// The low 64 bits of value >> shift, for shift in [0, 127].
constexpr std::uint64_t shift_right(U128 value, int shift) {
    if (shift == 0) return value.low;
    if (shift < 64) return (value.low >> shift) | (value.high << (64 - shift));
    return value.high >> (shift - 64);
}

// Whether any of the `count` lowest bits is set, for count in [0, 128].
constexpr bool low_bits_set(U128 value, int count) {
    if (count <= 0) return false;
    if (count < 64) return (value.low & ((std::uint64_t{1} << count) - 1)) != 0;
    if (value.low != 0) return true;
    if (count >= 128) return value.high != 0;
    return (value.high & ((std::uint64_t{1} << (count - 64)) - 1)) != 0;
}

constexpr std::uint64_t byte_swap(std::uint64_t value) {
    std::uint64_t swapped = 0;
    for (int i = 0; i < 8; ++i) {
        swapped = (swapped << 8) | (value & 0xFF);
        value >>= 8;
    }
    return swapped;
}

}  // namespace portable

#if TESSALINE_HAS_INT128
namespace native {

inline unsigned __int128 wide(U128 value) {
    return (static_cast<unsigned __int128>(value.high) << 64) | value.low;
}

inline U128 multiply(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return {static_cast<std::uint64_t>(product >> 64), static_cast<std::uint64_t>(product)};
}

inline std::uint64_t shift_right(U128 value, int shift) {
    return static_cast<std::uint64_t>(wide(value) >> shift);
}

inline bool low_bits_set(U128 value, int count) {
    if (count <= 0) return false;
    if (count >= 128) return value.high != 0 || value.low != 0;
    const unsigned __int128 one = 1;
    return (wide(value) & ((one << count) - 1)) != 0;
}

}  // namespace native
#endif

#if TESSALINE_HAS_BUILTINS
namespace native {
inline std::uint64_t byte_swap(std::uint64_t value) { return __builtin_bswap64(value); }
}  // namespace native
#endif

#if TESSALINE_USE_INT128
using native::low_bits_set;
using native::multiply;
using native::shift_right;
#else
using portable::low_bits_set;
using portable::multiply;
using portable::shift_right;
#endif

inline std::uint64_t byte_swap(std::uint64_t value) {
#if TESSALINE_USE_BUILTINS
    return native::byte_swap(value);
#else
    return portable::byte_swap(value);
#endif
}

// The 8 bytes at `bytes` read as a big-endian number.
inline std::uint64_t load_big_endian(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::little) return byte_swap(word);
    return word;
}

// Asks for the cache line holding `address` to be read in; only a hint.
inline void prefetch([[maybe_unused]] const void* address) {
#if TESSALINE_USE_BUILTINS
    __builtin_prefetch(address);
#endif
}

}  // namespace tessaline::compiler
