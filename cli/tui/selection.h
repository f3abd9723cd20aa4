// Moving the selection through the positions and then the orders, as the arrow keys and j/k do,
// and keeping it on a row that exists when the lists change.
#pragma once

#include "cli/tui/screen.h"
#include "core/state/account_state.h"

namespace tessaline::tui {

// Moves the selection `rows` down (negative: up). The two panes read as one list, positions
// first; the selection stops at either end.
void move_selection(ViewStatus& status, const AccountState& state, int rows);

// After the lists changed: the selection stays in its pane on the nearest row that exists, or
// moves to the other pane when its own is empty.
void clamp_selection(ViewStatus& status, const AccountState& state);

// The selected position or order, null when the selection is in the other pane or on no row.
const Position* selected_position(const ViewStatus& status, const AccountState& state);
const Order* selected_order(const ViewStatus& status, const AccountState& state);

}  // namespace tessaline::tui
