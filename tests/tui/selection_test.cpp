#include "cli/tui/selection.h"

#include <gtest/gtest.h>

namespace tessaline::tui {
namespace {

std::string name(char letter, int i) {
    std::string out(1, letter);
    out += std::to_string(i);
    return out;
}

// `positions` positions P0.. and `orders` working orders O0.. (plus one final order, never listed).
AccountState lists(int positions, int orders) {
    AccountState state;
    for (int i = 0; i < positions; ++i) {
        state.positions.push_back(Position{.symbol = name('P', i)});
    }
    state.orders.push_back(Order{.orderId = "F", .finalStatus = true});
    for (int i = 0; i < orders; ++i) state.orders.push_back(Order{.orderId = name('O', i)});
    return state;
}

// The selection as text: "P1", "O0", or "-" when it is on no row.
std::string selected(const ViewStatus& status, const AccountState& state) {
    if (const Position* position = selected_position(status, state)) return *position->symbol;
    if (const Order* order = selected_order(status, state)) return *order->orderId;
    return "-";
}

TEST(SelectionTest, MovesThroughPositionsThenOrders) {
    struct Case {
        int positions;
        int orders;
        Pane pane;
        std::size_t row;
        int move;
        const char* expected;
    };
    const Case cases[] = {
        {3, 2, Pane::Positions, 0, 1, "P1"},
        {3, 2, Pane::Positions, 2, 1, "O0"},   // from the last position into the orders
        {3, 2, Pane::Orders, 0, -1, "P2"},     // and back
        {3, 2, Pane::Orders, 1, 1, "O1"},      // stops at the end
        {3, 2, Pane::Positions, 0, -1, "P0"},  // and at the start
        {3, 2, Pane::Positions, 1, 10, "O1"},
        {3, 2, Pane::Orders, 1, -10, "P0"},
        {0, 2, Pane::Positions, 0, 1, "O1"},  // no positions: the orders only
        {2, 0, Pane::Orders, 0, 0, "P1"},     // no orders: back to the last position
        {0, 0, Pane::Positions, 0, 1, "-"},
        {3, 2, Pane::Positions, 7, 0, "P2"},  // the list shrank under the selection
        {3, 2, Pane::Orders, 5, -1, "O0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.positions << " positions, " << c.orders
                                        << " orders, row " << c.row << ", move " << c.move);
        const AccountState state = lists(c.positions, c.orders);
        ViewStatus status;
        status.pane = c.pane;
        status.selected = c.row;
        move_selection(status, state, c.move);
        EXPECT_EQ(selected(status, state), c.expected);
    }
}

}  // namespace
}  // namespace tessaline::tui
