// Redaction of a capture: the secrets and identities found in it are learned first, then every
// text of the capture is written with each of them replaced by a stable stand-in ("ACCOUNT-1"),
// in its raw, JSON-escaped and percent-encoded forms alike.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::capture {

// What a value is. A value learned as several kinds keeps the first of this list: a user name
// that is also an e-mail address stays a user name, an account id that is also a cookie's
// value stays an account.
enum class SecretKind {
    Password,
    User,
    Email,
    Account,
    AccountCode,
    Csrf,
    Tracking,
    Session,
    Cookie,
};

class Redactor {
  public:
    // Notes a value. Values shorter than k_min_replaced bytes (and "true", "false", "null") get
    // a stand-in for the places that are redacted whole (cookie values) but are not replaced
    // inside other text, where they would hit unrelated words and numbers.
    void learn(SecretKind kind, std::string_view value);

    // The stand-in of a learned value: the kind's name and its number among the values of that
    // kind in the order they were first learned ("ACCOUNT-2"); an Atmosphere tracking id keeps
    // the form of one ("00000000-0000-4000-8000-000000000001"), so a replay still reads it as
    // the tracking id. Stand-ins are fixed by the first call to this or to redact(); nothing
    // may be learned after that.
    std::optional<std::string> stand_in(std::string_view value) const;

    // `text` with every learned value replaced. A value made only of digits is replaced only
    // where it stands as a number of its own (not inside a longer number or a decimal
    // fraction); where it stands as a bare JSON value it becomes a JSON string, so the text
    // stays valid JSON.
    std::string redact(std::string_view text) const;

    // How many distinct values of `kind` were learned.
    std::size_t count(SecretKind kind) const;

    static constexpr std::size_t k_min_replaced = 3;

  private:
    struct Entry {
        SecretKind kind;
        std::size_t order;
    };
    struct Pattern {
        std::string text;
        std::string replacement;
        bool digits_only;
    };
    void seal() const;

    std::map<std::string, Entry, std::less<>> values_;
    std::size_t learned_ = 0;
    mutable bool sealed_ = false;
    mutable std::map<std::string, std::string, std::less<>> stand_ins_;
    // Longest first, so the longer of two overlapping values wins; indexed by first byte.
    mutable std::vector<Pattern> patterns_;
    mutable std::vector<std::vector<std::size_t>> by_first_byte_;
};

// The text forms in which `value` may stand in a capture: as it is, JSON-escaped (also with
// "\/"), percent-encoded (upper- and lower-case hex, "+" for a blank). The first is the value.
std::vector<std::string> encoded_forms(std::string_view value);

}  // namespace tessaline::capture
