// Text bound for a terminal. Server texts (descriptions, rejection reasons, error bodies) reach
// standard output and standard error, where an escape sequence in them could move the cursor,
// rewrite the screen or retitle the window. Every control character except tab and line feed
// is shown as '?': C0 controls, DEL, and the C1 controls U+0080..U+009F (UTF-8 C2 80..C2 9F);
// so are the bidi controls U+202A..U+202E and U+2066..U+2069, which reorder what follows them.
#pragma once

#include <string>
#include <string_view>

namespace tessaline {

bool has_terminal_controls(std::string_view text);

// `text` with every control character replaced by '?'.
std::string terminal_safe(std::string_view text);

}  // namespace tessaline
