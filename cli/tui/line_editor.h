// The one line editor of the terminal view: symbol entry and typed confirmations read keys
// through it. Printable ASCII is typed (up to a length), Backspace takes one back, Enter ends the
// line, Escape abandons it.
#pragma once

#include <cstddef>
#include <string>

namespace tessaline::tui {

class LineEditor {
  public:
    enum class Outcome { Editing, Entered, Abandoned };

    static constexpr std::size_t k_default_max_length = 32;

    explicit LineEditor(std::size_t max_length = k_default_max_length, bool spaces = false)
        : max_length_(max_length), spaces_(spaces) {}

    // One key code (a byte or a curses key code). Once entered or abandoned, further keys
    // change nothing.
    Outcome key(int code);
    // Printable characters of a paste, as if typed one by one (never Enter or Escape).
    void type(const std::string& text);

    Outcome outcome() const { return outcome_; }
    const std::string& text() const { return text_; }

  private:
    void add(int code);

    std::size_t max_length_;
    bool spaces_;  // whether a space is typed or ignored
    std::string text_;
    Outcome outcome_ = Outcome::Editing;
};

}  // namespace tessaline::tui
