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

// Hands the event of every message of `frame` that decodes to `use`, in frame order (texts
// that are not messages are skipped). `use` takes a PushEvent&& (and, if it accepts one, the
// message's type text as a second argument) and returns void, or bool where false stops before
// the next message. Returns the frame's tracking id, if it has one.
template <typename Use>
std::optional<std::string> decode_frame(std::string_view frame, Use&& use) {
    SplitFrame split = split_frame(frame);
    constexpr bool with_type = std::is_invocable_v<Use&, PushEvent&&, std::string_view>;
    std::string type;
    for (const std::string_view message : split.messages) {
        std::optional<PushEvent> event;
        if constexpr (with_type) {
            event = decode_message(message, type);
        } else {
            event = decode_message(message);
        }
        if (!event) continue;
        const auto call = [&] {
            if constexpr (with_type) {
                return use(std::move(*event), std::string_view(type));
            } else {
                return use(std::move(*event));
            }
        };
        if constexpr (std::is_same_v<decltype(call()), bool>) {
            if (!call()) break;
        } else {
            call();
        }
    }
    return std::move(split.tracking_id);
}

}  // namespace tessaline
