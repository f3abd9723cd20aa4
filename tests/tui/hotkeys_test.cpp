/*
 * Checks how chord strings from the configuration become the key codes a terminal sends, and how a
 * list of hotkey bindings is checked against itself and against the view's own keys. parse_chord
 * is expected to fold Shift into the shifted character, send Alt and Meta as a leading escape code
 * and Ctrl as a control byte. It must refuse chords a terminal cannot deliver or that clash with
 * signals, flow control, Enter, Tab or escape-sequence prefixes. parse_hotkeys must report every
 * bad binding together, each error naming the binding's index and chord.
 */
#include "cli/tui/hotkeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/tui/view_keys.h"

namespace tessaline::tui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Alt and Meta chords are expected as this escape code followed by the key, so those chords are
// two codes long.
constexpr int k_esc = keycode::k_escape;

TEST(ParseChordTest, ChordsArriveAsTheTerminalSendsThem) {
    struct Case {
        const char* chord;
        std::vector<int> codes;
    };
    const Case cases[] = {
        {"b", {'b'}},
        {"B", {'B'}},
        {"+", {'+'}},
        {"Shift+!", {'!'}},
        {"Shift+@", {'@'}},
        {"Shift+C", {'C'}},
        {"shift+c", {'C'}},
        {"Shift++", {'+'}},
        {"Alt+1", {k_esc, '1'}},
        {"Alt+Shift+x", {k_esc, 'X'}},
        {"Meta+b", {k_esc, 'b'}},
        {"Alt++", {k_esc, '+'}},
        {"Alt+o", {k_esc, 'o'}},  // ESC o begins no sequence; ESC O does
        {"Ctrl+X", {0x18}},
        {"ctrl+a", {0x01}},
        {"Control+B", {0x02}},
        {"F1", {0410 + 1}},
        {"f12", {0410 + 12}},
        {"Space", {' '}},
        {"Tab", {9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chord);
        auto chord = parse_chord(c.chord);
        ASSERT_TRUE(chord) << chord.error();
        // sequence() is compared whole: every accepted Alt or Meta chord gives two codes, every
        // other chord one. Function key Fn is expected as 0410 + n, so F1 and F12 both fit that
        // rule.
        EXPECT_EQ(chord->sequence(), c.codes);
    }
}

TEST(ParseChordTest, ChordsATerminalCannotDeliverAreRefused) {
    struct Case {
        const char* chord;
        const char* reason;
    };
    // Each reason is matched as a substring of the error, so only the part of the message that
    // tells the cause is pinned down.
    const Case cases[] = {
        {"", "no key"},
        {"Shift+", "no key"},
        {"Hyper+a", "unknown modifier \"Hyper\""},
        {"Shift+Shift+a", "given twice"},
        {"Shift++a", "empty modifier"},
        {"Escape", "unknown key name \"Escape\""},
        {"F13", "unknown key name"},
        {"F0", "unknown key name"},
        {"é", "only ASCII"},
        {"Ctrl+Shift+C", "Ctrl+Shift+key as Ctrl+key"},
        {"Ctrl+Alt+x", "Ctrl+Alt"},
        {"Shift+Alt+Ctrl+x", "Ctrl+Alt"},
        {"Shift+F5", "function key with a modifier"},
        {"Alt+F1", "function key with a modifier"},
        {"Ctrl+1", "no code for Ctrl+1"},
        {"Ctrl+Space", "no code for Ctrl+Space"},
        {"Ctrl+C", "interrupt"},
        {"Ctrl+z", "suspend"},
        {"Ctrl+S", "flow control"},
        {"Ctrl+M", "arrive as Enter"},
        {"Ctrl+I", "arrives as Tab"},
        {"Shift+1", "bind that character"},
        {"Shift+Space", "cannot tell Shift+Space from Space"},
        {"Alt+Tab", "Alt+Tab"},
        // ESC [ and ESC O begin other keys' escape sequences.
        {"Alt+[", "Alt+[ arrives as ESC ["},
        {"Alt+O", "start of the escape sequences"},
        {"Alt+Shift+o", "start of the escape sequences"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chord);
        auto chord = parse_chord(c.chord);
        // gtest only evaluates the streamed message when the assertion fails, that is when a chord
        // did parse. So chord->code is read only when it holds a value, and error() only after the
        // assertion has passed.
        ASSERT_FALSE(chord) << "parsed as " << chord->code;
        EXPECT_THAT(chord.error(), HasSubstr(c.reason));
    }
}

TEST(ParseHotkeysTest, DefaultBindingsAllParse) {
    auto hotkeys = parse_hotkeys(default_hotkeys(), view_keys());
    ASSERT_TRUE(hotkeys) << ::testing::PrintToString(hotkeys.error());
    // The defaults hold six bindings. The lookups check that Alt+2 and plain 2 are different
    // chords, and that Shift+X is found by its upper-case code alone.
    ASSERT_EQ(hotkeys->size(), 6u);
    const Hotkey* sell = find_hotkey(*hotkeys, KeyChord{'2', true});
    ASSERT_NE(sell, nullptr);
    EXPECT_EQ(sell->action, HotkeyAction::LimitSell);
    EXPECT_EQ(sell->quantity, 2.0);
    EXPECT_EQ(sell->price_offset, 0.05);
    EXPECT_EQ(find_hotkey(*hotkeys, KeyChord{'2', false}), nullptr);
    EXPECT_EQ(find_hotkey(*hotkeys, KeyChord{'X'})->action, HotkeyAction::ClosePosition);
    // help_text lists bindings in their default order with their quantities. A sell's price offset
    // of 0.05 is shown negated as -0.05.
    EXPECT_EQ(help_text(*hotkeys),
              "Shift+! buy 1  Shift+@ buy 2  Alt+1 sell 1 -0.05  Alt+2 sell 2 -0.05  "
              "Shift+C close half  Shift+X flatten");
}

TEST(ParseHotkeysTest, EveryBadBindingIsReported) {
    // Bindings 0 and 9 are valid and every other one is faulty in its own way. The expected errors
    // skip those two indexes and keep index order, which shows that one bad binding does not hide
    // the ones after it.
    const std::vector<HotkeyBinding> bindings = {
        {"Shift+C", "close_half", std::nullopt, std::nullopt},
        {"C", "close_position", std::nullopt, std::nullopt},  // same key as Shift+C
        {"b", "market_buy", 1.0, std::nullopt},               // unknown action
        {"Ctrl+Shift+B", "limit_buy", 1.0, std::nullopt},     // cannot be delivered
        {"n", "limit_buy", std::nullopt, std::nullopt},       // no quantity
        {"m", "limit_sell", -1.0, std::nullopt},              // quantity not above 0
        {"x", "cancel", std::nullopt, 0.1},                   // offset on a cancel
        {"y", "close_half", 5.0, std::nullopt},               // quantity on a close
        {"q", "cancel_all", std::nullopt, std::nullopt},      // the view's quit key
        {"Alt+c", "cancel", std::nullopt, std::nullopt},      // fine: ESC c is not c
        {"Ctrl+a", "cancel", std::nullopt, std::nullopt},     // the view's arming key
    };
    // view_keys() gives the keys the view already uses, such as quit on q and arming on Ctrl+a,
    // which a hotkey may not take over.
    auto hotkeys = parse_hotkeys(bindings, view_keys());
    ASSERT_FALSE(hotkeys);
    EXPECT_THAT(
        hotkeys.error(),
        ElementsAre(HasSubstr("hotkeys[1] (\"C\"): same key as hotkeys[0] (\"Shift+C\")"),
                    HasSubstr("hotkeys[2] (\"b\"): unknown action \"market_buy\""),
                    HasSubstr("hotkeys[3] (\"Ctrl+Shift+B\"): a terminal delivers"),
                    HasSubstr("hotkeys[4] (\"n\"): limit_buy needs a quantity"),
                    HasSubstr("hotkeys[5] (\"m\"): quantity -1 is not above 0"),
                    HasSubstr("hotkeys[6] (\"x\"): cancel takes no price_offset"),
                    HasSubstr("hotkeys[7] (\"y\"): close_half takes no quantity"),
                    HasSubstr("hotkeys[8] (\"q\"): the view uses this key for quit"),
                    HasSubstr("hotkeys[10] (\"Ctrl+a\"): the view uses this key for arming")));
}

}  // namespace
}  // namespace tessaline::tui
