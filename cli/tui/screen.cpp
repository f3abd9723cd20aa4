// Layout, top to bottom: header, metrics, the selected symbol's quote, positions, orders, the
// message line and the key help. The two lists share the rows left over; a list longer than its
// rows scrolls to keep the selection in sight and says how many rows it leaves out.
#include "cli/tui/screen.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "cli/utf8_text.h"
#include "core/text/plain_number.h"

namespace tessaline::tui {
namespace {

// Rows that are always there: header, metrics, quote, two list titles, message, key help.
constexpr std::size_t k_fixed_rows = 7;

// Column widths of the lists (the first two columns hold the selection marker).
constexpr std::size_t k_marker = 2;
constexpr std::size_t k_symbol = 12;

std::string left(std::string_view text, std::size_t width) { return fit_width(text, width); }

std::string right(std::string_view text, std::size_t width) {
    const std::size_t used = display_width(text);
    if (used >= width) return fit_width(text, width);
    return std::string(width - used, ' ') + std::string(text);
}

std::string money(const std::optional<double>& value) {
    return value ? fmt::format("{:.2f}", *value) : std::string("-");
}

std::string number(const std::optional<double>& value) {
    return value ? plain_number(*value) : std::string("-");
}

std::string position_symbol(const Position& position) {
    if (position.symbol) return *position.symbol;
    if (position.positionKey && position.positionKey->positionCode) {
        return *position.positionKey->positionCode;
    }
    return "?";
}

// Adds a mark, cut to the grid's width; nothing when it starts past the edge.
void mark(std::vector<MarkSpan>& marks, std::size_t width, std::size_t row, std::size_t column,
          std::size_t columns, Mark kind) {
    if (column >= width || columns == 0) return;
    marks.push_back({row, column, std::min(columns, width - column), kind});
}

std::string header(const AccountState& state, const ViewStatus& status, std::size_t width,
                   std::vector<MarkSpan>& marks) {
    // Mode, badge and connection first: on a narrow terminal the end of the line goes first.
    std::string account = "no account";
    bool paper = false;
    if (const auto& current = state.current_account) {
        account = current->id;
        if (current->code && *current->code != current->id) account += " " + *current->code;
        // An account not known to be paper is treated as live.
        paper = current->paper.value_or(false);
    }
    const std::string mode = status.armed ? "ARMED" : "SAFE";
    const std::string badge = paper ? "PAPER" : "LIVE";
    const std::string line = fmt::format("{} | {} | {} | {} {}", mode, badge, status.connection,
                                         status.back_end, account);
    constexpr std::size_t k_separator = 3;  // " | "
    const std::size_t badge_at = mode.size() + k_separator;
    const std::size_t connection_at = badge_at + badge.size() + k_separator;
    mark(marks, width, 0, 0, mode.size(), status.armed ? Mark::Armed : Mark::Safe);
    mark(marks, width, 0, badge_at, badge.size(), paper ? Mark::PaperBadge : Mark::LiveBadge);
    mark(marks, width, 0, connection_at, display_width(status.connection),
         status.live ? Mark::ConnectionLive : Mark::ConnectionTrouble);

    const std::string clock = status.ny_time.empty() ? "" : status.ny_time + " NY";
    const std::size_t used = display_width(line);
    if (!clock.empty() && used + 1 + display_width(clock) <= width) {
        return left(line, width - display_width(clock)) + clock;
    }
    return left(line, width);
}

std::string metrics_line(const AccountState& state) {
    if (!state.metrics) return "Metrics: none yet";
    const AccountMetrics& m = *state.metrics;
    std::string out;
    const auto add = [&out](const char* label, const std::optional<double>& value) {
        if (!value) return;
        if (!out.empty()) out += "  ";
        out += fmt::format("{} {:.2f}", label, *value);
    };
    add("Equity", m.equity);
    add("Cash", m.cashWithoutLoan);
    add("Available", m.availableFunds);
    add("Open P&L", m.openPl);
    add("Day P&L", m.dayNetPl);
    add("Margin", m.initialMargin);
    return out.empty() ? "Metrics: none yet" : out;
}

std::string quote_line(const AccountState& state, const ViewStatus& status) {
    if (status.symbol.empty()) return "No symbol selected (Enter or / to choose one)";
    // The prices before the description: a narrow terminal cuts the end of the line.
    std::string out = status.symbol;
    const auto found = state.quotes.find(status.symbol);
    if (found == state.quotes.end()) {
        out += "  no quote";
    } else {
        const PriceUpdate& quote = found->second;
        if (quote.delayed) out += "  delayed";
        const auto side = [&out](const char* label, const std::optional<double>& price,
                                 const std::optional<double>& size) {
            out += fmt::format("  {} {}", label, number(price));
            if (size) out += " x " + plain_number(*size);
        };
        side("bid", quote.bid, quote.bid_size);
        side("ask", quote.ask, quote.ask_size);
        out += "  last " + number(quote.last);
        if (quote.bid && quote.ask) {
            // Rounded to clear the binary noise of the difference (100.02 - 100 = 0.0199999...).
            out += "  spread " + plain_number(std::round((*quote.ask - *quote.bid) * 1e8) / 1e8);
        }
    }
    if (!status.symbol_description.empty()) out += "  " + status.symbol_description;
    return out;
}

// One list in `rows` rows: a title row (the column heads) and the items, scrolled so that
// `selected` (when set) is in sight.
void list(TextGrid& grid, std::vector<MarkSpan>& marks, std::size_t width, std::size_t rows,
          const std::string& title, std::vector<std::string> items,
          std::optional<std::size_t> selected) {
    mark(marks, width, grid.size(), 0, width, Mark::Title);
    grid.push_back(left(title, width));
    if (items.empty()) {
        grid.push_back(left("  none", width));
        for (std::size_t i = 1; i < rows; ++i) grid.push_back(left("", width));
        return;
    }
    const std::size_t n = items.size();
    // A list cut short ends with a row that says so, unless that would leave no item in sight.
    const std::size_t shown = n <= rows ? n : std::max<std::size_t>(1, rows - 1);
    std::size_t first = 0;
    if (selected && *selected >= shown) first = std::min(*selected + 1 - shown, n - shown);
    for (std::size_t i = first; i < first + shown; ++i) {
        const bool marked = selected && *selected == i;
        if (marked) mark(marks, width, grid.size(), 0, width, Mark::Selected);
        grid.push_back(left((marked ? "> " : "  ") + items[i], width));
    }
    std::size_t used = shown;
    if (shown < n && used < rows) {
        grid.push_back(left(fmt::format("  ... {} more of {}", n - shown, n), width));
        ++used;
    }
    for (std::size_t i = used; i < rows; ++i) {
        grid.push_back(left("", width));
    }
}

TextGrid too_small(std::size_t width, std::size_t height) {
    TextGrid grid(height, std::string(width, ' '));
    const std::string lines[] = {
        "Terminal too small",
        fmt::format("{}x{}, needs {}x{}", width, height, k_min_width, k_min_height),
    };
    for (std::size_t i = 0; i < std::size(lines) && i < height; ++i) {
        grid[i] = fit_width(lines[i], width);
    }
    return grid;
}

}  // namespace

std::vector<const Order*> listed_orders(const AccountState& state) {
    std::vector<const Order*> orders;
    for (const Order& order : state.orders) {
        if (!order.finalStatus.value_or(false)) orders.push_back(&order);
    }
    return orders;
}

TextGrid render_view(const AccountState& state, const ViewStatus& status, std::size_t width,
                     std::size_t height) {
    return draw_view(state, status, width, height).rows;
}

Screen draw_view(const AccountState& state, const ViewStatus& status, std::size_t width,
                 std::size_t height) {
    if (width < k_min_width || height < k_min_height) return {too_small(width, height), {}};

    std::vector<std::string> positions;
    for (const Position& position : state.positions) {
        positions.push_back(left(position_symbol(position), k_symbol) +
                            right(number(position.quantity), 10) + right(money(position.cost), 13) +
                            right(money(position.costBasis), 13));
    }
    std::vector<std::string> orders;
    for (const Order* order : listed_orders(state)) {
        orders.push_back(left(order->instrument.value_or("?"), k_symbol) +
                         left(order->side.value_or("-"), 5) + right(number(order->quantity), 9) +
                         "  " + left(order->type.value_or("-"), 7) +
                         right(number(order->limitPrice), 10) + "  " + order->status.value_or(""));
    }

    // Each list gets what it needs when both fit; otherwise half each, the surplus of the
    // shorter going to the longer.
    const std::size_t rows = height - k_fixed_rows;
    const std::size_t need_positions = std::max<std::size_t>(1, positions.size());
    const std::size_t need_orders = std::max<std::size_t>(1, orders.size());
    const std::size_t half_for_positions = rows - rows / 2;
    std::size_t position_rows = need_positions;
    if (need_positions + need_orders > rows && need_positions > half_for_positions) {
        position_rows = need_orders <= rows / 2 ? rows - need_orders : half_for_positions;
    }
    const std::size_t order_rows = rows - position_rows;

    TextGrid grid;
    std::vector<MarkSpan> marks;
    grid.reserve(height);
    grid.push_back(header(state, status, width, marks));
    grid.push_back(left(metrics_line(state), width));
    grid.push_back(left(quote_line(state, status), width));
    list(grid, marks, width, position_rows,
         fmt::format("{:<{}}{:>10}{:>13}{:>13}", "Positions", k_marker + k_symbol, "Qty", "Cost",
                     "Cost Basis"),
         std::move(positions),
         status.has_selection && status.pane == Pane::Positions ? std::optional(status.selected)
                                                                : std::nullopt);
    list(grid, marks, width, order_rows,
         fmt::format("{:<{}}{:<5}{:>9}  {:<7}{:>10}  {}", "Orders", k_marker + k_symbol, "Side",
                     "Qty", "Type", "Limit", "Status"),
         std::move(orders),
         status.has_selection && status.pane == Pane::Orders ? std::optional(status.selected)
                                                             : std::nullopt);
    if (status.message_is_error) mark(marks, width, grid.size(), 0, width, Mark::Error);
    grid.push_back(left(status.message, width));
    mark(marks, width, grid.size(), 0, width, Mark::Help);
    grid.push_back(left(status.key_help, width));
    return {std::move(grid), std::move(marks)};
}

}  // namespace tessaline::tui
