#include "core/text/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tessaline {
namespace {

// Well-formed and ill-formed sequences at the edges of each length, and the code point each
// valid one stands for.
TEST(Utf8, DecodesTheWellFormedSequencesOnly) {
    const struct {
        std::string bytes;
        char32_t code;  // 0 for an ill-formed sequence
    } cases[] = {
        {"A", U'A'},
        {std::string(1, '\0'), 0},
        {"\x7f", 0x7F},
        {"\xc2\x80", 0x80},
        {"\xdf\xbf", 0x7FF},
        {"\xe0\xa0\x80", 0x800},
        {"\xed\x9f\xbf", 0xD7FF},
        {"\xee\x80\x80", 0xE000},
        {"\xef\xbf\xbf", 0xFFFF},
        {"\xf0\x90\x80\x80", 0x10000},
        {"\xf4\x8f\xbf\xbf", 0x10FFFF},
        // Overlong forms.
        {"\xc0\x80", 0},
        {"\xc1\xbf", 0},
        {"\xe0\x9f\xbf", 0},
        {"\xf0\x8f\xbf\xbf", 0},
        // Surrogates, past U+10FFFF, bytes that lead nothing.
        {"\xed\xa0\x80", 0},
        {"\xed\xbf\xbf", 0},
        {"\xf4\x90\x80\x80", 0},
        {"\xf8\x88\x80\x80\x80", 0},
        {"\xff", 0},
        {"\x80", 0},
        // Cut short, or a continuation byte missing.
        {"\xc3", 0},
        {"\xe2\x82", 0},
        {"\xf0\x9f\x98", 0},
        {"\xc3\x41", 0},
        {"\xe2\x28\xa1", 0},
    };
    for (const auto& c : cases) {
        const bool valid = c.code != 0 || c.bytes == std::string(1, '\0');
        std::size_t pos = 0;
        char32_t code = 0;
        EXPECT_EQ(decode_utf8(c.bytes, pos, code), valid) << c.bytes;
        EXPECT_EQ(pos, valid ? c.bytes.size() : 0u) << c.bytes;
        if (valid) {
            EXPECT_EQ(static_cast<std::uint32_t>(code), static_cast<std::uint32_t>(c.code))
                << c.bytes;
        }
        EXPECT_EQ(utf8_sequence_length(c.bytes, 0), valid ? c.bytes.size() : 0u) << c.bytes;
        // Inside a longer text, after a run of ASCII longer than a word.
        EXPECT_EQ(valid_utf8("abcdefghijk" + c.bytes + "z"), valid) << c.bytes;
    }
}

// Every code point encodes and decodes back; surrogates encode to bytes that are not UTF-8.
TEST(Utf8, EveryCodePointRoundTrips) {
    std::string text;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        text.clear();
        append_utf8(text, c);
        std::size_t pos = 0;
        char32_t back = 0;
        const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
        ASSERT_EQ(decode_utf8(text, pos, back), !surrogate) << static_cast<std::uint32_t>(c);
        if (!surrogate) {
            ASSERT_EQ(static_cast<std::uint32_t>(back), static_cast<std::uint32_t>(c));
            ASSERT_EQ(pos, text.size());
        }
    }
}

}  // namespace
}  // namespace tessaline
