#include "core/log/terminal_text.h"

#include <array>
#include <cstdint>

namespace tessaline {
namespace {

// 1: a control byte on its own; 2: 0xC2, the lead byte of a C1 control when a byte in
// 0x80..0x9F follows; 3: 0xE2, the lead byte of a bidi control (below).
constexpr auto make_control_table() {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 1;
    table['\t'] = 0;
    table['\n'] = 0;
    table[0x7F] = 1;
    table[0xC2] = 2;
    table[0xE2] = 3;
    return table;
}
constexpr auto k_control = make_control_table();

bool is_c1_at(std::string_view text, std::size_t i) {
    if (i + 1 >= text.size()) return false;
    const auto next = static_cast<std::uint8_t>(text[i + 1]);
    return next >= 0x80 && next <= 0x9F;
}

// The bidi embeddings, overrides and isolates U+202A..U+202E (E2 80 AA..AE) and
// U+2066..U+2069 (E2 81 A6..A9): they reorder the text after them on the line, so a server text
// could make a number or a side read differently from what it is.
bool is_bidi_at(std::string_view text, std::size_t i) {
    if (i + 2 >= text.size()) return false;
    const auto second = static_cast<std::uint8_t>(text[i + 1]);
    const auto third = static_cast<std::uint8_t>(text[i + 2]);
    return (second == 0x80 && third >= 0xAA && third <= 0xAE) ||
           (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

}  // namespace

bool has_terminal_controls(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint8_t kind = k_control[static_cast<std::uint8_t>(text[i])];
        if (kind == 1 || (kind == 2 && is_c1_at(text, i)) || (kind == 3 && is_bidi_at(text, i))) {
            return true;
        }
    }
    return false;
}

std::string terminal_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint8_t kind = k_control[static_cast<std::uint8_t>(text[i])];
        if (kind == 1) {
            out.push_back('?');
        } else if (kind == 2 && is_c1_at(text, i)) {
            out.push_back('?');
            ++i;
        } else if (kind == 3 && is_bidi_at(text, i)) {
            out.push_back('?');
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace tessaline
