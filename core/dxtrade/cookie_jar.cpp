/*
 * Parses Set-Cookie header values into a name-to-value map and writes that map back out as one
 * Cookie header. CookieJar wraps the same two operations so each runs under its mutex. The free
 * helpers pull only the names out of a Cookie header and print them as a quoted list. Because the
 * map is a std::map, the header lists cookies in name order, not in the order they arrived.
 */
#include "core/dxtrade/cookie_jar.h"

#include <fmt/format.h>

namespace tessaline {
namespace {

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

// A later value for a name already stored replaces it, so among duplicates the last one wins. A
// piece such as "=x" is stored under an empty name.
std::size_t CookieMap::capture(const std::vector<std::string>& set_cookie_values) {
    for (const std::string_view header : set_cookie_values) {
        const std::string_view pair = header.substr(0, header.find(';'));
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        entries.insert_or_assign(std::string(trim(pair.substr(0, equals))),
                                 std::string(trim(pair.substr(equals + 1))));
    }
    // Skipped values are counted too, so this is the number of inputs, not the number stored.
    return set_cookie_values.size();
}

std::string CookieMap::header_value() const {
    std::string value;
    for (const auto& [name, cookie] : entries) {
        if (!value.empty()) value += "; ";
        value += name;
        value += '=';
        value += cookie;
    }
    return value;
}

std::size_t CookieJar::capture(const std::vector<std::string>& set_cookie_values) {
    std::lock_guard lock(mutex_);
    return cookies_.capture(set_cookie_values);
}

std::string CookieJar::header_value() const {
    std::lock_guard lock(mutex_);
    return cookies_.header_value();
}

// Example: "a=1; b=2" gives ["a", "b"]. A piece without "=" is kept whole as a name.
std::vector<std::string> cookie_names(std::string_view header_value) {
    std::vector<std::string> names;
    if (header_value.empty()) return names;
    while (true) {
        const auto separator = header_value.find("; ");
        const std::string_view piece = header_value.substr(0, separator);
        names.emplace_back(piece.substr(0, piece.find('=')));
        if (separator == std::string_view::npos) break;
        // Drops the two-character "; " along with the piece before it.
        header_value.remove_prefix(separator + 2);
    }
    return names;
}

std::string format_cookie_names(const std::vector<std::string>& names) {
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += '"';
        text += names[i];
        text += '"';
    }
    text += ']';
    return text;
}

}  // namespace tessaline
