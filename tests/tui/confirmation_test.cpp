/*
 * Drives Confirmation objects one key at a time and checks the outcome each key sequence leaves
 * and the prompt line drawn so far. The cases show the typed word matched in any case and
 * corrected with delete or backspace, while spaces are not typed. Escape, or Enter on any other
 * text, declines, and a decided outcome ignores later keys. The last test checks how many steps
 * arming_confirmations returns for paper and live accounts, and that each step is declined by
 * Enter alone and confirmed by its own word.
 */
#include "cli/tui/confirmation.h"

#include <gtest/gtest.h>

#include "cli/tui/hotkeys.h"

namespace tessaline::tui {
namespace {

using Outcome = Confirmation::Outcome;

TEST(ConfirmationTest, OnlyTheTypedWordIsYes) {
    // A line feed stands for Enter here. The cases also use a carriage return and the keypad Enter
    // code, and both are expected to decide the same way.
    constexpr int k_enter = '\n';
    struct Case {
        const char* name;
        std::vector<int> keys;
        Outcome outcome;
    };
    const Case cases[] = {
        {"EnterAlone", {k_enter}, Outcome::Declined},
        {"KeypadEnterAlone", {keycode::k_enter_key}, Outcome::Declined},
        {"Word", {'Y', 'E', 'S', '\r'}, Outcome::Confirmed},
        {"AnyCase", {'y', 'e', 'S', k_enter}, Outcome::Confirmed},
        {"JustY", {'y', k_enter}, Outcome::Declined},
        {"TooMuch", {'y', 'e', 's', 's', k_enter}, Outcome::Declined},
        {"Corrected", {'y', 'e', 's', 's', keycode::k_delete, k_enter}, Outcome::Confirmed},
        {"BackspaceKey",
         {'x', keycode::k_backspace_key, 'y', 'e', 's', k_enter},
         Outcome::Confirmed},
        {"Escape", {'y', 'e', 's', keycode::k_escape, k_enter}, Outcome::Declined},
        {"NotYetEntered", {'y', 'e', 's'}, Outcome::Pending},
        {"DecidedStaysDecided", {k_enter, 'y', 'e', 's', k_enter}, Outcome::Declined},
        {"SpacesAreNotTyped", {' ', 'y', 'e', 's', ' ', k_enter}, Outcome::Confirmed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Confirmation per case keeps one case's outcome from carrying into the next.
        // "YES" is the word each case must type.
        Confirmation confirmation("close all 10 of AAPL", "YES");
        for (const int key : c.keys) confirmation.key(key);
        EXPECT_EQ(confirmation.outcome(), c.outcome);
    }
}

TEST(ConfirmationTest, PromptLine) {
    // The prompt is built from the symbol and quantity. The characters typed so far are echoed
    // after the colon, so two keys show as "YE".
    Confirmation confirmation = flatten_confirmation("AAPL", "10");
    confirmation.key('Y');
    confirmation.key('E');
    EXPECT_EQ(confirmation.line(), "Type YES and Enter to close all 10 of AAPL (Esc: no): YE");
}

TEST(ConfirmationTest, ArmingAsksTwiceOnALiveAccountAndNeedsAllowLive) {
    struct Case {
        bool paper;
        bool allow_live;
        std::vector<std::string> words;  // what each step wants typed; empty: refused
    };
    const Case cases[] = {
        {true, false, {"ARM"}},
        {true, true, {"ARM"}},
        {false, true, {"ARM", "LIVE"}},
        {false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "paper " << c.paper << ", allow_live " << c.allow_live);
        auto steps = arming_confirmations(c.paper, c.allow_live);
        if (c.words.empty()) {
            ASSERT_FALSE(steps);
            EXPECT_EQ(steps.error(),
                      "this is a LIVE account: arming needs allow_live = true in [account]");
            continue;
        }
        ASSERT_TRUE(steps);
        ASSERT_EQ(steps->size(), c.words.size());
        for (std::size_t i = 0; i < c.words.size(); ++i) {
            Confirmation& step = (*steps)[i];
            // Enter alone declines every step; the step's word confirms it.
            Confirmation copy = step;
            EXPECT_EQ(copy.key('\n'), Outcome::Declined);
            for (const char ch : c.words[i]) step.key(ch);
            EXPECT_EQ(step.key('\n'), Outcome::Confirmed) << step.line();
        }
    }
}

}  // namespace
}  // namespace tessaline::tui
