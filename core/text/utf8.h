// UTF-8: the one decoder that every check of UTF-8 text uses (log switches, configuration
// paths, upper-casing, the simulators' JSON) and the encoder. Valid means well-formed as
// Unicode defines it: no overlong forms, no surrogates, nothing past U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaline {

// The length of the valid UTF-8 sequence at `pos` (1 to 4), or 0 when the bytes there are not
// one (`pos` must be inside `text`).
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

// Decodes the code point at `pos` and moves `pos` past it; false, with `pos` unchanged, when
// the bytes there are not a valid sequence.
bool decode_utf8(std::string_view text, std::size_t& pos, char32_t& out);

bool valid_utf8(std::string_view text);

// The UTF-16 code units of UTF-8 text (a code point above U+FFFF takes two): what an
// Atmosphere length prefix counts. A byte that is not part of a valid sequence counts one.
std::size_t utf16_length(std::string_view text);

// Appends `c` (at most U+10FFFF, not a surrogate) as UTF-8.
void append_utf8(std::string& out, char32_t c);

}  // namespace tessaline
