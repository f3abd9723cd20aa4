/*
 * Checks the text views of an account state (status, positions, orders, accounts) and
 * plain_number. The views fill absent values in fixed ways: "?" for missing text, zero for missing
 * numbers, and whole lines dropped for a missing account or metrics. Numbers are right-aligned in
 * fixed columns and rounded from the stored binary value. Every expectation is an exact string, so
 * any change to spacing or labels shows up here.
 */
#include "cli/views.h"

#include <gtest/gtest.h>

#include "core/text/plain_number.h"

namespace tessaline {
namespace {

// Builds an account with id, code, paper flag and trade asset types; every other field keeps its
// default.
AccountInfo account(std::string id, std::optional<std::string> code, std::optional<bool> paper,
                    std::optional<std::vector<std::string>> asset_types = std::nullopt) {
    AccountInfo info;
    info.id = std::move(id);
    info.code = std::move(code);
    info.paper = paper;
    info.trade_asset_types = std::move(asset_types);
    return info;
}

// With no current account and no metrics, only the header and the two counts are printed.
TEST(StatusView, EmptySnapshot) {
    EXPECT_EQ(views::status(AccountState{}),
              "=== Account Status ===\n"
              "\n"
              "Positions: 0\n"
              "Orders:    0\n");
}

// Each metric line pads its label to 17 characters and right-aligns the value with two decimals in
// 12, so lines end in one column, e.g. "Initial Margin:  " followed by "123456789.12". A true
// paper flag prints "Paper", and the counts come from the sizes of the positions and orders
// vectors.
TEST(StatusView, AccountAndEveryMetric) {
    AccountState state;
    state.current_account = account("ACC1", "Main", true);
    state.current_account->currency = "USD";
    AccountMetrics metrics;
    metrics.equity = 25000.0;
    metrics.cashWithoutLoan = 1000.5;
    metrics.availableFunds = -12.345;
    metrics.openPl = 0.0;
    metrics.initialMargin = 123456789.125;
    state.metrics = metrics;
    state.positions.resize(2);
    state.orders.resize(3);
    EXPECT_EQ(views::status(state),
              "=== Account Status ===\n"
              "Account:  ACC1 (Main)\n"
              "Type:     Paper\n"
              "Currency: USD\n"
              "\n"
              "--- Metrics ---\n"
              "Equity:              25000.00\n"
              "Cash Balance:         1000.50\n"
              "Available Funds:       -12.35\n"
              "Open P&L:                0.00\n"
              "Initial Margin:  123456789.12\n"
              "\n"
              "Positions: 2\n"
              "Orders:    3\n");
}

// A missing code prints "(?)", a missing paper flag reads as "Live", a missing currency drops its
// line, and only the metrics that are set get a line.
TEST(StatusView, AbsentFieldsFallBackOrAreLeftOut) {
    AccountState state;
    state.current_account = account("ACC2", std::nullopt, std::nullopt);
    AccountMetrics metrics;
    metrics.equity = 1234.5;
    state.metrics = metrics;
    EXPECT_EQ(views::status(state),
              "=== Account Status ===\n"
              "Account:  ACC2 (?)\n"
              "Type:     Live\n"
              "\n"
              "--- Metrics ---\n"
              "Equity:               1234.50\n"
              "\n"
              "Positions: 0\n"
              "Orders:    0\n");
}

TEST(StatusView, RoundsTheStoredValue) {
    // 1.005 is stored just below 1.005 and 0.125 exactly (halfway cases round to even).
    const std::pair<double, const char*> cases[] = {
        {1.005, "        1.00"},  {0.125, "        0.12"},       {2.675, "        2.67"},
        {-0.001, "       -0.00"}, {1e15, "1000000000000000.00"},
    };
    for (const auto& [equity, text] : cases) {
        AccountState state;
        state.metrics = AccountMetrics{};
        state.metrics->equity = equity;
        EXPECT_NE(views::status(state).find(std::string("Equity:          ") + text + "\n"),
                  std::string::npos)
            << equity;
    }
}

TEST(PositionsView, Empty) { EXPECT_EQ(views::positions(AccountState{}), "No open positions.\n"); }

// The symbol comes from symbol, else from the position key's second part, else "?". Quantity shows
// one decimal (-2.25 rounds to -2.2) and cost and cost basis two, with zeros for absent numbers. A
// symbol longer than its column is not cut but pushes the rest of its row to the right.
TEST(PositionsView, RowsWithSymbolFallbacksAndAbsentNumbers) {
    AccountState state;
    Position full;
    full.symbol = "AAPL";
    full.quantity = 100.0;
    full.cost = 15000.456;
    full.costBasis = 150.0;
    Position by_code;
    by_code.positionKey = PositionKey{"1234", "POS-7"};
    by_code.quantity = -2.25;
    Position nothing;
    nothing.positionKey = PositionKey{};
    Position long_symbol;
    long_symbol.symbol = "VERYLONGSYMBOL";
    long_symbol.quantity = 1.0;
    state.positions = {full, by_code, nothing, long_symbol};
    EXPECT_EQ(views::positions(state),
              "Symbol          Qty         Cost   Cost Basis\n"
              "----------------------------------------------\n"
              "AAPL          100.0     15000.46       150.00\n"
              "POS-7          -2.2         0.00         0.00\n"
              "?               0.0         0.00         0.00\n"
              "VERYLONGSYMBOL      1.0         0.00         0.00\n");
}

TEST(OrdersView, Empty) { EXPECT_EQ(views::orders(AccountState{}), "No pending orders.\n"); }

// Quantity and price come from the first leg only; the order's own quantity and limit price are
// ignored. Without legs, with an empty leg list or with a leg lacking values, both print as zero,
// and absent text fields print as "?".
TEST(OrdersView, FirstLegGivesQuantityAndPrice) {
    AccountState state;
    Order limit;
    limit.instrument = "MSFT";
    limit.side = "BUY";
    limit.type = "LIMIT";
    limit.status = "WORKING";
    limit.quantity = 999.0;    // not shown
    limit.limitPrice = 999.0;  // not shown
    OrderLeg first;
    first.quantity = 10.0;
    first.price = 412.345;
    OrderLeg second;
    second.quantity = 5.0;
    second.price = 1.0;
    limit.legs = std::vector<OrderLeg>{first, second};
    Order no_legs;
    Order empty_legs;
    empty_legs.instrument = "LONGINSTRUMENT";
    empty_legs.legs = std::vector<OrderLeg>{};
    Order leg_without_values;
    leg_without_values.legs = std::vector<OrderLeg>{OrderLeg{}};
    state.orders = {limit, no_legs, empty_legs, leg_without_values};
    EXPECT_EQ(views::orders(state),
              "Symbol       Side     Type      Qty      Price     Status\n"
              "---------------------------------------------------------\n"
              "MSFT          BUY    LIMIT     10.0     412.35    WORKING\n"
              "?               ?        ?      0.0       0.00          ?\n"
              "LONGINSTRUMENT      ?        ?      0.0       0.00          ?\n"
              "?               ?        ?      0.0       0.00          ?\n");
}

// Each account prints as "  id (code) - Paper|Live " followed by its asset types joined by ", ",
// so an account without types ends in a trailing space. Only the entry matching current_account
// gets the extra " *".
TEST(AccountsView, MarksTheCurrentAccount) {
    AccountState state;
    state.accounts = {
        account("ACC1", "Main", true, std::vector<std::string>{"STOCK", "OPTION"}),
        account("ACC2", std::nullopt, false),
        account("ACC3", "Empty", std::nullopt, std::vector<std::string>{}),
    };
    state.current_account = state.accounts[1];
    EXPECT_EQ(views::accounts(state),
              "=== Accounts ===\n"
              "  ACC1 (Main) - Paper STOCK, OPTION\n"
              "  ACC2 (?) - Live  *\n"
              "  ACC3 (Empty) - Live \n");
}

// An empty id leaves nothing before " (?)", and with no current account no entry is starred.
TEST(AccountsView, NoStarWithoutCurrentAccount) {
    AccountState state;
    state.accounts = {account("ACC1", "Main", true, std::vector<std::string>{"STOCK"}),
                      account("", std::nullopt, false)};
    EXPECT_EQ(views::accounts(state),
              "=== Accounts ===\n"
              "  ACC1 (Main) - Paper STOCK\n"
              "   (?) - Live \n");
}

TEST(AccountsView, EmptyListPrintsTheHeaderOnly) {
    EXPECT_EQ(views::accounts(AccountState{}), "=== Accounts ===\n");
}

TEST(PlainNumber, ShortestFormWithoutExponent) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1"},
        {0.01, "0.01"},
        {100.0, "100"},
        {-2.5, "-2.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e20, "100000000000000000000"},
        {1e-7, "0.0000001"},
        {123456789012.25, "123456789012.25"},
        {0.0, "0"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(plain_number(value), text) << text;
}

}  // namespace
}  // namespace tessaline
