// UTF-8 text helpers for the views: full Unicode upper-casing ("straße" -> "STRASSE") of
// symbols typed by users, and cutting a text to a number of characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaline {

// Bytes that are not valid UTF-8 are copied unchanged.
std::string to_upper_utf8(std::string_view text);

// The first `count` characters (code points) of a UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace tessaline
