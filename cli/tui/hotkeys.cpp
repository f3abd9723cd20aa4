/*
 * Parses configured hotkey bindings into chords, written as the key codes a terminal delivers, and
 * checks every binding before any is accepted. parse_chord splits the modifiers from the key and
 * resolves the key name with parse_base. It then applies the modifier rules, which turn
 * Ctrl+letter into a control code, Shift+letter into upper case, and Alt into a flag for a leading
 * ESC. The k_actions table ties each action to its configuration name, its help word and the
 * parameters it needs or takes; info, parse_hotkeys and help_text all read from it. parse_hotkeys
 * collects every problem across all bindings instead of stopping at the first.
 */
#include "cli/tui/hotkeys.h"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "core/text/plain_number.h"

namespace tessaline::tui {
namespace {

using ChordResult = tl::expected<KeyChord, std::string>;

// needs_quantity makes a missing quantity an error; takes_quantity and takes_offset make a given
// value allowed rather than an error.
struct ActionInfo {
    HotkeyAction action;
    std::string_view name;
    std::string_view help;  // the key-help word
    bool needs_quantity;    // limit orders: the binding says how much
    bool takes_quantity;
    bool takes_offset;
};

// Holds one row for each of the six HotkeyAction values, each with a distinct name, so a lookup by
// action or by name finds at most one row.
constexpr ActionInfo k_actions[] = {
    {HotkeyAction::LimitBuy, "limit_buy", "buy", true, true, true},
    {HotkeyAction::LimitSell, "limit_sell", "sell", true, true, true},
    {HotkeyAction::CloseHalf, "close_half", "close half", false, false, true},
    {HotkeyAction::ClosePosition, "close_position", "flatten", false, false, true},
    {HotkeyAction::Cancel, "cancel", "cancel", false, false, false},
    {HotkeyAction::CancelAll, "cancel_all", "cancel all", false, false, false},
};

// Falls back to the first row, the limit buy, only for an action value missing from the table.
const ActionInfo& info(HotkeyAction action) {
    for (const ActionInfo& entry : k_actions) {
        if (entry.action == action) return entry;
    }
    return k_actions[0];
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The key part of a chord: a printable ASCII character, Space, Tab or F1 to F12.
struct BaseKey {
    int code = 0;
    bool function = false;
};

// Examples: "x" gives 'x'. "SPACE" gives ' '. "f12" gives function key 12. "F0", "F01" and "F13"
// all fall through to "unknown key name".
tl::expected<BaseKey, std::string> parse_base(std::string_view name) {
    if (name.empty()) return tl::unexpected(std::string("no key after the modifiers"));
    // Any single byte from space to tilde is taken as itself, so "+" and " " are valid keys here.
    if (name.size() == 1 && name[0] >= 0x20 && name[0] < 0x7F) return BaseKey{name[0], false};
    if (same_ignoring_case(name, "space")) return BaseKey{' ', false};
    if (same_ignoring_case(name, "tab")) return BaseKey{keycode::k_tab, false};
    if (name.size() >= 2 && name.size() <= 3 && lower(name[0]) == 'f' && is_digit(name[1]) &&
        name[1] != '0' && (name.size() == 2 || is_digit(name[2]))) {
        // At most two digits reach stoi, so it cannot overflow or throw.
        const int n = std::stoi(std::string(name.substr(1)));
        if (n <= 12) return BaseKey{keycode::function_key(n), true};
    }
    // A first byte at or above 0x80 (for example the start of a UTF-8 character) gets the
    // ASCII-only message instead of "unknown key name".
    if (static_cast<unsigned char>(name[0]) >= 0x80) {
        return tl::unexpected(
            std::string("only ASCII characters, Space, Tab and F1 to F12 can be bound"));
    }
    return tl::unexpected(fmt::format("unknown key name \"{}\"", name));
}

// Used only in error messages; any other code is shown as its own character.
std::string key_name(int code) {
    if (code == ' ') return "Space";
    if (code == keycode::k_tab) return "Tab";
    return std::string(1, static_cast<char>(code));
}

// Ctrl+letter is the letter's control code; these ones a terminal keeps or shares.
std::optional<std::string> unusable_control(char upper) {
    switch (upper) {
        case 'C':
            return "the terminal turns Ctrl+C into an interrupt";
        case 'Z':
            return "the terminal turns Ctrl+Z into a suspend";
        case 'S':
        case 'Q':
            return "terminals use Ctrl+S and Ctrl+Q for flow control";
        case 'H':
            return "Ctrl+H arrives as Backspace";
        case 'I':
            return "Ctrl+I arrives as Tab";
        case 'J':
        case 'M':
            return "Ctrl+J and Ctrl+M arrive as Enter";
        default:
            return std::nullopt;
    }
}

}  // namespace

std::string_view action_name(HotkeyAction action) { return info(action).name; }

// Example: Alt+1 gives {27, '1'}, while a plain 'b' gives {'b'}.
std::vector<int> KeyChord::sequence() const {
    if (alt) return {keycode::k_escape, code};
    return {code};
}

ChordResult parse_chord(std::string_view text) {
    // The key is what follows the last "+", except that a chord ending in "+" (after another "+"
    // or alone) binds the "+" key itself.
    std::string_view key = text;
    std::string_view modifiers;
    // Examples: "Ctrl++" gives key "+" and modifiers "Ctrl". A lone "+" gives key "+" and no
    // modifiers. "Shift+" takes the else branch, where the key is empty and parse_base reports it.
    if (!text.empty() && text.back() == '+' && (text.size() == 1 || text[text.size() - 2] == '+')) {
        key = text.substr(text.size() - 1);
        modifiers = text.substr(0, text.size() == 1 ? 0 : text.size() - 2);
    } else if (const auto plus = text.rfind('+'); plus != std::string_view::npos) {
        key = text.substr(plus + 1);
        modifiers = text.substr(0, plus);
    }

    bool shift = false;
    bool alt = false;
    bool ctrl = false;
    // Each pass takes the name before the next "+": "Ctrl+Alt" yields "Ctrl" and then "Alt".
    while (!modifiers.empty()) {
        const auto plus = modifiers.find('+');
        const std::string_view name = modifiers.substr(0, plus);
        modifiers =
            plus == std::string_view::npos ? std::string_view() : modifiers.substr(plus + 1);
        // Catches a leading "+", a doubled "+" and a trailing "+" in the modifiers; for example,
        // "Shift++x" leaves modifiers "Shift+".
        if (name.empty() || (plus != std::string_view::npos && modifiers.empty())) {
            return tl::unexpected(std::string("empty modifier between two \"+\""));
        }
        bool* flag = nullptr;
        if (same_ignoring_case(name, "shift")) {
            flag = &shift;
        } else if (same_ignoring_case(name, "alt") || same_ignoring_case(name, "meta")) {
            flag = &alt;
        } else if (same_ignoring_case(name, "ctrl") || same_ignoring_case(name, "control")) {
            flag = &ctrl;
        } else {
            return tl::unexpected(fmt::format("unknown modifier \"{}\"", name));
        }
        // Aliases share a flag, so "Alt+Meta" is reported as given twice.
        if (*flag) return tl::unexpected(fmt::format("modifier \"{}\" given twice", name));
        *flag = true;
    }

    auto base = parse_base(key);
    if (!base) return tl::unexpected(base.error());
    // A function key is accepted only bare and is never an Alt chord.
    if (base->function) {
        if (shift || alt || ctrl) {
            return tl::unexpected(
                std::string("terminals differ in what they send for a function key with a "
                            "modifier; bind the plain function key"));
        }
        return KeyChord{base->code, false};
    }
    if (ctrl && alt) {
        return tl::unexpected(std::string(
            "Ctrl+Alt chords are often taken by the desktop and terminals differ on them"));
    }
    if (ctrl && shift) {
        return tl::unexpected(
            std::string("a terminal delivers Ctrl+Shift+key as Ctrl+key; drop the Shift"));
    }

    int code = base->code;
    const char c = static_cast<char>(code);
    if (ctrl) {
        if (!is_letter(c)) {
            return tl::unexpected(fmt::format(
                "a terminal has no code for Ctrl+{}; Ctrl goes with a letter", key_name(code)));
        }
        // Clearing bit 0x20 turns a lower-case letter into upper case. Masking with 0x1F then
        // gives the control code: 'x' is 0x78, becomes 'X' at 0x58, then 0x18.
        const char upper = static_cast<char>(c & ~0x20);
        if (auto reason = unusable_control(upper)) return tl::unexpected(*reason);
        code = upper & 0x1F;
    } else if (shift) {
        if (is_digit(c)) {
            return tl::unexpected(fmt::format(
                "Shift+{} arrives as the character the keyboard types for it; bind that "
                "character (\"Shift+!\" on a US layout)",
                c));
        }
        if (code == ' ' || code == keycode::k_tab) {
            return tl::unexpected(
                fmt::format("a terminal cannot tell Shift+{0} from {0}", key_name(code)));
        }
        // Letters arrive upper case; a symbol is already the shifted character ("Shift+!").
        if (is_letter(c)) code = c & ~0x20;
    }
    if (alt && code == keycode::k_tab) {
        return tl::unexpected(std::string("the desktop takes Alt+Tab"));
    }
    // ESC [ and ESC O begin the escape sequences of cursor and function keys; the view reads
    // whatever follows them as one sequence, so these chords would never arrive as keys.
    if (alt && (code == '[' || code == 'O')) {
        return tl::unexpected(fmt::format(
            "Alt+{} arrives as ESC {}, the start of the escape sequences other keys send",
            key_name(code), key_name(code)));
    }
    // Shift on a symbol changes nothing, so "Shift+!" gives {'!', false}.
    return KeyChord{code, alt};
}

tl::expected<std::vector<Hotkey>, std::vector<std::string>> parse_hotkeys(
    const std::vector<HotkeyBinding>& bindings, std::span<const ReservedKey> reserved) {
    std::vector<Hotkey> hotkeys;
    // Parallel to hotkeys, so a clash message can cite the index of the earlier binding.
    std::vector<std::size_t> origin;  // binding index of each hotkey
    std::vector<std::string> problems;
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        const HotkeyBinding& binding = bindings[i];
        const std::string where = fmt::format("hotkeys[{}] (\"{}\")", i, binding.key);
        // Later checks compare against this count to tell whether this binding, and not an earlier
        // one, added problems.
        const std::size_t problems_before = problems.size();

        auto chord = parse_chord(binding.key);
        // A bad chord does not stop the action checks, so one binding can report several problems.
        if (!chord) problems.push_back(fmt::format("{}: {}", where, chord.error()));

        const ActionInfo* action = nullptr;
        for (const ActionInfo& entry : k_actions) {
            if (entry.name == binding.action) action = &entry;
        }
        if (action == nullptr) {
            problems.push_back(
                fmt::format("{}: unknown action \"{}\" (one of limit_buy, limit_sell, close_half, "
                            "close_position, cancel, cancel_all)",
                            where, binding.action));
        } else {
            // The else-if chain reports at most one quantity problem per binding. The isfinite
            // test also rejects NaN and infinity along with zero and negatives.
            if (action->needs_quantity && !binding.quantity) {
                problems.push_back(fmt::format("{}: {} needs a quantity", where, action->name));
            } else if (binding.quantity && !action->takes_quantity) {
                problems.push_back(fmt::format("{}: {} takes no quantity", where, action->name));
            } else if (binding.quantity &&
                       !(std::isfinite(*binding.quantity) && *binding.quantity > 0)) {
                problems.push_back(fmt::format("{}: quantity {} is not above 0", where,
                                               plain_number(*binding.quantity)));
            }
            if (binding.price_offset && !action->takes_offset) {
                problems.push_back(
                    fmt::format("{}: {} takes no price_offset", where, action->name));
            } else if (binding.price_offset && !std::isfinite(*binding.price_offset)) {
                problems.push_back(fmt::format("{}: price_offset is not a number", where));
            }
        }
        // Skipping here also keeps *chord and action from being dereferenced when either failed.
        if (problems.size() != problems_before) continue;

        for (const ReservedKey& key : reserved) {
            if (key.chord == *chord) {
                problems.push_back(
                    fmt::format("{}: the view uses this key for {}", where, key.use));
            }
        }
        // Only accepted hotkeys are compared, so a binding rejected earlier cannot cause a clash
        // report.
        for (std::size_t j = 0; j < hotkeys.size(); ++j) {
            if (hotkeys[j].chord == *chord) {
                problems.push_back(fmt::format("{}: same key as hotkeys[{}] (\"{}\")", where,
                                               origin[j], hotkeys[j].key));
            }
        }
        if (problems.size() != problems_before) continue;
        hotkeys.push_back(
            {binding.key, *chord, action->action, binding.quantity, binding.price_offset});
        origin.push_back(i);
    }
    // A single problem anywhere means no hotkeys are returned at all.
    if (!problems.empty()) return tl::unexpected(std::move(problems));
    return hotkeys;
}

// Returns the first match; after parse_hotkeys no two hotkeys share a chord. The pointer refers
// into the vector.
const Hotkey* find_hotkey(const std::vector<Hotkey>& hotkeys, const KeyChord& chord) {
    for (const Hotkey& hotkey : hotkeys) {
        if (hotkey.chord == chord) return &hotkey;
    }
    return nullptr;
}

std::string help_text(const std::vector<Hotkey>& hotkeys) {
    std::string out;
    for (const Hotkey& hotkey : hotkeys) {
        // Entries are separated by two spaces.
        if (!out.empty()) out += "  ";
        out += hotkey.key;
        out += ' ';
        out += info(hotkey.action).help;
        if (hotkey.quantity) {
            out += ' ';
            out += plain_number(*hotkey.quantity);
        }
        const bool limit =
            hotkey.action == HotkeyAction::LimitBuy || hotkey.action == HotkeyAction::LimitSell;
        // An offset is shown only for limit orders and only when it is not zero.
        if (limit && hotkey.price_offset && *hotkey.price_offset != 0) {
            // Written as the direction it moves the price: a sell goes below the bid.
            const bool down =
                (hotkey.action == HotkeyAction::LimitSell) == (*hotkey.price_offset > 0);
            out += fmt::format(" {}{}", down ? "-" : "+",
                               plain_number(std::fabs(*hotkey.price_offset)));
        }
    }
    return out;
}

}  // namespace tessaline::tui
