// curses behind the Terminal interface. The screen is redrawn from the grid each time; curses
// itself sends only the cells that changed.
#include <curses.h>

#include <clocale>
#include <cstdio>
#include <utility>

#include "cli/tui/key_decoder.h"
#include "cli/tui/terminal.h"

namespace tessaline::tui {
namespace {

static_assert(keycode::k_down == KEY_DOWN && keycode::k_up == KEY_UP &&
              keycode::k_resize == KEY_RESIZE && keycode::k_none == ERR);

constexpr Mark k_marks[] = {Mark::Armed,      Mark::Safe,           Mark::LiveBadge,
                            Mark::PaperBadge, Mark::ConnectionLive, Mark::ConnectionTrouble,
                            Mark::Title,      Mark::Selected,       Mark::Error,
                            Mark::Help};

class CursesTerminal final : public Terminal {
  public:
    CursesTerminal(SCREEN* screen, Theme theme) : screen_(screen) {
        active_ = true;
        cbreak();
        noecho();
        keypad(stdscr, TRUE);
        set_escdelay(static_cast<int>(KeyTiming{}.escape_delay.count()));
        // Bracketed paste: the terminal wraps pasted text in ESC [200~ ... ESC [201~, so none
        // of it is taken for a hotkey. Terminals that do not know the mode ignore the request.
        write_control(k_paste_on);
        curs_set(0);
        colors_ = has_colors() && theme != Theme::Mono;
        if (colors_) {
            start_color();
            use_default_colors();
        }
        for (std::size_t i = 0; i < std::size(k_marks); ++i) {
            const CellStyle style = style_of(theme, k_marks[i]);
            const short pair = static_cast<short>(i + 1);
            attr_t attributes = A_NORMAL;
            if (style.bold) attributes |= A_BOLD;
            if (style.reverse) attributes |= A_REVERSE;
            if (colors_) {
                init_pair(pair, static_cast<short>(style.foreground),
                          static_cast<short>(style.background));
            }
            styles_[i] = {attributes, colors_ ? pair : short{0}};
        }
    }

    ~CursesTerminal() override { restore(); }

    TerminalSize size() const override {
        int rows = 0;
        int columns = 0;
        getmaxyx(stdscr, rows, columns);
        return {static_cast<std::size_t>(columns < 0 ? 0 : columns),
                static_cast<std::size_t>(rows < 0 ? 0 : rows)};
    }

    // curses decodes what terminfo knows; the decoder reads every other escape sequence whole
    // (cli/tui/key_decoder.h). A code it read past the event goes back to curses.
    KeyEvent read_key(std::chrono::milliseconds timeout) override {
        timeout_ms(static_cast<int>(timeout.count()));
        const int first = getch();
        DecodedKey decoded = decode_key(first, [this](std::chrono::milliseconds wait) {
            timeout_ms(static_cast<int>(wait.count()));
            return getch();
        });
        if (decoded.put_back) ungetch(*decoded.put_back);
        return std::move(decoded.event);
    }

    void draw(const Screen& screen) override {
        erase();
        for (std::size_t row = 0; row < screen.rows.size(); ++row) {
            // Writing the bottom-right cell reports an error (the cursor cannot move past it);
            // the cell is written all the same.
            mvaddstr(static_cast<int>(row), 0, screen.rows[row].c_str());
        }
        for (const MarkSpan& span : screen.marks) {
            const Style& style = styles_[static_cast<std::size_t>(span.mark)];
            mvchgat(static_cast<int>(span.row), static_cast<int>(span.column),
                    static_cast<int>(span.columns), style.attributes, style.pair, nullptr);
        }
        refresh();
    }

    void restore() override {
        if (!active_) return;
        active_ = false;
        write_control(k_paste_off);
        endwin();
        delscreen(screen_);
    }

  private:
    static constexpr const char* k_paste_on = "\x1b[?2004h";
    static constexpr const char* k_paste_off = "\x1b[?2004l";

    // Straight to the terminal, past curses' screen buffer.
    static void write_control(const char* sequence) {
        std::fputs(sequence, stdout);
        std::fflush(stdout);
    }

    void timeout_ms(int ms) {
        if (ms != current_timeout_) {
            timeout(ms);
            current_timeout_ = ms;
        }
    }

    struct Style {
        attr_t attributes = A_NORMAL;
        short pair = 0;
    };
    SCREEN* screen_;
    Style styles_[std::size(k_marks)];
    bool active_ = false;
    bool colors_ = false;
    int current_timeout_ = -2;
};

}  // namespace

std::unique_ptr<Terminal> open_curses_terminal(Theme theme) {
    // Wide characters need the user's locale; our text is UTF-8.
    std::setlocale(LC_ALL, "");
    std::fflush(stdout);
    // Unlike initscr, newterm returns null instead of ending the process when the terminal
    // cannot be used.
    SCREEN* screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) return nullptr;
    return std::make_unique<CursesTerminal>(screen, theme);
}

}  // namespace tessaline::tui
