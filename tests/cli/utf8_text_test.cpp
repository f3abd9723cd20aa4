#include "cli/utf8_text.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

TEST(Utf8TextTest, UpperCasesWithFullUnicodeMappings) {
    struct Case {
        const char* text;
        const char* upper;
    } cases[] = {
        {"aapl", "AAPL"},
        {"Brk.b", "BRK.B"},
        {"straße", "STRASSE"},
        {"ﬁx", "FIX"},
        {"éłż", "ÉŁŻ"},
        {"ǆ", "Ǆ"},
        {"ω", "Ω"},
        {"ﬀ", "FF"},
        {"ŉ", "ʼN"},
        {"ⓐ", "Ⓐ"},
        {"𐐨", "𐐀"},
        {"123-_", "123-_"},
        {"a\xff"
         "b",
         "A\xff"
         "B"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_upper_utf8(c.text), c.upper) << c.text;
}

TEST(Utf8TextTest, CutsWholeCharacters) {
    EXPECT_EQ(first_chars("2024-05-01T14:30:00.123Z", 19), "2024-05-01T14:30:00");
    EXPECT_EQ(first_chars("ééé", 2), "éé");
    EXPECT_EQ(first_chars("ab", 5), "ab");
}

TEST(Utf8TextTest, FitsTextIntoTerminalColumns) {
    struct Case {
        const char* text;
        std::size_t width;    // display_width(text)
        std::size_t columns;  // given to fit_width
        const char* fitted;
    };
    const Case cases[] = {
        {"AAPL", 4, 6, "AAPL  "},
        {"Apple Inc.", 10, 5, "Apple"},
        {"日本電信", 8, 8, "日本電信"},
        {"日本電信", 8, 5, "日本 "},         // the third would straddle the edge
        {"ｱｲ全角ＡＢ", 10, 9, "ｱｲ全角Ａ "},  // half-width katakana take one column
        {"Société Générale", 16, 7, "Société"},
        {"e\u0301tude", 5, 3, "e\u0301tu"},  // a combining accent takes none
        {"한국", 4, 3, "한 "},
        {"rocket 🚀!", 10, 10, "rocket 🚀!"},
        {"bell\a\x1b[2J", 9, 9, "bell??[2J"},  // control characters cannot reach the terminal
        {"bad\xff", 4, 5, "bad? "},
        // Bidi controls cannot reorder the line: "SELL \u202e01.001" would read "SELL 100.10".
        {"SELL \u202e01.001", 12, 12, "SELL ?01.001"},
        {"\u202a\u202b\u202c\u202d x \u2066\u2067\u2068\u2069", 11, 11, "???? x ????"},
        {"\u2029\u206a", 2, 2, "\u2029\u206a"},  // neighbours that are no bidi controls
        {"", 0, 2, "  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(display_width(c.text), c.width);
        const std::string fitted = fit_width(c.text, c.columns);
        EXPECT_EQ(fitted, c.fitted);
        EXPECT_EQ(display_width(fitted), c.columns);
    }
}

}  // namespace
}  // namespace tessaline
