// Counting the TWS messages a connection received, by message type, and those that could not
// be read: a POSITION_DATA that does not decode is dropped (it answers no single request), so
// the positions shown may be incomplete and the user must be told.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/message_tally.h"

namespace tessaline::tws {

// "POSITION_DATA" for 61 and so on; "MESSAGE <id>" for an id the client does not know.
std::string message_name(std::string_view id_field);
// The account data a message type carries; absent for market data and the like.
std::optional<AccountDataKind> message_kind(std::string_view id_field);
// A decode error without the field values it quotes ("field 5 (position): not a number").
std::string without_values(std::string_view error);

// Shared by the socket reader (which counts) and whoever reads the totals.
class MessageCounter {
  public:
    // One received message; `error` is its decode error when it did not decode.
    void count(const std::vector<std::string_view>& fields, const std::string* error);
    MessageTallies totals() const;

  private:
    mutable std::mutex mutex_;
    MessageTallies tallies_;
};

}  // namespace tessaline::tws
