/*
 * Converts between UTF-8 strings and std::filesystem paths through std::u8string, so the bytes are
 * always read as UTF-8 and never as the narrow code page. It also checks whether a byte string is
 * well-formed UTF-8, one encoded character at a time.
 */
#include "core/config/config_file.h"

#include <cstdint>

namespace tessaline {

std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The lead byte's high bits give the sequence length, and its low bits start the code point.
// Example: E2 82 AC has lead 0xE2, so length 3 and code 0x2. The two continuations make it 0x20AC,
// which is at least 0x800, so it passes. C0 80 decodes to 0, which is below 0x80, so it fails.
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // The loop keeps i below the size, so this unsigned subtraction cannot wrap.
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t k_min_for_length[] = {0, 0, 0x80, 0x800, 0x10000};
        // The table is indexed by sequence length. Entries 0 and 1 are never read, because single
        // bytes continue earlier.
        if (code < k_min_for_length[length] || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace tessaline
