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

}  // namespace
}  // namespace tessaline
