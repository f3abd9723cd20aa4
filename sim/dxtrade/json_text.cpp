/*
 * Writes JSON text for the simulator's records: json_quote makes string literals, and JsonObject
 * and json_pairs place quoted names and values into objects and arrays.
 */
#include "sim/dxtrade/json_text.h"

#include <fmt/format.h>

#include "core/text/utf8.h"

namespace tessaline::sim {

std::string json_quote(std::string_view text) {
    std::string out;
    // Room for the quotes only; each escape lengthens the result.
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                ++i;
                continue;
            case '\\':
                out += "\\\\";
                ++i;
                continue;
            case '\n':
                out += "\\n";
                ++i;
                continue;
            case '\r':
                out += "\\r";
                ++i;
                continue;
            case '\t':
                out += "\\t";
                ++i;
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{:04x}", c);
            ++i;
            continue;
        }
        const std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) {
            out += fmt::format("\\u{:04x}", c);
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    out.push_back('"');
    return out;
}

JsonObject& JsonObject::raw(std::string_view name, std::string_view json_value) {
    // A comma goes before every member but the first; json_value is appended as given, so it must
    // already be JSON.
    if (!first_) text_.push_back(',');
    first_ = false;
    text_ += json_quote(name);
    text_.push_back(':');
    text_.append(json_value);
    return *this;
}

JsonObject& JsonObject::str(std::string_view name, std::string_view text) {
    return raw(name, json_quote(text));
}

JsonObject& JsonObject::num(std::string_view name, long long value) {
    return raw(name, std::to_string(value));
}

JsonObject& JsonObject::boolean(std::string_view name, bool value) {
    return raw(name, value ? "true" : "false");
}

// Keeps the given order and any duplicate names; an empty list gives "[]".
std::string json_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out = "[";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i > 0) out.push_back(',');
        out.push_back('[');
        out += json_quote(pairs[i].first);
        out.push_back(',');
        out += json_quote(pairs[i].second);
        out.push_back(']');
    }
    out.push_back(']');
    return out;
}

}  // namespace tessaline::sim
