/*
 * Checks that borrow_line turns an instrument's optional extra fields into one fixed "Borrow:"
 * line, with ETB, HTB, the raw value or "--" when no borrow key is present.
 */
#include "cli/lookup_view.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

// Key priority is EASY_TO_BORROW, then easyToBorrow, then easy_to_borrow, so a lower key is
// ignored once a higher one exists. Values match case-sensitively: "true", "1" and "Y" give ETB,
// "false", "0" and "N" give HTB, and anything else, "False" or an empty value included, is echoed
// with "(raw)".
TEST(LookupViewTest, BorrowLineTakesTheFirstKeyPresentAndComparesExactly) {
    using Fields = std::map<std::string, std::string>;
    struct Case {
        std::optional<Fields> fields;
        const char* line;
    } cases[] = {
        {std::nullopt, "Borrow:      --"},
        {Fields{{"other", "true"}}, "Borrow:      --"},
        {Fields{{"easyToBorrow", "true"}}, "Borrow:      ETB (Easy to Borrow)"},
        {Fields{{"easy_to_borrow", "1"}}, "Borrow:      ETB (Easy to Borrow)"},
        {Fields{{"EASY_TO_BORROW", "Y"}}, "Borrow:      ETB (Easy to Borrow)"},
        {Fields{{"EASY_TO_BORROW", "0"}}, "Borrow:      HTB (Hard to Borrow)"},
        {Fields{{"EASY_TO_BORROW", "N"}, {"easyToBorrow", "true"}},
         "Borrow:      HTB (Hard to Borrow)"},
        {Fields{{"easyToBorrow", "false"}, {"easy_to_borrow", "true"}},
         "Borrow:      HTB (Hard to Borrow)"},
        {Fields{{"EASY_TO_BORROW", "False"}}, "Borrow:      False (raw)"},
        {Fields{{"EASY_TO_BORROW", ""}}, "Borrow:       (raw)"},
    };
    for (const auto& c : cases) {
        Instrument instrument;
        instrument.additionalFields = c.fields;
        EXPECT_EQ(borrow_line(instrument), c.line);
    }
}

}  // namespace
}  // namespace tessaline
