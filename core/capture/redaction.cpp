/*
 * Learns secret values and replaces them in text. learn() records each value with its kind and the
 * order in which it first arrived. The first stand_in() or redact() call seals the Redactor:
 * values are numbered per kind in learning order, and search patterns are built from each value
 * that is long enough, in its raw, JSON-escaped and percent-encoded forms. redact() then scans the
 * text from left to right, trying at each byte the patterns that begin with that byte, longest
 * first.
 */
#include "core/capture/redaction.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/model/json_writer.h"

namespace tessaline::capture {
namespace {

// Indexed by SecretKind's numeric value to build replacements such as "EMAIL-2".
constexpr std::array<std::string_view, 9> k_kind_names = {
    "PASSWORD", "USER", "EMAIL", "ACCOUNT", "ACCOUNT-CODE", "CSRF", "TRACKING", "SESSION", "COOKIE",
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool digits_only(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

bool unreserved(unsigned char c, std::string_view also_kept) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(static_cast<char>(c)) ||
           c == '-' || c == '.' || c == '_' || c == '~' ||
           also_kept.find(static_cast<char>(c)) != std::string_view::npos;
}

// Bytes outside the unreserved set and `also_kept` become %XX in the chosen case: "a b@" gives
// "a%20b%40", or "a+b%40" with plus_for_blank.
std::string percent_encoded(std::string_view text, bool lower, bool plus_for_blank,
                            std::string_view also_kept = {}) {
    const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c, also_kept)) {
            out.push_back(ch);
        } else if (plus_for_blank && c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

std::string json_escaped(std::string_view text) {
    std::string quoted;
    append_json_string(quoted, text);
    // append_json_string writes the quotes as well; they are cut off, leaving only the escaped
    // body.
    return quoted.substr(1, quoted.size() - 2);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a `to` that contains `from` (as "\\/"
    // contains "/") is not replaced again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// JSON-escaped with every non-ASCII character as \uXXXX (UTF-16), as some servers write it.
std::string json_ascii_escaped(std::string_view text) {
    std::string escaped = json_escaped(text);
    std::string out;
    for (std::size_t i = 0; i < escaped.size();) {
        const auto lead = static_cast<unsigned char>(escaped[i]);
        if (lead < 0x80) {
            out.push_back(escaped[i++]);
            continue;
        }
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (length == 1 || i + length > escaped.size()) return escaped;  // not UTF-8: as it is
        std::uint32_t code = lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<unsigned char>(escaped[i + k]) & 0x3F);
        if (code >= 0x10000) {
            code -= 0x10000;
            out +=
                fmt::format("\\u{:04x}\\u{:04x}", 0xD800 + (code >> 10), 0xDC00 + (code & 0x3FF));
        } else {
            out += fmt::format("\\u{:04x}", code);
        }
        i += length;
    }
    return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A digits-only value found at [begin, end) of `text`: whether it stands as a number of its own.
bool number_of_its_own(std::string_view text, std::size_t begin, std::size_t end) {
    // A match that touches a digit or '.' is part of a longer number: account 12345 is not
    // replaced inside 123456 or 12345.6.
    const auto part_of_number = [](char c) { return is_digit(c) || c == '.'; };
    if (begin > 0 && part_of_number(text[begin - 1])) return false;
    if (end < text.size() && part_of_number(text[end])) return false;
    return true;
}

// Whether the number at [begin, end) is a bare JSON value: after ':', '[' or ',' and before
// ',', '}', ']' or the end (blanks between).
bool bare_json_value(std::string_view text, std::size_t begin, std::size_t end) {
    // In {"id": 12345} the number follows ':' and precedes '}', so it is a bare value; inside
    // quotes it is not.
    std::size_t before = begin;
    while (before > 0 && is_blank(text[before - 1])) --before;
    if (before == 0) return false;
    const char opener = text[before - 1];
    if (opener != ':' && opener != '[' && opener != ',') return false;
    std::size_t after = end;
    while (after < text.size() && is_blank(text[after])) ++after;
    return after == text.size() || text[after] == ',' || text[after] == '}' || text[after] == ']';
}

bool replaced_inside_text(std::string_view value) {
    // Values shorter than k_min_replaced and the JSON words true, false and null get no pattern.
    // redact() leaves them as they are, and only stand_in() replaces them.
    return value.size() >= Redactor::k_min_replaced && value != "true" && value != "false" &&
           value != "null";
}

}  // namespace

std::vector<std::string> encoded_forms(std::string_view value) {
    // The raw value comes first, and each form is added only once: "abc" yields just "abc", since
    // every encoding leaves it unchanged.
    std::vector<std::string> forms{std::string(value)};
    const auto add = [&](std::string form) {
        if (std::find(forms.begin(), forms.end(), form) == forms.end())
            forms.push_back(std::move(form));
    };
    const std::string escaped = json_escaped(value);
    add(escaped);
    add(replace_all(escaped, "/", "\\/"));
    add(json_ascii_escaped(value));
    add(percent_encoded(value, false, false));
    add(percent_encoded(value, true, false));
    add(percent_encoded(value, false, true));
    // JavaScript's encodeURIComponent keeps these too.
    add(percent_encoded(value, false, false, "!'()*"));
    return forms;
}

void Redactor::learn(SecretKind kind, std::string_view value) {
    // Empty values and anything learned after sealing are ignored. A value learned again keeps its
    // first order number but takes whichever kind is lower in SecretKind's order.
    if (value.empty() || sealed_) return;
    auto found = values_.find(value);
    if (found == values_.end()) {
        values_.emplace(std::string(value), Entry{kind, learned_++});
    } else if (kind < found->second.kind) {
        found->second.kind = kind;
    }
}

void Redactor::seal() const {
    if (sealed_) return;
    sealed_ = true;
    // Entries are sorted by learning order so that the numbers follow it: the first email learned
    // is EMAIL-1 and the second is EMAIL-2, whatever their order in values_.
    std::vector<std::pair<std::size_t, const std::pair<const std::string, Entry>*>> in_order;
    for (const auto& item : values_) in_order.emplace_back(item.second.order, &item);
    std::sort(in_order.begin(), in_order.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::array<std::size_t, k_kind_names.size()> numbers{};
    for (const auto& [order, item] : in_order) {
        const auto kind = static_cast<std::size_t>(item->second.kind);
        const std::size_t number = ++numbers[kind];
        // Tracking values get a fixed layout that ends in the number padded to twelve digits, so
        // number 3 ends in "000000000003". Every other kind gets NAME-number.
        stand_ins_[item->first] = item->second.kind == SecretKind::Tracking
                                      ? fmt::format("00000000-0000-4000-8000-{:012}", number)
                                      : fmt::format("{}-{}", k_kind_names[kind], number);
    }
    for (const auto& [value, stand_in] : stand_ins_) {
        if (!replaced_inside_text(value)) continue;
        for (std::string& form : encoded_forms(value))
            patterns_.push_back({std::move(form), stand_in, digits_only(value)});
    }
    // Sorting longest first means a value that contains another is replaced whole before the
    // shorter one can match. The sort is stable, so patterns of equal length keep the order in
    // which they were built.
    std::stable_sort(patterns_.begin(), patterns_.end(), [](const Pattern& a, const Pattern& b) {
        return a.text.size() > b.text.size();
    });
    // One list of pattern indexes per first byte, each list keeping the longest-first order.
    by_first_byte_.assign(256, {});
    for (std::size_t i = 0; i < patterns_.size(); ++i)
        by_first_byte_[static_cast<unsigned char>(patterns_[i].text.front())].push_back(i);
}

std::optional<std::string> Redactor::stand_in(std::string_view value) const {
    seal();
    // Looks up the exact value only, not its encoded forms.
    const auto found = stand_ins_.find(value);
    if (found == stand_ins_.end()) return std::nullopt;
    return found->second;
}

std::string Redactor::redact(std::string_view text) const {
    seal();
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Pattern* hit = nullptr;
        // The first pattern that matches here is the longest one starting at i. A digits-only
        // pattern also needs the match to stand as a number of its own.
        for (const std::size_t index : by_first_byte_[static_cast<unsigned char>(text[i])]) {
            const Pattern& pattern = patterns_[index];
            if (text.compare(i, pattern.text.size(), pattern.text) != 0) continue;
            if (pattern.digits_only && !number_of_its_own(text, i, i + pattern.text.size()))
                continue;
            hit = &pattern;
            break;
        }
        if (hit == nullptr) {
            out.push_back(text[i++]);
            continue;
        }
        const std::size_t end = i + hit->text.size();
        // A digits-only value written as a bare JSON number gets its replacement in quotes, so
        // "id": 12345 becomes "id": "ACCOUNT-1" and the JSON stays valid.
        if (hit->digits_only && bare_json_value(text, i, end)) {
            out.push_back('"');
            out += hit->replacement;
            out.push_back('"');
        } else {
            out += hit->replacement;
        }
        i = end;
    }
    return out;
}

std::size_t Redactor::count(SecretKind kind) const {
    // Counts the distinct learned values of the kind, whether or not any of them appeared in a
    // redacted text.
    return static_cast<std::size_t>(
        std::count_if(values_.begin(), values_.end(),
                      [&](const auto& item) { return item.second.kind == kind; }));
}

}  // namespace tessaline::capture
