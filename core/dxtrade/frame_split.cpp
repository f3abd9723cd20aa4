#include "core/dxtrade/frame_split.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/text/bytes.h"

namespace tessaline {
namespace {

using bytes::is_digit;

bool is_hex_or_dash(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

bool all_digits(std::string_view piece) {
    for (char c : piece)
        if (!is_digit(c)) return false;
    return true;
}

bool looks_like_tracking_id(std::string_view piece) {
    if (piece.size() != 36) return false;
    for (char c : piece)
        if (!is_hex_or_dash(c)) return false;
    return true;
}

// Files one piece: empty and all-digit pieces are dropped, the first tracking-id look-alike
// becomes the tracking id, everything else is a message.
void take_piece(std::string_view piece, SplitFrame& out) {
    if (piece.empty() || all_digits(piece)) return;
    if (!out.tracking_id && looks_like_tracking_id(piece)) {
        out.tracking_id.emplace(piece);
        return;
    }
    out.messages.emplace_back(piece);
}

// The old cut: every "|" ends a piece.
void cut_at_bars(std::string_view rest, SplitFrame& out) {
    while (true) {
        const std::size_t bar = rest.find('|');
        take_piece(rest.substr(0, bar), out);
        if (bar == std::string_view::npos) return;
        rest.remove_prefix(bar + 1);
    }
}

// Files one length-prefixed message. JSON stays whole; any other text that holds bars (the
// handshake message "<tracking id>|0||" of a real server, or "<tracking id>|<milliseconds>") is
// cut at its bars like a frame without length prefixes, so its tracking id is found.
void take_message(std::string_view message, SplitFrame& out) {
    const bool json = !message.empty() && (message.front() == '{' || message.front() == '[');
    if (!json && message.find('|') != std::string_view::npos)
        cut_at_bars(message, out);
    else
        take_piece(message, out);
}

// Bytes of the UTF-8 sequence led by `lead` and the UTF-16 code units it stands for. Bytes
// that cannot lead a sequence count as one byte and one unit.
struct CharSize {
    std::size_t bytes;
    std::uint64_t units;
};

CharSize char_size(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF7) return {4, 2};
    if (lead >= 0xE0 && lead <= 0xEF) return {3, 1};
    if (lead >= 0xC0 && lead <= 0xDF) return {2, 1};
    return {1, 1};
}

// With a length prefix at `pos`, the end of the message it announces; npos when the prefix
// does not fit: no "|" after the digits, a length past the end of the frame, a length that
// ends inside a character, or a message followed by something other than the end of the
// frame, a "|" or the digits of the next length.
std::size_t prefixed_end(std::string_view frame, std::size_t pos, std::size_t& body_start) {
    std::size_t i = pos;
    std::uint64_t units = 0;
    const std::size_t remaining = frame.size() - pos;
    while (i < frame.size() && is_digit(frame[i])) {
        units = units * 10 + static_cast<std::uint64_t>(frame[i] - '0');
        // No message can hold more UTF-16 units than the frame has bytes.
        if (units > remaining) return std::string_view::npos;
        ++i;
    }
    if (i == pos || i >= frame.size() || frame[i] != '|') return std::string_view::npos;
    body_start = i + 1;
    std::size_t end = body_start;
    std::uint64_t counted = 0;
    while (counted < units) {
        // ASCII runs, 64 and then eight bytes at a time: one unit per byte.
        if (units - counted >= 64 && end + 64 <= frame.size() &&
            bytes::ascii_block(frame.data() + end)) {
            end += 64;
            counted += 64;
            continue;
        }
        if (units - counted >= 8 && end + 8 <= frame.size()) {
            if (bytes::ascii_word(bytes::load_word(frame.data() + end))) {
                end += 8;
                counted += 8;
                continue;
            }
        }
        if (end >= frame.size()) return std::string_view::npos;
        const CharSize size = char_size(static_cast<unsigned char>(frame[end]));
        if (end + size.bytes > frame.size()) return std::string_view::npos;
        counted += size.units;
        end += size.bytes;
    }
    if (counted != units) return std::string_view::npos;
    if (end < frame.size() && frame[end] != '|' && !is_digit(frame[end]))
        return std::string_view::npos;
    return end;
}

}  // namespace

SplitFrame split_frame(std::string_view frame) {
    SplitFrame out;
    std::size_t pos = 0;
    while (pos < frame.size()) {
        if (frame[pos] == '|') {
            ++pos;  // a separator between messages
            continue;
        }
        std::size_t body_start = 0;
        const std::size_t end = prefixed_end(frame, pos, body_start);
        if (end == std::string_view::npos) {
            cut_at_bars(frame.substr(pos), out);
            break;
        }
        take_message(frame.substr(body_start, end - body_start), out);
        pos = end;
    }
    return out;
}

}  // namespace tessaline
