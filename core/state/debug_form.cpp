/*
 * Writes the debug form of texts, doubles and bools: texts are quoted with backslash escapes, and
 * the templated optional, list and map forms reach these overloads for their elements.
 */
#include "core/state/debug_form.h"

#include <cmath>

#include "core/model/json_writer.h"

namespace tessaline {

void append_debug(std::string& out, std::string_view text) {
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

void append_debug(std::string& out, const std::string& text) {
    append_debug(out, std::string_view(text));
}

void append_debug(std::string& out, double value) {
    // Non-finite values get their own words before the shortest round-trip form is used.
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
    } else {
        append_shortest_double(out, value);
    }
}

void append_debug(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace tessaline
