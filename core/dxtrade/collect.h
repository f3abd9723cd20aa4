// Collecting the first account snapshot from a freshly opened push channel, and draining the
// channel after an account switch.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/dxtrade/push_channel.h"
#include "core/state/account_state.h"

namespace tessaline {

inline constexpr std::chrono::seconds k_collect_read_timeout{15};

struct CollectPhases {
    // Until the accounts arrive.
    std::chrono::steady_clock::duration first = std::chrono::seconds(12);
    // After they arrived.
    std::chrono::steady_clock::duration second = std::chrono::seconds(3);
};

struct Snapshot {
    AccountState state;
    // Empty when the server sent none.
    std::string tracking_id;
    // When the first phase ran out without the accounts while a message was still arriving:
    // the bytes of it received (the server stopped in the middle of a message). 0 otherwise.
    std::size_t stalled_bytes = 0;
};

struct AppliedFrame {
    std::optional<std::string> tracking_id;
    // Whether one of the frame's messages was an ACCOUNTS message.
    bool had_accounts = false;
};

// Splits a text frame and applies every decoded message to `state`, in order.
AppliedFrame apply_frame(AccountState& state, std::string_view frame);

// Sets the read timeout to 15 s and reads until the accounts have arrived (at most
// `phases.first`) and `phases.second` more; a close frame or a read error ends it early. No
// read waits past a phase's deadline. The state is marked "Connected" in every case.
Snapshot collect_snapshot(PushChannel& channel, const CollectPhases& phases = {});

// Reads and applies messages for `duration` (tracking ids ignored), each read waiting at
// most the channel's read timeout and never past the end; a close frame or error ends it.
void drain(PushChannel& channel, AccountState& state, std::chrono::steady_clock::duration duration);

}  // namespace tessaline
