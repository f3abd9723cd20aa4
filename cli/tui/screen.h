// The terminal view drawn into a grid of text rows, one string of exactly `width` columns per
// row, without a terminal: the curses layer copies the rows to the screen, the tests compare them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/model/records.h"
#include "core/state/account_state.h"

namespace tessaline::tui {

enum class Pane { Positions, Orders };

// What the view shows besides the account itself.
struct ViewStatus {
    std::string back_end;            // "DXtrade", "IBKR"
    std::string connection;          // the session's state in words: "live", "stale for 12 s", ...
    bool live = false;               // the session is live (the connection text shows as healthy)
    bool armed = false;              // hotkeys send orders; otherwise they only say what they would
    std::string ny_time;             // New York wall clock, "09:31:07"
    std::string symbol;              // the selected symbol, empty when none
    std::string symbol_description;  // its description from the lookup, may be empty
    Pane pane = Pane::Positions;     // where the selection is
    std::size_t selected = 0;        // row of the selection in that pane
    bool has_selection = true;       // false: no row is selected (the selected order left)
    std::string message;             // acknowledgements, refusals and errors
    bool message_is_error = false;
    std::string key_help;
};

using TextGrid = std::vector<std::string>;

// What a stretch of the screen shows, for the theme to colour.
enum class Mark {
    Armed,
    Safe,
    LiveBadge,
    PaperBadge,
    ConnectionLive,
    ConnectionTrouble,
    Title,     // a list's title row
    Selected,  // the selected row
    Error,     // the message line when it reports an error
    Help,      // the key-help line
};

// `columns` display columns from `column` of one row.
struct MarkSpan {
    std::size_t row = 0;
    std::size_t column = 0;
    std::size_t columns = 0;
    Mark mark = Mark::Title;
    bool operator==(const MarkSpan&) const = default;
};

struct Screen {
    TextGrid rows;
    std::vector<MarkSpan> marks;  // inside the grid, in no particular order
};

// Below this the view shows only that the terminal is too small.
inline constexpr std::size_t k_min_width = 40;
inline constexpr std::size_t k_min_height = 10;

// The orders pane's rows, in order: the orders that are not final.
std::vector<const Order*> listed_orders(const AccountState& state);

// `height` rows of `width` columns each (display columns: wide characters count twice), and the
// marks on them.
Screen draw_view(const AccountState& state, const ViewStatus& status, std::size_t width,
                 std::size_t height);

// The rows of draw_view alone.
TextGrid render_view(const AccountState& state, const ViewStatus& status, std::size_t width,
                     std::size_t height);

}  // namespace tessaline::tui
