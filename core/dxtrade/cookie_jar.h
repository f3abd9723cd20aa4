// CookieJar: the DXtrade session's cookies by name, shared by the broker and the push reader
// thread under one mutex. No domain, path, expiry or flags are kept.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline {

// The cookies themselves, without a lock: what a caller holding the jar's lock works on.
struct CookieMap {
    std::map<std::string, std::string> entries;

    // Stores the name/value pair of each Set-Cookie header value: the text before the first
    // ";", split at the first "=", both sides trimmed; a value without "=" is skipped.
    // Returns how many values were given.
    std::size_t capture(const std::vector<std::string>& set_cookie_values);
    // "name=value; name2=value2"; empty for an empty jar.
    std::string header_value() const;
};

class CookieJar {
  public:
    std::size_t capture(const std::vector<std::string>& set_cookie_values);
    std::string header_value() const;

    // Runs `fn(CookieMap&)` with the jar locked for its whole duration (the account switch
    // holds the lock across its request).
    template <typename Fn>
    decltype(auto) locked(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return fn(cookies_);
    }

  private:
    mutable std::mutex mutex_;
    CookieMap cookies_;
};

// Cookie names from a Cookie header value: split at "; ", each piece cut at its first "=".
// An empty header value has no names.
std::vector<std::string> cookie_names(std::string_view header_value);
// ["a", "b"]; [] for none. Names only: values are secrets and never shown.
std::string format_cookie_names(const std::vector<std::string>& names);

}  // namespace tessaline
