// The debug form of values in the "[state]" diagnostic lines: texts in double quotes with
// escapes, optionals as None / Some(...), lists as ["a", "b"], maps as {"k": "v"} (in key
// order). Numbers use the same shortest round-trip form as the JSON writer (1234.0, 0.1,
// 1e300), with NaN, inf and -inf for the non-finite ones.
#pragma once

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline {

void append_debug(std::string& out, std::string_view text);
void append_debug(std::string& out, const std::string& text);
inline void append_debug(std::string& out, const char* text) {
    append_debug(out, std::string_view(text));
}
void append_debug(std::string& out, double value);
void append_debug(std::string& out, bool value);
template <typename T>
void append_debug(std::string& out, const std::optional<T>& value);
template <typename T>
void append_debug(std::string& out, const std::vector<T>& list);
template <typename K, typename V>
void append_debug(std::string& out, const std::map<K, V>& map);

template <typename T>
void append_debug(std::string& out, const std::optional<T>& value) {
    if (!value) {
        out += "None";
        return;
    }
    out += "Some(";
    append_debug(out, *value);
    out += ')';
}

template <typename T>
void append_debug(std::string& out, const std::vector<T>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ", ";
        append_debug(out, list[i]);
    }
    out += ']';
}

template <typename K, typename V>
void append_debug(std::string& out, const std::map<K, V>& map) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : map) {
        if (!first) out += ", ";
        first = false;
        append_debug(out, key);
        out += ": ";
        append_debug(out, value);
    }
    out += '}';
}

template <typename T>
std::string debug_string(const T& value) {
    std::string out;
    append_debug(out, value);
    return out;
}

// A reference to a value that formats as its debug form. Taking one costs nothing; the text
// is built only when the line is formatted.
template <typename T>
struct DebugForm {
    const T& value;
};

template <typename T>
DebugForm<T> debug_form(const T& value) {
    return DebugForm<T>{value};
}

}  // namespace tessaline

template <typename T>
struct fmt::formatter<tessaline::DebugForm<T>> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const tessaline::DebugForm<T>& form, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(tessaline::debug_string(form.value), ctx);
    }
};
