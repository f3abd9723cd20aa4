#include "cli/tui/key_decoder.h"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

namespace tessaline::tui {
namespace {

constexpr std::string_view k_paste_start = "[200~";
constexpr std::string_view k_paste_end = "\x1b[201~";

bool is_byte(int code) { return code >= 0 && code <= 0xFF; }
bool is_printable(int code) { return code >= 0x20 && code <= 0x7E; }
// The bytes of a CSI sequence between ESC [ and its final byte: parameters (0x30-0x3F) and
// intermediates (0x20-0x2F).
bool is_csi_middle(int code) { return code >= 0x20 && code <= 0x3F; }
bool is_csi_final(int code) { return code >= 0x40 && code <= 0x7E; }

KeyEvent key(int code, bool alt = false) { return {KeyEvent::Kind::Key, {code, alt}, {}}; }

// "ESC [1;5C": what the view shows of a sequence it ignores. Never a control character, so the
// text is safe on the screen whatever the sequence held.
std::string readable(const std::vector<int>& codes) {
    std::string text;
    for (const int code : codes) {
        if (code == keycode::k_escape) {
            if (!text.empty()) text += ' ';
            text += "ESC ";
        } else if (code >= 0 && code < 0x20) {
            text += '^';
            text += static_cast<char>(code + 0x40);
        } else if (code == keycode::k_delete) {
            text += "^?";
        } else if (is_printable(code)) {
            text += static_cast<char>(code);
        } else if (is_byte(code)) {
            text += fmt::format("\\x{:02X}", code);
        } else {
            text += fmt::format("<{:o}>", code);
        }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

KeyEvent unknown(const std::vector<int>& codes) {
    return {KeyEvent::Kind::Unknown, {}, readable(codes)};
}

// A code that cannot belong to the sequence being read but starts an event of its own.
bool starts_next_event(int code) { return code == keycode::k_escape || code == keycode::k_resize; }

// After ESC [200~: the pasted bytes up to ESC [201~, or up to a pause longer than
// sequence_gap (a terminal that lost the end marker must not swallow every later key).
// Codes curses made of pasted bytes (it decodes what looks like a key) are left out.
KeyEvent read_paste(const NextCode& next, const KeyTiming& timing) {
    std::string raw;
    for (;;) {
        const int code = next(timing.sequence_gap);
        if (code == keycode::k_none) break;
        if (!is_byte(code)) continue;
        raw += static_cast<char>(code);
        if (raw.ends_with(k_paste_end)) {
            raw.resize(raw.size() - k_paste_end.size());
            break;
        }
        // Keep the tail that may be the start of the end marker; drop the rest past the bound.
        if (raw.size() > k_max_paste_bytes + k_paste_end.size()) {
            raw.erase(k_max_paste_bytes, raw.size() - k_max_paste_bytes - k_paste_end.size());
        }
    }
    if (raw.size() > k_max_paste_bytes) raw.resize(k_max_paste_bytes);
    return {KeyEvent::Kind::Paste, {}, std::move(raw)};
}

// After ESC [: the parameters and intermediates up to the final byte.
DecodedKey read_csi(const NextCode& next, const KeyTiming& timing) {
    std::vector<int> codes = {keycode::k_escape, '['};
    bool cut = false;  // longer than the bound: the rest is read but not kept
    const auto shown = [&] {
        KeyEvent event = unknown(codes);
        if (cut) event.text += "...";
        return event;
    };
    for (;;) {
        const int code = next(timing.sequence_gap);
        if (code == keycode::k_none) return {shown(), {}};
        if (starts_next_event(code)) return {shown(), code};
        if (codes.size() < k_max_sequence_bytes) {
            codes.push_back(code);
        } else {
            cut = true;
        }
        if (is_csi_final(code)) break;
        // Anything else that is no part of a CSI sequence ends it malformed; it is taken in
        // rather than let through as a key of its own.
        if (!is_csi_middle(code)) return {shown(), {}};
    }
    if (cut) return {shown(), {}};
    if (codes.size() == 3 && codes[2] == 'A') return {key(keycode::k_up), {}};
    if (codes.size() == 3 && codes[2] == 'B') return {key(keycode::k_down), {}};
    std::string middle;
    for (std::size_t i = 1; i < codes.size(); ++i) middle += static_cast<char>(codes[i]);
    if (middle == k_paste_start) return {read_paste(next, timing), {}};
    return {unknown(codes), {}};
}

// After ESC O: one final byte.
DecodedKey read_ss3(const NextCode& next, const KeyTiming& timing) {
    std::vector<int> codes = {keycode::k_escape, 'O'};
    const int code = next(timing.sequence_gap);
    if (code == keycode::k_none) return {unknown(codes), {}};
    if (starts_next_event(code)) return {unknown(codes), code};
    if (code == 'A') return {key(keycode::k_up), {}};
    if (code == 'B') return {key(keycode::k_down), {}};
    codes.push_back(code);
    return {unknown(codes), {}};
}

}  // namespace

DecodedKey decode_key(int first, const NextCode& next, const KeyTiming& timing) {
    if (first == keycode::k_none) return {};
    if (first == keycode::k_resize) return {{KeyEvent::Kind::Resize, {}, {}}, {}};
    if (first != keycode::k_escape) return {key(first), {}};

    const int second = next(timing.escape_delay);
    if (second == keycode::k_none) return {key(keycode::k_escape), {}};
    if (starts_next_event(second)) return {key(keycode::k_escape), second};
    if (second == '[') return read_csi(next, timing);
    if (second == 'O') return read_ss3(next, timing);
    if (is_printable(second)) return {key(second, true), {}};
    return {unknown({keycode::k_escape, second}), {}};
}

}  // namespace tessaline::tui
