// Turning push message texts into PushEvent values (push_decode.cpp, push_dispatch.cpp) and
// those into StreamUpdate values (push_updates.cpp). The result depends on the input alone,
// except that a short-locate request without a creation time is stamped with the current time;
// the one side effect is the standard-error line written for each order rejection found in a
// MESSAGE.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dxtrade/push_event.h"
#include "core/model/stream_update.h"
#include "core/state/account_state.h"

namespace tessaline {

// Absent when the text is not a JSON object whose "type" is a string; otherwise the event of
// that type (push::Unhandled for an unknown type or a body that does not decode).
std::optional<PushEvent> decode_message(std::string_view text);
// The same, also giving the message's type text when it is an envelope.
std::optional<PushEvent> decode_message(std::string_view text, std::string& type);

// The updates an event stands for, in the order they must be applied or sent; may be empty.
std::vector<StreamUpdate> to_updates(PushEvent event);

// to_updates, then AccountState::apply for each update in order.
void apply_push_event(AccountState& state, PushEvent event);

}  // namespace tessaline
