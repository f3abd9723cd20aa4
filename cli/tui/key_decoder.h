// Turns the codes a terminal delivers into whole key events. curses decodes the sequences its
// terminal description knows (arrows, function keys); every other escape sequence reaches us as
// ESC and then its bytes, which read one at a time would be Alt+[ and then plain keys ("ESC [1;5C",
// Ctrl+Right where terminfo has no name for it, would end in 'C'). The decoder reads such a
// sequence whole, to its final byte, so no part of it ever counts as a hotkey.
//
// Pure: the codes come from `next`, so the tests feed them from a table with gaps where a
// terminal might pause.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "cli/tui/terminal.h"

namespace tessaline::tui {

struct KeyTiming {
    // After a bare ESC: nothing within this is the Escape key itself.
    std::chrono::milliseconds escape_delay{25};
    // Between two bytes of one sequence (or paste). Long enough that a sequence the terminal or
    // the pty writes in two pieces still arrives whole; short enough that a lone ESC [ does not
    // hold up the keys after it noticeably.
    std::chrono::milliseconds sequence_gap{200};
};

// Bounds on what one event may take in.
// The text kept of a CSI sequence, ESC [ included; a longer one is still read to its end.
inline constexpr std::size_t k_max_sequence_bytes = 32;
// The text kept of one paste; a longer one is still read to its end marker.
inline constexpr std::size_t k_max_paste_bytes = 4096;

// The next code within the time-out, or keycode::k_none.
using NextCode = std::function<int(std::chrono::milliseconds)>;

struct DecodedKey {
    KeyEvent event;
    // A code read past the event that begins the next one (an ESC that started a new
    // sequence, a resize): the caller hands it back to be read again.
    std::optional<int> put_back;
    bool operator==(const DecodedKey&) const = default;
};

// The event that begins with `first` (what curses returned; keycode::k_none for nothing).
//   ESC, then nothing within escape_delay  -> the Escape key {27, false}
//   ESC ESC                               -> Escape; the second ESC is put back to start the next
//                                            event, so ESC ESC [1;5C is Escape then one sequence
//   ESC [ ... final byte (0x40-0x7E)      -> Unknown "ESC [1;5C", except ESC [A / ESC [B, the
//                                            arrows curses did not decode, as KEY_UP / KEY_DOWN
//   ESC O + one byte                      -> Unknown "ESC OP", except ESC OA / ESC OB (arrows)
//   ESC [200~ ... ESC [201~               -> Paste with the text between (bracketed paste)
//   ESC + a printable byte                -> Alt + that byte
//   ESC + anything else                   -> Unknown
DecodedKey decode_key(int first, const NextCode& next, const KeyTiming& timing = {});

}  // namespace tessaline::tui
