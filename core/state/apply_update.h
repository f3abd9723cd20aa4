// AccountState::apply with its "[state]" lines routed to a chosen sink, so that the lines can
// be checked without the process-wide debug switch.
#pragma once

#include <functional>
#include <string_view>

#include "core/state/account_state.h"

namespace tessaline {

// Receives each "[state]" line, line break included.
using StateLineSink = std::function<void(std::string_view line)>;

// Applies one update; with a null sink no line is formatted at all.
void apply_update(AccountState& state, StreamUpdate update, const StateLineSink* sink);

}  // namespace tessaline
