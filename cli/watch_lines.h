// What `watch` shows of an account state: one line per item (a quote, an order, a position, the
// metrics), keyed so that a later state shows which lines changed and which items went away.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "core/state/account_state.h"

namespace tessaline {

struct WatchItem {
    std::string key;
    std::string line;
    // What to print when the item is no longer there; empty: its going is not shown (a quote
    // a reconnect's snapshot lacks, the metrics of an account no longer current).
    std::string gone_line;
};

struct WatchView {
    command::WatchWhat what = command::WatchWhat::Orders;
    std::vector<std::string> symbols;  // upper-cased
    ResultFormat format = ResultFormat::Text;
    // A symbol's price decimals, when known.
    std::function<std::optional<int>(const std::string& symbol)> decimals;
};

// The items of `state` that the view shows, in the state's order.
std::vector<WatchItem> watch_items(const AccountState& state, const WatchView& view);

// The lines already printed, by key.
class ChangedLines {
  public:
    // The lines of the items that are new or whose line changed, in order, then the gone lines
    // of the items shown before and missing now.
    std::vector<std::string> take(std::vector<WatchItem> items);

  private:
    std::map<std::string, WatchItem> shown_;
};

}  // namespace tessaline
