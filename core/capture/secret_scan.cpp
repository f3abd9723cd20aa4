#include "core/capture/secret_scan.h"

#include <simdjson.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "core/dxtrade/frame_split.h"

namespace tessaline::capture {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Lower-cases each byte with std::tolower and drops each "_" and "-", so "X-CSRF-Token" becomes
// "xcsrftoken" and "user_Name" becomes "username".
std::string folded(std::string_view key) {
    std::string out;
    for (const char c : key) {
        if (c == '_' || c == '-') continue;
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

// Compares folded names, so "set_cookie" matches "Set-Cookie" as well as other casings.
bool iequals(std::string_view a, std::string_view b) { return folded(a) == folded(b); }

// JSON members (and query parameters) whose values are secrets, by name compared without case,
// "_" and "-".
std::optional<SecretKind> kind_of_key(std::string_view key) {
    struct Named {
        std::string_view name;
        SecretKind kind;
    };
    // A folded key must equal a name whole: "account_id" and "accountId" both fold to "accountid",
    // but "accountNumber" or "userEmail" match nothing.
    static constexpr Named k_names[] = {
        {"password", SecretKind::Password},
        {"passwd", SecretKind::Password},
        {"username", SecretKind::User},
        {"userlogin", SecretKind::User},
        {"login", SecretKind::User},
        {"user", SecretKind::User},
        {"loginname", SecretKind::User},
        {"email", SecretKind::Email},
        {"emailaddress", SecretKind::Email},
        {"accountid", SecretKind::Account},
        {"account", SecretKind::Account},
        {"accountcode", SecretKind::AccountCode},
        {"sessionid", SecretKind::Session},
        {"jsessionid", SecretKind::Session},
        {"csrf", SecretKind::Csrf},
        {"csrftoken", SecretKind::Csrf},
        {"xcsrftoken", SecretKind::Csrf},
        {"trackingid", SecretKind::Tracking},
        {"xatmospheretrackingid", SecretKind::Tracking},
    };
    const std::string name = folded(key);
    for (const Named& named : k_names)
        if (name == named.name) return named.kind;
    return std::nullopt;
}

// Strings are learned as they are and integers as decimal text, so 123456 becomes "123456".
// Doubles, booleans, null, objects and arrays are not learned here. int64 is tried before uint64,
// so a value above the int64 range still comes through the unsigned branch.
void learn_scalar(Redactor& redactor, SecretKind kind, element value) {
    std::string_view text;
    std::int64_t number = 0;
    std::uint64_t unsigned_number = 0;
    if (value.get_string().get(text) == simdjson::SUCCESS) {
        redactor.learn(kind, text);
    } else if (value.get_int64().get(number) == simdjson::SUCCESS) {
        redactor.learn(kind, std::to_string(number));
    } else if (value.get_uint64().get(unsigned_number) == simdjson::SUCCESS) {
        redactor.learn(kind, std::to_string(unsigned_number));
    }
}

// Every member named like a secret; inside an ACCOUNTS message each account's "id" too.
void walk(Redactor& redactor, element value, bool in_accounts) {
    // Recursion goes into every member's value whether or not it was learned, and in_accounts is
    // passed down unchanged, so an "id" at any depth of an ACCOUNTS message counts as an account.
    if (value.type() == element_type::OBJECT) {
        for (const auto member : simdjson::dom::object(value)) {
            std::optional<SecretKind> kind = kind_of_key(member.key);
            if (!kind && in_accounts && member.key == "id") kind = SecretKind::Account;
            if (kind) learn_scalar(redactor, *kind, member.value);
            walk(redactor, member.value, in_accounts);
        }
    } else if (value.type() == element_type::ARRAY) {
        for (const element item : simdjson::dom::array(value)) walk(redactor, item, in_accounts);
    }
}

void learn_from_json(Redactor& redactor, std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Only text that starts with "{" or "[" after whitespace is parsed, so HTML and plain bodies
    // skip the parser. Text that fails to parse, such as a truncated body, yields nothing here;
    // e-mail scanning of the same text runs separately.
    if (first == std::string_view::npos || (text[first] != '{' && text[first] != '[')) return;
    simdjson::dom::parser parser;
    element root;
    if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) return;
    std::string_view type;
    // Only an object root whose "type" is the string "ACCOUNTS" counts; an array root never does.
    const bool accounts = root.type() == element_type::OBJECT &&
                          root["type"].get_string().get(type) == simdjson::SUCCESS &&
                          type == "ACCOUNTS";
    walk(redactor, root, accounts);
}

void learn_emails(Redactor& redactor, std::string_view text) {
    for (const std::string& address : find_emails(text)) redactor.learn(SecretKind::Email, address);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "+" becomes a blank and "%" followed by two hex digits becomes that byte; any other "%" is kept
// as it is, so "a%2Bb+c%zz" decodes to "a+b c%zz".
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Everything after the first "?" is split on "&", and items without "=" are skipped. Name and
// value are both decoded before matching, so "user%5Fname=x" decodes to "user_name" and is learned
// as a user.
void learn_from_query(Redactor& redactor, std::string_view url) {
    const auto question = url.find('?');
    if (question == std::string_view::npos) return;
    std::string_view query = url.substr(question + 1);
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view item = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        const auto equals = item.find('=');
        if (equals == std::string_view::npos) continue;
        const auto kind = kind_of_key(percent_decoded(item.substr(0, equals)));
        const std::string value = percent_decoded(item.substr(equals + 1));
        // "0" is the tracking id asked for before the server handed one out.
        if (kind && !(kind == SecretKind::Tracking && value == "0")) redactor.learn(*kind, value);
    }
}

void learn_cookie(Redactor& redactor, std::string_view name, std::string_view value) {
    // The cookie's name, not its value, chooses between Session and Cookie.
    redactor.learn(is_session_cookie(name) ? SecretKind::Session : SecretKind::Cookie, value);
}

// The token of the login page's <meta name="csrf" content="...">.
void learn_page_token(Redactor& redactor, std::string_view page) {
    // Only the first name="csrf" is used, and the value is taken from the next content=" after it.
    const auto name = page.find("name=\"csrf\"");
    if (name == std::string_view::npos) return;
    constexpr std::string_view content = "content=\"";
    const auto start = page.find(content, name);
    if (start == std::string_view::npos) return;
    const auto value = start + content.size();
    const auto end = page.find('"', value);
    if (end != std::string_view::npos)
        redactor.learn(SecretKind::Csrf, page.substr(value, end - value));
}

// Strips only blanks and tabs; text made only of them gives an empty view.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Every header value is scanned for e-mail addresses. Cookie headers give all of their pairs,
// while Set-Cookie gives only the name=value before the first ";", so attributes such as Path are
// not learned. Any other header whose folded name is in the key table is learned, except a value
// of "0", whatever its kind.
void learn_from_headers(Redactor& redactor, const Headers& headers) {
    for (const auto& [name, value] : headers) {
        learn_emails(redactor, value);
        if (iequals(name, "Cookie")) {
            for (const auto& [cookie, cookie_value] : cookie_pairs(value))
                learn_cookie(redactor, cookie, cookie_value);
        } else if (iequals(name, "Set-Cookie")) {
            const auto pair = std::string_view(value).substr(0, value.find(';'));
            const auto equals = pair.find('=');
            if (equals != std::string_view::npos)
                learn_cookie(redactor, trim(pair.substr(0, equals)), trim(pair.substr(equals + 1)));
        } else if (const auto kind = kind_of_key(name)) {
            // X-CSRF-Token, X-Atmosphere-tracking-id; "0" is the tracking id asked for before
            // the server handed one out.
            if (value != "0") redactor.learn(*kind, value);
        }
    }
}

bool local_part_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '+' ||
           c == '-';
}

bool domain_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
}

}  // namespace

