/*
 * Renders account state and view status into fixed-size text grids and checks them row by row. The
 * rows cover the header with mode, badge, connection and clock, then metrics, the quote line, the
 * position and order lists that scroll, the status message and the key help. drawn() checks the
 * grid's row count and each row's display width before trimming. Every layout case therefore also
 * checks that rows are padded or cut to exactly the terminal width, counting wide characters by
 * the columns they take. draw_view is checked for the mark spans a theme colours, and an empty
 * account and terminals below the minimum size are covered last.
 */
#include "cli/tui/screen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/utf8_text.h"

namespace tessaline::tui {
namespace {

// A paper account with two positions (one with a wide-character symbol), one working order and
// one filled, and a quote for the selected symbol.
AccountState sample_state() {
    AccountState state;
    state.current_account = AccountInfo{.id = "D1001", .code = "Demo One", .paper = true};
    AccountMetrics metrics;
    metrics.equity = 100000;
    metrics.availableFunds = 95000.5;
    metrics.openPl = -12.5;
    state.metrics = metrics;
    // The second symbol is made of wide characters, so the alignment of its row in the expected
    // output checks padding by display width, not by bytes.
    state.positions = {
        Position{.quantity = 10, .cost = 1000.2, .costBasis = 100.02, .symbol = "AAPL"},
        Position{.quantity = -300, .cost = -600000, .costBasis = 2000, .symbol = "トヨタ自動車"},
    };
    // Only the working order is expected on screen; the filled one is left out of the Orders list.
    state.orders = {
        Order{.type = "LIMIT",
              .instrument = "MSFT",
              .status = "WORKING",
              .finalStatus = false,
              .side = "BUY",
              .quantity = 5,
              .limitPrice = 400.5},
        Order{.type = "MARKET",
              .instrument = "AAPL",
              .status = "COMPLETED",
              .finalStatus = true,
              .side = "SELL",
              .quantity = 1},
    };
    state.quotes["AAPL"] = PriceUpdate{.bid = 100,
                                       .ask = 100.02,
                                       .last = 100.01,
                                       .symbol = "AAPL",
                                       .bid_size = 300,
                                       .ask_size = 200};
    return state;
}

ViewStatus sample_status() {
    ViewStatus status;
    status.back_end = "DXtrade";
    status.connection = "live";
    status.ny_time = "09:31:07";
    status.symbol = "AAPL";
    status.symbol_description = "Apple Inc.";
    status.message = "would send BUY 1 AAPL limit 100.02";
    status.key_help = "Shift+! buy 1  q quit";
    return status;
}

// The grid with each row's trailing spaces cut, after checking that every row is exactly
// `width` columns wide and that there are `height` rows.
std::vector<std::string> drawn(const AccountState& state, const ViewStatus& status,
                               std::size_t width, std::size_t height) {
    const TextGrid grid = render_view(state, status, width, height);
    EXPECT_EQ(grid.size(), height);
    std::vector<std::string> rows;
    for (const std::string& row : grid) {
        // The display width, not the byte size, must match, because the wide-character symbol
        // takes more bytes than columns.
        EXPECT_EQ(display_width(row), width) << row;
        // On an all-space row find_last_not_of gives npos, and npos + 1 wraps to 0, so a blank row
        // becomes an empty string.
        rows.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
    }
    return rows;
}

TEST(ScreenTest, MainLayout) {
    // At 80x12 the lists get what the fixed rows leave, and two spare rows follow the orders
    // before the message and help. With no pane set, the first position carries the > marker.
    EXPECT_THAT(
        drawn(sample_state(), sample_status(), 80, 12),
        ::testing::ElementsAre(
            "SAFE | PAPER | live | DXtrade D1001 Demo One                         09:31:07 NY",
            "Equity 100000.00  Available 95000.50  Open P&L -12.50",
            "AAPL  bid 100 x 300  ask 100.02 x 200  last 100.01  spread 0.02  Apple Inc.",
            "Positions            Qty         Cost   Cost Basis",
            "> AAPL                10      1000.20       100.02",
            "  トヨタ自動車      -300   -600000.00      2000.00",
            "Orders        Side       Qty  Type        Limit  Status",
            "  MSFT        BUY          5  LIMIT       400.5  WORKING",  //
            "",                                                          //
            "",                                                          //
            "would send BUY 1 AAPL limit 100.02",                        //
            "Shift+! buy 1  q quit"));
}

TEST(ScreenTest, NarrowTerminalCutsRowsAtTheirEnd) {
    ViewStatus status = sample_status();
    // Switching to the orders pane moves the > marker from the positions list to the selected
    // order.
    status.pane = Pane::Orders;
    status.selected = 0;
    status.symbol_description = "株式会社";
    // At 40 columns each row is cut at its end, even mid-word. With only 10 rows there is no spare
    // row, so the message and help follow the orders directly.
    EXPECT_THAT(
        drawn(sample_state(), status, 40, 10),
        ::testing::ElementsAre(
            "SAFE | PAPER | live | DXtrade D1001 Demo", "Equity 100000.00  Available 95000.50  Op",
            "AAPL  bid 100 x 300  ask 100.02 x 200  l", "Positions            Qty         Cost",
            "  AAPL                10      1000.20", "  トヨタ自動車      -300   -600000.00",
            "Orders        Side       Qty  Type", "> MSFT        BUY          5  LIMIT",
            "would send BUY 1 AAPL limit 100.02",  //
            "Shift+! buy 1  q quit"));
}

// The header line for the session's states, the badge and the mode.
TEST(ScreenTest, HeaderShowsModeBadgeAndConnection) {
    struct Case {
        const char* connection;
        bool armed;
        std::optional<bool> paper;
        const char* header;
    };
    const Case cases[] = {
        {"live", true, true, "ARMED | PAPER | live | DXtrade D1001 Demo One        09:31:07 NY"},
        {"live", false, false, "SAFE | LIVE | live | DXtrade D1001 Demo One          09:31:07 NY"},
        // Not known to be paper: shown as live.
        {"live", true, std::nullopt,
         "ARMED | LIVE | live | DXtrade D1001 Demo One         09:31:07 NY"},
        // No room for the clock from here on: the line keeps its start and is cut at its end.
        {"stale for 12 s", false, true, "SAFE | PAPER | stale for 12 s | DXtrade D1001 Demo One"},
        {"reconnecting (attempt 3) in 4 s", true, true,
         "ARMED | PAPER | reconnecting (attempt 3) in 4 s | DXtrade D1001"},
        {"failed: login refused: bad password", false, false,
         "SAFE | LIVE | failed: login refused: bad password | DXtrade D100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connection);
        AccountState state = sample_state();
        state.current_account->paper = c.paper;
        ViewStatus status = sample_status();
        status.connection = c.connection;
        status.armed = c.armed;
        // Only row 0 is compared. At 64 columns the clock stays right-aligned while it fits, and
        // the padding before it shrinks as the badge grows.
        EXPECT_EQ(drawn(state, status, 64, 12)[0], c.header);
    }
}

TEST(ScreenTest, QuoteLine) {
    struct Case {
        const char* name;
        std::string symbol;
        std::optional<PriceUpdate> quote;
        const char* line;
    };
    // The spread is shown only when both sides are quoted: 99.75 - 99.5 = 0.25. A missing side or
    // last price shows as -, and a size is shown only when one was given.
    const Case cases[] = {
        {"NoSymbol", "", std::nullopt, "No symbol selected (Enter or / to choose one)"},
        {"NoQuote", "AAPL", std::nullopt, "AAPL  no quote  Apple Inc."},
        {"DelayedWithoutSizes", "AAPL",
         PriceUpdate{.bid = 99.5, .ask = 99.75, .symbol = "AAPL", .delayed = true},
         "AAPL  delayed  bid 99.5  ask 99.75  last -  spread 0.25  Apple Inc."},
        {"OneSided", "AAPL", PriceUpdate{.bid = 0.1234, .symbol = "AAPL", .bid_size = 5},
         "AAPL  bid 0.1234 x 5  ask -  last -  Apple Inc."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountState state = sample_state();
        // The sample quotes are cleared, so a case without a quote leaves the symbol unquoted.
        state.quotes.clear();
        if (c.quote) state.quotes["AAPL"] = *c.quote;
        ViewStatus status = sample_status();
        status.symbol = c.symbol;
        EXPECT_EQ(drawn(state, status, 80, 12)[2], c.line);
    }
}

TEST(ScreenTest, LongListsScrollToTheSelection) {
    AccountState state = sample_state();
    state.positions.clear();
    for (int i = 0; i < 9; ++i) {
        state.positions.push_back(Position{
            .quantity = i + 1.0, .cost = 1, .costBasis = 1, .symbol = "S" + std::to_string(i)});
    }
    ViewStatus status = sample_status();
    // With the seventh of nine positions selected, the six rows show S2 to S6 plus a count line.
    // The selection sits on the last item shown, and "4 more of 9" counts S0, S1, S7 and S8.
    status.selected = 6;
    // 14 rows: 7 for the lists; the one order needs one, the positions get the other six.
    EXPECT_THAT(
        drawn(state, status, 40, 14),
        ::testing::ElementsAre(
            ::testing::_, ::testing::_, ::testing::_, "Positions            Qty         Cost",
            "  S2                   3         1.00", "  S3                   4         1.00",
            "  S4                   5         1.00", "  S5                   6         1.00",
            "> S6                   7         1.00",
            "  ... 4 more of 9",  //
            "Orders        Side       Qty  Type",
            "  MSFT        BUY          5  LIMIT",  //
            ::testing::_, ::testing::_));
}

TEST(ScreenTest, MarksForTheTheme) {
    AccountState state = sample_state();
    state.current_account->paper = false;
    ViewStatus status = sample_status();
    status.armed = true;
    status.connection = "stale for 12 s";
    status.pane = Pane::Orders;
    status.message_is_error = true;
    // Going by these spans, a MarkSpan reads as row, start column, width and mark. ARMED covers
    // columns 0 to 4, LIVE starts at 8, and the 14-column "stale for 12 s" starts at 15.
    const Screen screen = draw_view(state, status, 40, 10);
    // "ARMED | LIVE | stale for 12 s | ...": mode, badge and connection; rows 3 and 6 are the
    // list titles, 7 the selected order, 8 the message, 9 the key help.
    EXPECT_THAT(screen.marks,
                ::testing::UnorderedElementsAre(
                    MarkSpan{0, 0, 5, Mark::Armed}, MarkSpan{0, 8, 4, Mark::LiveBadge},
                    MarkSpan{0, 15, 14, Mark::ConnectionTrouble}, MarkSpan{3, 0, 40, Mark::Title},
                    MarkSpan{6, 0, 40, Mark::Title}, MarkSpan{7, 0, 40, Mark::Selected},
                    MarkSpan{8, 0, 40, Mark::Error}, MarkSpan{9, 0, 40, Mark::Help}));

    // A long connection text is cut at the edge with its line; the rows are render_view's.
    status.armed = false;
    status.live = true;
    status.connection = std::string(50, 'x');
    status.message_is_error = false;
    const Screen narrow = draw_view(state, status, 40, 10);
    // "SAFE | LIVE | " is 14 columns, so the 50-column connection text starts at 14 and its mark
    // is cut to the 26 columns left of 40. With live set, it is marked as live, not as trouble.
    EXPECT_THAT(narrow.marks, ::testing::Contains(MarkSpan{0, 14, 26, Mark::ConnectionLive}));
    EXPECT_THAT(narrow.marks, ::testing::Contains(MarkSpan{0, 0, 4, Mark::Safe}));
    EXPECT_EQ(narrow.rows, render_view(state, status, 40, 10));
}

TEST(ScreenTest, EmptyAccountAndTooSmallTerminal) {
    AccountState empty;
    ViewStatus status;
    status.back_end = "IBKR";
    status.connection = "connecting";
    // An empty account shows placeholders for metrics, quote and both lists, and its header text
    // is cut at the fortieth column like any other.
    EXPECT_THAT(
        drawn(empty, status, 40, 10),
        ::testing::ElementsAre("SAFE | LIVE | connecting | IBKR no accou", "Metrics: none yet",
                               "No symbol selected (Enter or / to choose",
                               "Positions            Qty         Cost",  //
                               "  none",                                 //
                               "Orders        Side       Qty  Type",     //
                               "  none", "", "", ""));
    // Below the 40x10 minimum a notice naming the size found and the size needed replaces the
    // view, still padded to the grid's size. At 12 columns even the notice is cut.
    EXPECT_THAT(drawn(sample_state(), sample_status(), 39, 3),
                ::testing::ElementsAre("Terminal too small", "39x3, needs 40x10", ""));
    EXPECT_THAT(drawn(sample_state(), sample_status(), 12, 11),
                ::testing::Each(::testing::AnyOf("Terminal too", "12x11, needs", "")));
}

}  // namespace
}  // namespace tessaline::tui
