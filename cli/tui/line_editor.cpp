/*
 * Builds one line of text until Enter or Escape settles outcome_; after that, key and type change
 * nothing. key handles the control keys and passes every other code to add. type feeds pasted
 * bytes through add.
 */
#include "cli/tui/line_editor.h"

#include "cli/tui/hotkeys.h"

namespace tessaline::tui {

LineEditor::Outcome LineEditor::key(int code) {
    if (outcome_ != Outcome::Editing) return outcome_;
    switch (code) {
        case keycode::k_line_feed:
        case keycode::k_return:
        case keycode::k_enter_key:
            outcome_ = Outcome::Entered;
            break;
        case keycode::k_escape:
            outcome_ = Outcome::Abandoned;
            break;
        case keycode::k_backspace:
        case keycode::k_delete:
        case keycode::k_backspace_key:
            if (!text_.empty()) text_.pop_back();
            break;
        default:
            add(code);
    }
    return outcome_;
}

void LineEditor::type(const std::string& text) {
    if (outcome_ != Outcome::Editing) return;
    // The unsigned cast makes bytes from 0x80 up into 128 to 255, which add drops.
    for (const char c : text) add(static_cast<unsigned char>(c));
}

void LineEditor::add(int code) {
    // Space falls outside this range, so only spaces_ admits it. Control codes and curses key
    // codes such as arrows are dropped, and so is input past max_length_.
    const bool printable = code > 0x20 && code < 0x7F;
    if ((printable || (spaces_ && code == ' ')) && text_.size() < max_length_) {
        text_.push_back(static_cast<char>(code));
    }
}

}  // namespace tessaline::tui
