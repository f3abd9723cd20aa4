// The terminal view's hotkeys: each configured binding's chord as the key codes a terminal
// delivers, its action and its order parameters. Parsed once at start; every binding that cannot
// work is reported then, never ignored.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "core/config/config.h"

namespace tessaline::tui {

enum class HotkeyAction { LimitBuy, LimitSell, CloseHalf, ClosePosition, Cancel, CancelAll };

// The configuration's name: "limit_buy", "close_half", ...
std::string_view action_name(HotkeyAction action);

// Key codes as the terminal layer reads them: a byte as itself, a function key as curses'
// KEY_F(n) value (KEY_F0 is 0410), without including a curses header here.
namespace keycode {
inline constexpr int k_backspace = 8;
inline constexpr int k_tab = 9;
inline constexpr int k_line_feed = 10;
inline constexpr int k_return = 13;
inline constexpr int k_escape = 27;
inline constexpr int k_delete = 127;
inline constexpr int k_backspace_key = 0407;  // KEY_BACKSPACE
inline constexpr int k_function_0 = 0410;
inline constexpr int k_enter_key = 0527;  // KEY_ENTER (keypad)
constexpr int function_key(int n) { return k_function_0 + n; }
}  // namespace keycode

// One chord as it arrives: ESC first when `alt` (terminals send Alt+x as ESC x), then `code`.
struct KeyChord {
    int code = 0;
    bool alt = false;
    std::vector<int> sequence() const;
    bool operator==(const KeyChord&) const = default;
};

// "Shift+!" -> '!', "Shift+C" -> 'C', "Alt+1" -> ESC '1', "Ctrl+X" -> 0x18, "F5" -> KEY_F(5),
// "b" -> 'b'. The error says why a terminal cannot deliver the chord.
tl::expected<KeyChord, std::string> parse_chord(std::string_view text);

struct Hotkey {
    std::string key;  // as configured, for the help line
    KeyChord chord;
    HotkeyAction action = HotkeyAction::LimitBuy;
    std::optional<double> quantity;
    std::optional<double> price_offset;
};

// A key the view itself uses, which no binding may take.
struct ReservedKey {
    KeyChord chord;
    std::string_view use;  // "quit", "move down", ...
};

// The bindings as hotkeys, or every problem found, one line each ("hotkeys[2] (\"Ctrl+C\"): ...").
tl::expected<std::vector<Hotkey>, std::vector<std::string>> parse_hotkeys(
    const std::vector<HotkeyBinding>& bindings, std::span<const ReservedKey> reserved);

// The hotkey on this chord, or null.
const Hotkey* find_hotkey(const std::vector<Hotkey>& hotkeys, const KeyChord& chord);

// The key-help text of the bindings: "Shift+! buy 1  Alt+1 sell 1 -0.05  Shift+X flatten".
std::string help_text(const std::vector<Hotkey>& hotkeys);

}  // namespace tessaline::tui
