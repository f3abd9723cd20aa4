// Splitting one received text frame and decoding its messages: the loop every reader of the
// push stream shares.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/dxtrade/frame_split.h"
#include "core/dxtrade/push_decode.h"

namespace tessaline {

// Hands the event of every message of `frame` that decodes to `use`, in frame order (messages
// that do not decode are skipped). `use` takes a PushEvent&& and returns void, or bool where
// false stops before the next message. Returns the frame's tracking id, if it has one.
template <typename Use>
std::optional<std::string> decode_frame(std::string_view frame, Use&& use) {
    SplitFrame split = split_frame(frame);
    for (const std::string_view message : split.messages) {
        auto event = decode_message(message);
        if (!event) continue;
        if constexpr (std::is_same_v<std::invoke_result_t<Use&, PushEvent&&>, bool>) {
            if (!use(std::move(*event))) break;
        } else {
            use(std::move(*event));
        }
    }
    return std::move(split.tracking_id);
}

}  // namespace tessaline
