/*
 * Checks the word-at-a-time byte helpers against plain byte loops. The first test runs each
 * per-word test on 64-bit words built by placing each k_edges byte at each position in a word
 * filled with another k_edges byte. Further tests check that the ASCII scans and the word-wise
 * string comparison notice a change at any position for lengths up to three words, and that the
 * digit writers match std::to_string.
 */
#include "core/text/bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace tessaline::bytes {
namespace {

// Bytes that sit on the edges the word tricks care about.
constexpr unsigned char k_edges[] = {0x00, 0x01, 0x0A, 0x0D, 0x1F, 0x20, 0x21, '"',  ',',
                                     '\\', 0x7E, 0x7F, 0x80, 0x81, 0xA2, 0xDC, 0xFE, 0xFF};

// Every edge byte at every position of a word filled with every other edge byte.
template <typename Check>
void for_each_word(Check check) {
    // 18 fillers times 18 edge bytes times 8 positions gives 2592 words. memcpy builds each word
    // from the byte array, so the check compares against the bytes in memory order whatever the
    // machine's byte order.
    for (const unsigned char filler : k_edges)
        for (const unsigned char edge : k_edges)
            for (int at = 0; at < 8; ++at) {
                unsigned char b[8];
                std::memset(b, filler, 8);
                b[at] = edge;
                std::uint64_t word;
                std::memcpy(&word, b, 8);
                check(word, b);
            }
}

TEST(Bytes, WordChecksAgreeWithAByteLoop) {
    for_each_word([](std::uint64_t word, const unsigned char* b) {
        // For each threshold, bytes_below must be nonzero exactly when some byte is lower than it.
        for (const unsigned char n : {1, 0x20, 0x21, 0x80}) {
            bool below = false;
            for (int k = 0; k < 8; ++k) below |= b[k] < n;
            EXPECT_EQ(bytes_below(word, n) != 0, below) << std::hex << word << " below " << +n;
        }
        for (const unsigned char c : k_edges) {
            bool equal = false;
            for (int k = 0; k < 8; ++k) equal |= b[k] == c;
            // bytes_equal takes a char, so the unsigned edge byte is converted before the call.
            EXPECT_EQ(bytes_equal(word, static_cast<char>(c)) != 0, equal)
                << std::hex << word << " equal " << +c;
        }
        bool ascii = true;
        for (int k = 0; k < 8; ++k) ascii &= b[k] < 0x80;
        // ascii_word must be true only when every byte is below 0x80.
        EXPECT_EQ(ascii_word(word), ascii) << std::hex << word;
    });
}

// Every length up to three words, with one non-ASCII byte at each position; and every
// position of a 64-byte block.
TEST(Bytes, AsciiScansSeeEveryByte) {
    // Lengths 0 to 24 cover the empty string, partial words and up to three whole words.
    for (std::size_t n = 0; n <= 24; ++n) {
        const std::string plain(n, '~');
        EXPECT_TRUE(is_ascii(plain)) << n;
        for (std::size_t at = 0; at < n; ++at) {
            std::string text = plain;
            text[at] = '\x80';
            EXPECT_FALSE(is_ascii(text)) << "length " << n << ", position " << at;
        }
    }
    const std::string block(64, '\x7f');
    // ascii_block is given only a pointer and reads 64 bytes from it, so each test string is
    // exactly that long.
    EXPECT_TRUE(ascii_block(block.data()));
    for (std::size_t at = 0; at < 64; ++at) {
        std::string text = block;
        text[at] = '\xff';
        EXPECT_FALSE(ascii_block(text.data())) << at;
    }
}

// Every length a record key can have, with the texts differing in each single position: the
// word-wise comparison must see every byte, including those its overlapping last word covers.
TEST(Bytes, SameBytesSeesADifferenceAtEveryPosition) {
    for (std::size_t n = 0; n <= 24; ++n) {
        const std::string a(n, 'k');
        // The two strings are built separately, so a match cannot come from sharing one buffer.
        EXPECT_TRUE(same_bytes(a, std::string(n, 'k'))) << n;
        for (std::size_t at = 0; at < n; ++at) {
            std::string b = a;
            b[at] = 'K';
            EXPECT_FALSE(same_bytes(a, b)) << "length " << n << ", position " << at;
        }
    }
}

TEST(Bytes, DigitsAgreeWithToString) {
    // The values sit on each side of a change in digit count, up to the largest 64-bit value,
    // which has 20 digits.
    const std::uint64_t values[] = {0,
                                    1,
                                    9,
                                    10,
                                    11,
                                    99,
                                    100,
                                    101,
                                    999,
                                    1000,
                                    123456789,
                                    999999999,
                                    1000000000,
                                    9999999999,
                                    10000000000,
                                    12345678901234567890u,
                                    std::numeric_limits<std::uint64_t>::max()};
    for (const std::uint64_t value : values) {
        const std::string expected = std::to_string(value);
        char buffer[32];
        // Digits are written backwards, ending at the given end pointer, and the returned pointer
        // is the first digit.
        char* start = digits_before(buffer + sizeof buffer, value);
        EXPECT_EQ(std::string(start, buffer + sizeof buffer), expected);
        // short_digit_count gives the digit count for values below 10000000000 and 0 for larger
        // ones.
        EXPECT_EQ(short_digit_count(value),
                  value < 10000000000 ? static_cast<int>(expected.size()) : 0)
            << value;
        // Each width from the natural digit count up to 20 must give the value padded with leading
        // zeros; the 32-byte buffer holds the widest case.
        for (int count = static_cast<int>(expected.size()); count <= 20; ++count) {
            char* fixed = fixed_digits_before(buffer + sizeof buffer, value, count);
            EXPECT_EQ(
                std::string(fixed, buffer + sizeof buffer),
                std::string(static_cast<std::size_t>(count) - expected.size(), '0') + expected)
                << value << " in " << count;
        }
    }
}

}  // namespace
}  // namespace tessaline::bytes
