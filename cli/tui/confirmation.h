// Typed confirmations: arming the hotkeys and flattening a position ask the user to type a word
// and Enter. Enter alone, or any other text, means no.
#pragma once

#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "cli/tui/line_editor.h"

namespace tessaline::tui {

class Confirmation {
  public:
    enum class Outcome { Pending, Confirmed, Declined };

    // `word`: what the user types to say yes (letter case does not matter).
    Confirmation(std::string prompt, std::string word);

    // One key code: a printable character is typed, Backspace takes one back, Enter decides,
    // Escape says no. Once decided, further keys change nothing.
    Outcome key(int code);
    Outcome outcome() const;

    // For the message line: "Type ARM and Enter to arm the hotkeys (Esc: no): AR".
    std::string line() const;

  private:
    std::string prompt_;
    std::string word_;
    LineEditor editor_;
};

// The confirmations that arm the hotkeys, in order: one for a paper account, a second for a live
// one, which also needs allow_live; without it arming is refused with the reason.
tl::expected<std::vector<Confirmation>, std::string> arming_confirmations(bool paper_account,
                                                                          bool allow_live);

// The confirmation before flattening a position.
Confirmation flatten_confirmation(const std::string& symbol, const std::string& quantity);

}  // namespace tessaline::tui
