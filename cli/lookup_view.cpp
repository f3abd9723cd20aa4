// The lookup view's borrow line.
#include "cli/lookup_view.h"

#include <fmt/format.h>

#include <string_view>

namespace tessaline {

std::string borrow_line(const Instrument& instrument) {
    constexpr std::string_view none = "Borrow:      --";
    if (!instrument.additionalFields) return std::string(none);
    const auto& fields = *instrument.additionalFields;
    // Keys are tried in this order, and the first one present decides, even when its value is not
    // recognized. {"easyToBorrow":"Y"} gives ETB, while {"EASY_TO_BORROW":"maybe"} gives "Borrow:
    // maybe (raw)".
    for (const char* key : {"EASY_TO_BORROW", "easyToBorrow", "easy_to_borrow"}) {
        const auto it = fields.find(key);
        if (it == fields.end()) continue;
        const std::string& value = it->second;
        if (value == "true" || value == "1" || value == "Y") {
            return "Borrow:      ETB (Easy to Borrow)";
        }
        if (value == "false" || value == "0" || value == "N") {
            return "Borrow:      HTB (Hard to Borrow)";
        }
        return fmt::format("Borrow:      {} (raw)", value);
    }
    // None of the keys is present, so the line shows "--" as it does when there are no extra
    // fields.
    return std::string(none);
}

}  // namespace tessaline
