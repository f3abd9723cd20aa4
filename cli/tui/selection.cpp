/*
 * Keeps the view's selection on a row that exists, in the positions pane or the orders pane. For
 * moves, the two panes read as one flat list: positions first, then the non-final orders from
 * listed_orders. move_selection clamps before stepping, so an index left over from a shrunk list
 * is corrected first. selected_position and selected_order turn the index back into a record, or
 * null when nothing is selected.
 */
#include "cli/tui/selection.h"

#include <algorithm>

namespace tessaline::tui {
namespace {

// The selection as one index over positions then orders.
std::size_t flat_index(const ViewStatus& status, std::size_t positions) {
    return status.pane == Pane::Positions ? status.selected : positions + status.selected;
}

void set_flat(ViewStatus& status, std::size_t index, std::size_t positions) {
    if (index < positions) {
        status.pane = Pane::Positions;
        status.selected = index;
    } else {
        status.pane = Pane::Orders;
        status.selected = index - positions;
    }
}

}  // namespace

void move_selection(ViewStatus& status, const AccountState& state, int rows) {
    if (!status.has_selection) {
        // The first move after the selected row went away selects a row again where it was.
        status.has_selection = true;
        clamp_selection(status, state);
        return;
    }
    clamp_selection(status, state);
    const std::size_t positions = state.positions.size();
    const std::size_t total = positions + listed_orders(state).size();
    if (total == 0) return;
    // Signed arithmetic lets a move up past the first row go below zero and clamp to 0 instead of
    // wrapping: flat index 1 with rows -3 gives -2, then 0.
    const auto index = static_cast<long long>(flat_index(status, positions)) + rows;
    set_flat(status,
             static_cast<std::size_t>(std::clamp(index, 0LL, static_cast<long long>(total) - 1)),
             positions);
}

void clamp_selection(ViewStatus& status, const AccountState& state) {
    const std::size_t positions = state.positions.size();
    const std::size_t orders = listed_orders(state).size();
    if (status.pane == Pane::Positions && positions == 0 && orders > 0) {
        status.pane = Pane::Orders;
        status.selected = 0;
    } else if (status.pane == Pane::Orders && orders == 0 && positions > 0) {
        status.pane = Pane::Positions;
        // The last position is the row next to where the orders began in the flat list.
        status.selected = positions - 1;
    }
    const std::size_t rows = status.pane == Pane::Positions ? positions : orders;
    // With both panes empty the index becomes 0, and selected_position and selected_order then
    // return null through their size checks.
    status.selected = rows == 0 ? 0 : std::min(status.selected, rows - 1);
}

const Position* selected_position(const ViewStatus& status, const AccountState& state) {
    if (!status.has_selection) return nullptr;
    if (status.pane != Pane::Positions || status.selected >= state.positions.size()) return nullptr;
    return &state.positions[status.selected];
}

const Order* selected_order(const ViewStatus& status, const AccountState& state) {
    if (!status.has_selection) return nullptr;
    if (status.pane != Pane::Orders) return nullptr;
    // Rebuilt on each call, so the index matches the rows the orders pane draws.
    const std::vector<const Order*> orders = listed_orders(state);
    return status.selected < orders.size() ? orders[status.selected] : nullptr;
}

}  // namespace tessaline::tui
