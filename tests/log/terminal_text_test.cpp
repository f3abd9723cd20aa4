#include "core/log/terminal_text.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

TEST(TerminalTextTest, ControlCharactersBecomeQuestionMarks) {
    struct Case {
        std::string_view text;
        std::string_view safe;
    };
    const Case cases[] = {
        {"plain text\twith tab\nand line feed", "plain text\twith tab\nand line feed"},
        {"\x1b[2J\x1b]0;t\x07", "?[2J?]0;t?"},
        {std::string_view("a\0b\rc\x7f", 6), "a?b?c?"},
        {"\xc2\x9b"
         "31m \xc2\x80 \xc2\x9f",
         "?31m ? ?"},
        // Not C1: a no-break space, other two-byte characters, a C2 at the end.
        {"\xc2\xa0 \xc3\xa9 \xc2", "\xc2\xa0 \xc3\xa9 \xc2"},
        // Bidi embeddings, overrides and isolates.
        {"SELL \u202e01.001", "SELL ?01.001"},
        {"\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069", "????????"},
        // Not bidi controls: their neighbours, other E2 characters, an E2 80 at the end.
        {"\u2029\u202f\u2065\u206a \u20ac \xe2\x80", "\u2029\u202f\u2065\u206a \u20ac \xe2\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(terminal_safe(c.text), c.safe);
        EXPECT_EQ(has_terminal_controls(c.text), c.text != c.safe);
    }
}

}  // namespace
}  // namespace tessaline
