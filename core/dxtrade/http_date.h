// HTTP dates (the Date and Retry-After headers).
#pragma once

#include <date/date.h>

#include <optional>
#include <string>

namespace tessaline {

// An HTTP date in its preferred form ("Sun, 06 Nov 1994 08:49:37 GMT"); nothing otherwise.
std::optional<date::sys_seconds> parse_http_date(const std::string& text);

}  // namespace tessaline
