// How many push messages of each type a connection saw, and how many of them could not be
// read: what tells a user that an account view may be incomplete.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "core/model/stream_update.h"

namespace tessaline {

struct MessageTally {
    // Counted while a connect collects its snapshot; the live stream reports only failures.
    std::size_t arrived = 0;
    std::size_t decoded = 0;
    std::size_t failed = 0;
    // Which account data the type carries; absent for market data and the like.
    std::optional<AccountDataKind> kind;
    // The first failure's description (member and expectation, no value).
    std::string first_error;
    bool operator==(const MessageTally&) const = default;
};

// By message type as the server spelled it.
using MessageTallies = std::map<std::string, MessageTally, std::less<>>;

}  // namespace tessaline
