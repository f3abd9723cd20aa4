// The screen and keyboard the terminal view runs on. The view talks only to this interface; the
// curses implementation lives in terminal_posix.cpp, so the view's logic builds without curses.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "cli/tui/hotkeys.h"
#include "cli/tui/screen.h"
#include "cli/tui/theme.h"

namespace tessaline::tui {

struct TerminalSize {
    std::size_t width = 0;
    std::size_t height = 0;
    bool operator==(const TerminalSize&) const = default;
};

// Key codes beyond the hotkeys' (cli/tui/hotkeys.h): curses' values for the keys the view reads.
namespace keycode {
inline constexpr int k_none = -1;      // no key before the time-out
inline constexpr int k_down = 0402;    // KEY_DOWN
inline constexpr int k_up = 0403;      // KEY_UP
inline constexpr int k_resize = 0632;  // KEY_RESIZE
}  // namespace keycode

// One input event, whole: an escape sequence arrives as one event, never as its bytes.
struct KeyEvent {
    enum class Kind {
        None,     // nothing came within the time-out
        Key,      // `chord`: a byte, a curses key code, or Alt + a byte (ESC then the byte)
        Resize,   // the terminal changed size
        Paste,    // a bracketed paste; `text` holds what was pasted (never a hotkey)
        Unknown,  // an escape sequence no key is bound to; `text` shows it ("ESC [1;5C")
    };
    Kind kind = Kind::None;
    KeyChord chord;
    std::string text;
    bool operator==(const KeyEvent&) const = default;
};

class Terminal {
  public:
    virtual ~Terminal() = default;
    virtual TerminalSize size() const = 0;
    // The next event; Kind::None when none came within `timeout` (zero: do not wait).
    virtual KeyEvent read_key(std::chrono::milliseconds timeout) = 0;
    virtual void draw(const Screen& screen) = 0;
    // Gives the terminal back as it was; the destructor does it too. Safe to call twice.
    virtual void restore() = 0;
};

// The controlling terminal in full-screen mode: no echo, keys one at a time, a short Escape
// delay so Alt+key arrives as Escape and the key. Null when stdin/stdout is no usable terminal.
// Only where curses is part of the build.
std::unique_ptr<Terminal> open_curses_terminal(Theme theme);

}  // namespace tessaline::tui
