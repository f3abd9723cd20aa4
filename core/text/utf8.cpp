/*
 * Decodes and encodes UTF-8 around one strict decoder: decode_utf8 checks a single sequence, while
 * utf8_sequence_length and valid_utf8 reuse it, and utf16_length counts the code units a length
 * prefix needs. A rejected sequence leaves the caller's position untouched, so each caller chooses
 * how to step past bad bytes.
 */
#include "core/text/utf8.h"

#include "core/text/bytes.h"

namespace tessaline {

// Reads text[pos] before any size check, so pos must be below text.size().
bool decode_utf8(std::string_view text, std::size_t& pos, char32_t& out) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    // The lead byte's top bits give the length: 0xxxxxxx one byte, 110xxxxx two, 1110xxxx three,
    // 11110xxx four; a continuation byte or 0xF8 and above gives 0.
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    if (length == 0 || text.size() - pos < length) return false;
    char32_t c = length == 1   ? lead
                 : length == 2 ? (lead & 0x1F)
                 : length == 3 ? (lead & 0x0F)
                               : (lead & 0x07);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[pos + k]);
        // Each following byte must be 10xxxxxx and adds six bits to the value.
        if ((next & 0xC0) != 0x80) return false;
        c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    static constexpr char32_t k_least[] = {0, 0, 0x80, 0x800, 0x10000};
    // k_least holds the smallest value each length may carry: 0xC0 0x80 decodes to 0, which is
    // below 0x80, so it is rejected as overlong.
    if (c < k_least[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
    pos += length;
    out = c;
    return true;
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
    std::size_t end = pos;
    char32_t c;
    return decode_utf8(text, end, c) ? end - pos : 0;
}

bool valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    char32_t c;
    while (pos < text.size()) {
        // ASCII a word at a time.
        if (text.size() - pos >= 8 && bytes::ascii_word(bytes::load_word(text.data() + pos))) {
            pos += 8;
            continue;
        }
        if (!decode_utf8(text, pos, c)) return false;
    }
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_sequence_length(text, i);
        // A four-byte sequence is above U+FFFF and needs a surrogate pair; an invalid byte counts
        // one and is stepped over alone.
        units += length == 4 ? 2 : 1;
        i += length == 0 ? 1 : length;
    }
    return units;
}

}  // namespace tessaline
