/*
 * Feeds decode_key a first code and a scripted stream of later codes with pauses. It checks the
 * one event returned, any codes handed back to be read first next time, and how many scripted
 * codes stay unread. Script plays the terminal's timed read: each call brings a timeout, and a
 * code whose pause is longer than that timeout is not delivered yet. The cases cover Escape alone
 * against Alt chords; CSI and SS3 sequences that are whole, split, stalled or broken; plain arrows
 * spelled as escape sequences; and bracketed paste, including its size bound.
 */
#include "cli/tui/key_decoder.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace tessaline::tui {
namespace {

using namespace std::chrono_literals;
using Kind = KeyEvent::Kind;

constexpr int k_esc = keycode::k_escape;

// What the terminal delivers after the first code: each code after a pause. A wait shorter
// than the pause returns nothing and shortens the pause by what it waited.
struct Arrival {
    int code;
    std::chrono::milliseconds pause{0};
};

// Queue of scripted arrivals that answers the decoder's read callback. unread() lets a case check
// exactly how far the decoder read.
class Script {
  public:
    explicit Script(std::vector<Arrival> arrivals) : arrivals_(arrivals.begin(), arrivals.end()) {}
    // Waiting out part of a pause uses it up. With a 150 ms pause and a 100 ms timeout, the first
    // call returns k_none and leaves 50 ms, so the next such call delivers the code. A pause equal
    // to the timeout is delivered at once, and an empty script answers k_none on every call.
    int next(std::chrono::milliseconds timeout) {
        if (arrivals_.empty()) return keycode::k_none;
        Arrival& front = arrivals_.front();
        if (front.pause > timeout) {
            front.pause -= timeout;
            return keycode::k_none;
        }
        const int code = front.code;
        arrivals_.pop_front();
        return code;
    }
    std::size_t unread() const { return arrivals_.size(); }

