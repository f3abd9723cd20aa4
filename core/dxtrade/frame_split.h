// Cutting one Atmosphere text frame into its tracking id and its messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline {

struct SplitFrame {
    // The first piece that looks like an Atmosphere tracking id (36 hex digits and dashes).
    std::optional<std::string> tracking_id;
    // Every other non-empty, non-numeric piece, in frame order: views into the frame, valid
    // while it lives (a long message is not copied on its way to the parser).
    std::vector<std::string_view> messages;
};

// The server sends "{length}|{message}" runs, the length counted in UTF-16 code units. Each
// run whose length fits the text is one message, "|" inside it included, except that a message
// that is not JSON (does not start with "{" or "[") is cut at its bars; from the first length
// that does not fit, the rest of the frame is cut at every "|". Pure; never fails.
SplitFrame split_frame(std::string_view frame);

}  // namespace tessaline