// "JSESSIONID" contains "session", "PHPSESSID" folds to "phpsessid" and ends with "sessid", and
// "sid" must match exactly, so "user_sid" (folded "usersid") is a plain cookie.
bool is_session_cookie(std::string_view name) {
    const std::string folded_name = folded(name);
    return folded_name.find("session") != std::string::npos || folded_name == "sid" ||
           folded_name.ends_with("sessid");
}

// Only the first "=" splits a piece, so "a=b=c" gives ("a", "b=c"). Pieces are trimmed, and
// repeated names are all kept in order.
std::vector<std::pair<std::string, std::string>> cookie_pairs(std::string_view header) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!header.empty()) {
        const auto end = header.find(';');
        const std::string_view piece = trim(header.substr(0, end));
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        const auto equals = piece.find('=');
        if (equals == std::string_view::npos) continue;
        pairs.emplace_back(std::string(trim(piece.substr(0, equals))),
                           std::string(trim(piece.substr(equals + 1))));
    }
    return pairs;
}

std::vector<std::string> find_emails(std::string_view text) {
    static constexpr std::string_view k_separators[] = {"@", "%40", "\\u0040"};
    std::vector<std::string> found;
    for (std::size_t at = 0; at < text.size(); ++at) {
        std::size_t separator = 0;
        for (const std::string_view candidate : k_separators) {
            if (text.compare(at, candidate.size(), candidate) == 0) {
                separator = candidate.size();
                break;
            }
        }
        if (separator == 0) continue;
        std::size_t begin = at;
        while (begin > 0 && local_part_char(text[begin - 1])) --begin;
        std::size_t end = at + separator;
        while (end < text.size() && domain_char(text[end])) ++end;
        std::string_view domain = text.substr(at + separator, end - at - separator);
        while (!domain.empty() && (domain.back() == '.' || domain.back() == '-'))
            domain.remove_suffix(1);
        const auto dot = domain.rfind('.');
        if (begin == at || dot == std::string_view::npos || dot == 0 ||
            domain.size() - dot - 1 < 2 ||
            !std::all_of(domain.begin() + static_cast<std::ptrdiff_t>(dot) + 1, domain.end(),
                         [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
            continue;
        // The address is rebuilt with a plain "@" whichever separator matched, so the Redactor
        // learns one form for all three spellings.
        found.push_back(std::string(text.substr(begin, at - begin)) + "@" + std::string(domain));
        // After the loop's ++at, the scan resumes right after the trimmed domain, so the domain's
        // characters are not read again as the start of another match.
        at = at + separator + domain.size() - 1;
    }
    return found;
}

void learn_from_record(Redactor& redactor, const Record& record) {
    switch (record.kind) {
        case Record::Kind::Http: {
            const HttpExchange& http = record.http;
            learn_from_query(redactor, http.url);
            learn_emails(redactor, http.url);
            learn_from_headers(redactor, http.request_headers);
            // A request body is optional, but the response body is always scanned, both as JSON
            // and for the csrf meta tag.
            if (http.request_body) {
                learn_from_json(redactor, *http.request_body);
                learn_emails(redactor, *http.request_body);
            }
            learn_from_headers(redactor, http.headers);
            learn_from_json(redactor, http.body);
            learn_page_token(redactor, http.body);
            learn_emails(redactor, http.body);
            break;
        }
        case Record::Kind::PushOpen:
            // For a push open, the record's text is read as the URL whose query carries the
            // tracking id.
            learn_from_query(redactor, record.text);
            for (const auto& [name, value] : cookie_pairs(record.cookie_header))
                learn_cookie(redactor, name, value);
            break;
        case Record::Kind::PushFrame: {
            // The tracking id comes from split_frame when it reports one, and JSON is read per
            // message. E-mail scanning runs over the whole raw frame.
            const SplitFrame split = split_frame(record.text);
            if (split.tracking_id) redactor.learn(SecretKind::Tracking, *split.tracking_id);
            for (const std::string_view message : split.messages)
                learn_from_json(redactor, message);
            learn_emails(redactor, record.text);
            break;
        }
        case Record::Kind::PushClosed:
            break;
        case Record::Kind::Tws: {
            // MANAGED_ACCTS: id, version, the accounts separated by commas.
            std::vector<std::string_view> fields;
            std::string_view rest = record.text;
            // Splits on NUL bytes: text without a NUL gives one field, and a trailing NUL leaves
            // an empty last field. For example, "15\0 1\0 DU1,DU2\0" (without the blanks) gives
            // "15", "1", "DU1,DU2", "".
            for (;;) {
                const auto nul = rest.find('\0');
                fields.push_back(rest.substr(0, nul));
                if (nul == std::string_view::npos) break;
                rest.remove_prefix(nul + 1);
            }
            if (record.direction == Direction::In && fields.size() >= 3 && fields[0] == "15") {
                std::string_view accounts = fields[2];
                // Accounts are split on commas and trimmed, and empty entries, as in "A,,B" or
                // after a trailing comma, are skipped.
                while (!accounts.empty()) {
                    const auto comma = accounts.find(',');
                    const auto account = trim(accounts.substr(0, comma));
                    if (!account.empty()) redactor.learn(SecretKind::Account, account);
                    accounts = comma == std::string_view::npos ? std::string_view()
                                                               : accounts.substr(comma + 1);
                }
            }
            learn_emails(redactor, record.text);
            break;
        }
    }
}

}  // namespace tessaline::capture
