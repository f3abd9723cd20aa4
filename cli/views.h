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

}  // namespace tessaline::views
