// Byte-level helpers for the hot text paths (frame splitting, key lookup, the JSON, CSV and
// table writers): eight bytes at a time in a 64-bit word, decimal digits two at a time. Each
// has a test against a plain byte loop (tests/text/bytes_test.cpp). Compiler-specific code
// stays in core/platform/compiler.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tessaline::bytes {

inline constexpr std::uint64_t k_ones = 0x0101010101010101;
inline constexpr std::uint64_t k_highs = 0x8080808080808080;

// The eight bytes at `p` as a word in the machine's byte order.
inline std::uint64_t load_word(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Zero exactly when no byte of `word` is below `n` (1 to 0x80); otherwise the high bit is set
// in the lowest such byte, and maybe in bytes above it: (x - n) & ~x flags a byte below n,
// and borrows only ever flag bytes above one already flagged.
inline std::uint64_t bytes_below(std::uint64_t word, unsigned char n) {
    return (word - k_ones * n) & ~word & k_highs;
}

// Zero exactly when no byte of `word` equals `c`.
inline std::uint64_t bytes_equal(std::uint64_t word, char c) {
    return bytes_below(word ^ (k_ones * static_cast<unsigned char>(c)), 1);
}

// Whether every byte of `word` is ASCII (below 0x80).
inline bool ascii_word(std::uint64_t word) { return (word & k_highs) == 0; }

// Whether every byte of `text` is ASCII.
inline bool is_ascii(std::string_view text) {
    std::uint64_t bits = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) bits |= load_word(text.data() + i);
    for (; i < text.size(); ++i) bits |= static_cast<unsigned char>(text[i]);
    return ascii_word(bits);
}

// Whether the 64 bytes at `p` are all ASCII.
inline bool ascii_block(const char* p) {
    std::uint64_t words[8];
    std::memcpy(words, p, sizeof words);
    return ascii_word(words[0] | words[1] | words[2] | words[3] | words[4] | words[5] | words[6] |
                      words[7]);
}

// Equal-length texts compared a word at a time (record keys are short; a library call per key
// costs more than the comparison). The last word overlaps the one before it, so no text of
// four bytes or more needs a byte loop.
inline bool same_bytes(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    const char* const x = a.data();
    const char* const y = b.data();
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (load_word(x + i) != load_word(y + i)) return false;
        return load_word(x + n - 8) == load_word(y + n - 8);
    }
    if (n >= 4) {
        std::uint32_t u[2];
        std::uint32_t v[2];
        std::memcpy(&u[0], x, 4);
        std::memcpy(&u[1], x + n - 4, 4);
        std::memcpy(&v[0], y, 4);
        std::memcpy(&v[1], y + n - 4, 4);
        return u[0] == v[0] && u[1] == v[1];
    }
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Two decimal digits for each value below 100.
inline constexpr char k_digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The decimal digits of `value` (at least one) for values below 10^10, else 0.
inline int short_digit_count(std::uint64_t value) {
    if (value < 10) return 1;
    if (value < 100) return 2;
    if (value < 1000) return 3;
    if (value < 10000) return 4;
    if (value < 100000) return 5;
    if (value < 1000000) return 6;
    if (value < 10000000) return 7;
    if (value < 100000000) return 8;
    if (value < 1000000000) return 9;
    if (value < 10000000000) return 10;
    return 0;
}

// The decimal digits of `value` written to end just before `end`; returns where they start.
inline char* digits_before(char* end, std::uint64_t value) {
    while (value >= 100) {
        end -= 2;
        std::memcpy(end, k_digit_pairs + 2 * (value % 100), 2);
        value /= 100;
    }
    if (value >= 10) {
        end -= 2;
        std::memcpy(end, k_digit_pairs + 2 * value, 2);
    } else {
        *--end = static_cast<char>('0' + value);
    }
    return end;
}

// Exactly `count` decimal digits of `value` (below 10^count) ending just before `end`, leading
// zeros included; returns where they start.
inline char* fixed_digits_before(char* end, std::uint64_t value, int count) {
    for (; count >= 2; count -= 2) {
        end -= 2;
        std::memcpy(end, k_digit_pairs + 2 * (value % 100), 2);
        value /= 100;
    }
    if (count == 1) *--end = static_cast<char>('0' + value);
    return end;
}

}  // namespace tessaline::bytes