  private:
    std::deque<Arrival> arrivals_;
};

// Only the first byte carries first_pause; the rest follow at once. Each byte goes through
// unsigned char, so ESC and bytes above 0x7f become non-negative codes.
std::vector<Arrival> bytes(const std::string& text, std::chrono::milliseconds first_pause = 0ms) {
    std::vector<Arrival> out;
    for (const char c : text) {
        out.push_back({static_cast<unsigned char>(c), out.empty() ? first_pause : 0ms});
    }
    return out;
}

// Joins two scripts so that a later part starts after its own pause, which splits one sequence
// across separate reads.
std::vector<Arrival> operator+(std::vector<Arrival> a, const std::vector<Arrival>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builders for expected events. Unknown and Paste events leave the chord default, and Key events
// leave the text empty.
KeyEvent key(int code, bool alt = false) { return {Kind::Key, {code, alt}, {}}; }
KeyEvent unknown(const std::string& text) { return {Kind::Unknown, {}, text}; }
KeyEvent paste(const std::string& text) { return {Kind::Paste, {}, text}; }

TEST(KeyDecoderTest, EachEventIsReadWholeAndNoPartOfASequenceIsAKey) {
    struct Case {
        const char* name;
        int first;
        std::vector<Arrival> after;
        DecodedKey expected;
        std::size_t unread = 0;  // codes left for the next event
    };
    // The pauses pin down the decoder's timing. A key 100 ms after a lone ESC is left unread, but
    // a CSI, SS3 or paste split by 150 ms is still joined. One stalled for 1 s is cut off, and the
    // rest of it stays unread. Where put_back is set, the decoder read one code past the event,
    // such as a second ESC or a resize, and must hand it back.
    const Case cases[] = {
        {"nothing came", keycode::k_none, {}, {}},
        {"a plain key", 'C', bytes("x"), {key('C')}, 1},
        {"a key curses decoded", keycode::k_up, {}, {key(keycode::k_up)}},
        {"a resize", keycode::k_resize, {}, {{Kind::Resize, {}, {}}}},

        {"Escape alone", k_esc, {}, {key(k_esc)}},
        {"Escape, then a key after the escape delay", k_esc, bytes("C", 100ms), {key(k_esc)}, 1},
        {"Alt + a letter", k_esc, bytes("c"), {key('c', true)}},
        {"Alt + a digit", k_esc, bytes("1"), {key('1', true)}},
        {"Escape twice: the second starts the next event",
         k_esc,
         bytes("\x1b[1;5C"),
         {key(k_esc), k_esc},
         5},
        {"ESC + a control byte", k_esc, bytes("\x01"), {unknown("ESC ^A")}},
        {"ESC + a curses key code", k_esc, {{keycode::k_down}}, {unknown("ESC <402>")}},

        // Ctrl+Right where terminfo has no name for it (TERM=screen): its final 'C' would be
        // Shift+C.
        {"an unknown CSI sequence", k_esc, bytes("[1;5C"), {unknown("ESC [1;5C")}},
        {"a CSI sequence cut in two",
         k_esc,
         bytes("[1;") + bytes("5C", 150ms),
         {unknown("ESC [1;5C")}},
        {"a CSI sequence cut right after ESC", k_esc, bytes("[1;5C", 20ms), {unknown("ESC [1;5C")}},
        {"a CSI sequence that stops",
         k_esc,
         bytes("[1;") + bytes("5C", 1s),
         {unknown("ESC [1;")},
         2},
        {"ESC [ alone", k_esc, bytes("["), {unknown("ESC [")}},
        {"a CSI sequence broken by ESC", k_esc, bytes("[1;\x1b[B"), {unknown("ESC [1;"), k_esc}, 2},
        {"a CSI sequence broken by a resize",
         k_esc,
         bytes("[1") + std::vector<Arrival>{{keycode::k_resize}},
         {unknown("ESC [1"), keycode::k_resize}},
        {"Enter inside a CSI sequence is taken in",
         k_esc,
         bytes("[1;5\r"),
         {unknown("ESC [1;5^M")}},
        {"a CSI sequence over the length bound is read to its end",
         k_esc,
         bytes("[" + std::string(40, '1') + "C"),
         {unknown("ESC [" + std::string(k_max_sequence_bytes - 2, '1') + "...")}},
        {"a CSI sequence with an intermediate byte", k_esc, bytes("[2 q"), {unknown("ESC [2 q")}},
        {"Delete with modifiers", k_esc, bytes("[3;5~"), {unknown("ESC [3;5~")}},

        // Arrows curses did not decode (another terminal's cursor mode).
        {"ESC [A", k_esc, bytes("[A"), {key(keycode::k_up)}},
        {"ESC [B", k_esc, bytes("[B"), {key(keycode::k_down)}},
        {"ESC OA", k_esc, bytes("OA"), {key(keycode::k_up)}},
        {"ESC OB", k_esc, bytes("OB"), {key(keycode::k_down)}},
        {"ESC [1;2A is no plain arrow", k_esc, bytes("[1;2A"), {unknown("ESC [1;2A")}},
        {"an SS3 sequence", k_esc, bytes("OP"), {unknown("ESC OP")}},
        {"an SS3 sequence cut in two", k_esc, bytes("O") + bytes("C", 150ms), {unknown("ESC OC")}},
        {"ESC O alone", k_esc, bytes("O"), {unknown("ESC O")}},

        {"a bracketed paste", k_esc, bytes("[200~buy b\x1b[201~"), {paste("buy b")}},
        {"a paste cut in two",
         k_esc,
         bytes("[200~bu") + bytes("y b\x1b[2", 150ms) + bytes("01~", 150ms),
         {paste("buy b")}},
        {"a paste holding an escape sequence",
         k_esc,
         bytes("[200~a\x1b[Bb\x1b[201~"),
         {paste("a\x1b[Bb")}},
        {"a paste whose end never comes",
         k_esc,
         bytes("[200~abc") + bytes("C", 1s),
         {paste("abc")},
         1},
        {"the keys after a paste", k_esc, bytes("[200~x\x1b[201~b"), {paste("x")}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Script per case, so unread counts only what this one call left behind.
        Script script(c.after);
        const DecodedKey decoded = decode_key(
            c.first, [&](std::chrono::milliseconds timeout) { return script.next(timeout); });
        // The fields are compared one at a time, so a failure names the field that differs.
        EXPECT_EQ(decoded.event.kind, c.expected.event.kind);
        EXPECT_EQ(decoded.event.chord, c.expected.event.chord);
        EXPECT_EQ(decoded.event.text, c.expected.event.text);
        EXPECT_EQ(decoded.put_back, c.expected.put_back);
        EXPECT_EQ(script.unread(), c.unread);
    }
}

TEST(KeyDecoderTest, ALongPasteIsTakenInWholeAndKeptToTheBound) {
    // Three times the paste bound in one paste. The decoder must read on to the end marker while
    // keeping only the first k_max_paste_bytes, which leaves the trailing Q as the one unread
    // code.
    const std::string text(3 * k_max_paste_bytes, 'b');
    Script script(bytes("[200~" + text + "\x1b[201~Q"));
    const DecodedKey decoded =
        decode_key(k_esc, [&](std::chrono::milliseconds timeout) { return script.next(timeout); });
    EXPECT_EQ(decoded.event.kind, Kind::Paste);
    EXPECT_EQ(decoded.event.text, std::string(k_max_paste_bytes, 'b'));
    // Nothing of the paste is left to be read as keys; the key after it is.
    EXPECT_EQ(script.unread(), 1u);
}

}  // namespace
}  // namespace tessaline::tui
