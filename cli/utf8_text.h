// UTF-8 text helpers for the views: full Unicode upper-casing ("straße" -> "STRASSE") of
// symbols typed by users, cutting a text to a number of characters, and the columns a text takes
// on a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaline {

// Bytes that are not valid UTF-8 are copied unchanged.
std::string to_upper_utf8(std::string_view text);

// The first `count` characters (code points) of a UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count);

// Terminal columns: 2 for East Asian wide and full-width characters and emoji, 0 for combining
// marks and other zero-width characters, 1 for the rest; a byte that is not UTF-8 counts as the
// one "?" it is shown as.
std::size_t display_width(std::string_view text);

// The text in exactly `width` columns: cut where the next character would not fit, then padded
// with spaces (a wide character that would straddle the edge becomes a space). Control characters,
// bidi controls and bytes that are not UTF-8 become "?", so server texts cannot move the cursor
// or reorder the line.
std::string fit_width(std::string_view text, std::size_t width);

}  // namespace tessaline
