/*
 * Keeps the view's own keys in one static table and derives three things from it: the action of a
 * chord, the chords that hotkey bindings may not take, and the key-help line. Each function walks
 * the table in order, so view_action returns the first entry whose chord matches.
 */
#include "cli/tui/view_keys.h"

#include "cli/tui/terminal.h"

namespace tessaline::tui {

std::span<const ViewKey> view_key_table() {
    // Entries with empty help are second keys of an action, so k, the arrows and the Enter codes
    // stay off the help line.
    static constexpr ViewKey k_keys[] = {
        {{'q'}, "q", "quit", ViewAction::Quit},
        {{'j'}, "j/k", "move", ViewAction::MoveDown},
        {{'k'}, "k", "", ViewAction::MoveUp},
        {{keycode::k_down}, "Down", "", ViewAction::MoveDown},
        {{keycode::k_up}, "Up", "", ViewAction::MoveUp},
        {{'/'}, "/", "symbol", ViewAction::SymbolEntry},
        {{keycode::k_line_feed}, "Enter", "", ViewAction::SymbolEntry},
        {{keycode::k_return}, "Enter", "", ViewAction::SymbolEntry},
        {{keycode::k_enter_key}, "Enter", "", ViewAction::SymbolEntry},
        {{k_arm_key}, "Ctrl+A", "arm", ViewAction::Arm},
        {{k_clear_unknown_key}, "Ctrl+U", "clear unknown", ViewAction::ClearUnknown},
    };
    return k_keys;
}

std::optional<ViewAction> view_action(const KeyChord& chord) {
    for (const ViewKey& key : view_key_table()) {
        if (key.chord == chord) return key.action;
    }
    return std::nullopt;
}

std::vector<ReservedKey> view_keys() {
    std::vector<ReservedKey> reserved;
    for (const ViewKey& key : view_key_table()) {
        // Arrows and keypad Enter are curses codes that no binding can name.
        if (key.chord.code >= 0400) continue;
        std::string_view use;
        switch (key.action) {
            case ViewAction::Quit:
                use = "quit";
                break;
            case ViewAction::MoveDown:
                use = "move down";
                break;
            case ViewAction::MoveUp:
                use = "move up";
                break;
            case ViewAction::SymbolEntry:
                // The Enter entries are reserved under the name of the key itself, while "/" is
                // reserved as symbol entry.
                use = key.name == "Enter" ? "Enter" : "symbol entry";
                break;
            case ViewAction::Arm:
                use = "arming";
                break;
            case ViewAction::ClearUnknown:
                use = "clearing an unknown outcome";
                break;
        }
        reserved.push_back({key.chord, use});
    }
    return reserved;
}

std::string view_key_help() {
    std::string help;
    for (const ViewKey& key : view_key_table()) {
        if (key.help.empty()) continue;
        // Two spaces separate entries and none lead, giving "q quit  j/k move  / symbol ...".
        if (!help.empty()) help += "  ";
        help += key.name;
        help += ' ';
        help += key.help;
    }
    return help;
}

}  // namespace tessaline::tui
