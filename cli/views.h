// The snapshot views: the text of the status, positions, orders and accounts commands, each line
// ending with a line break.
#pragma once

#include <string>

#include "core/state/account_state.h"

namespace tessaline::views {

std::string status(const AccountState& state);
std::string positions(const AccountState& state);
std::string orders(const AccountState& state);
std::string accounts(const AccountState& state);

// One row of the orders table and of the positions table, without the line break. The orders
// table shows the first leg's quantity and price; the second form shows the ones given.
std::string order_row(const Order& order);
std::string order_row(const Order& order, double quantity, double price);
std::string position_row(const Position& position);
// The metrics the status view shows, with its labels, on one line: "Equity: 100.00  Cash
// Balance: 25.00"; empty when none is known.
std::string metrics_line(const AccountMetrics& metrics);

}  // namespace tessaline::views
