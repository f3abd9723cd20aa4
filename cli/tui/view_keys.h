// The terminal view's own keys in one table: the dispatch of the view loop, the key-help line
// and the keys no hotkey binding may take all read it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tui/hotkeys.h"

namespace tessaline::tui {

enum class ViewAction { Quit, MoveDown, MoveUp, SymbolEntry, Arm, ClearUnknown };

struct ViewKey {
    KeyChord chord;
    std::string_view name;  // as the key-help line shows it
    std::string_view help;  // empty: the key is not on the help line (a second key of an action)
    ViewAction action;
};

// Ctrl+A arms the hotkeys and makes them safe again.
inline constexpr int k_arm_key = 1;
// Ctrl+U clears a symbol that an order of unknown outcome blocks.
inline constexpr int k_clear_unknown_key = 0x15;

std::span<const ViewKey> view_key_table();

// The action of a chord, if it is one of the view's keys.
std::optional<ViewAction> view_action(const KeyChord& chord);

// The view's keys as reserved chords for parse_hotkeys.
std::vector<ReservedKey> view_keys();

// "q quit  j/k move  / symbol  Ctrl+A arm  Ctrl+U clear unknown".
std::string view_key_help();

}  // namespace tessaline::tui
