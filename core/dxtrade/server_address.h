// Which DXtrade server addresses the client talks to: the configured base_url's scheme and
// host, and the redirects the login page may follow.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/broker/broker_error.h"

namespace tessaline {

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // as libcurl's URL parser gives it: "[::1]" with its brackets
};

// Scheme and host of an absolute URL; absent when it does not parse.
std::optional<UrlParts> url_parts(std::string_view url);

// 127.0.0.0/8, ::1 or "localhost" (in any letter case).
bool is_loopback_host(std::string_view host);

// ConfigError unless base_url is https, or http to a loopback host (a local gateway or test
// server): passwords and session tokens never travel in plain text over a network.
Result<void> check_base_url(std::string_view base_url);

// Whether a redirect from `from` to `to` may be followed: the same host, and https unless both
// are http.
bool redirect_allowed(std::string_view from, std::string_view to);

}  // namespace tessaline
