// Server time stamps (milliseconds since 1970-01-01 UTC) as "%Y-%m-%dT%H:%M:%SZ" text.
#pragma once

#include <cstdint>
#include <string>

namespace tessaline {

// Whole seconds (milliseconds are dropped, rounding towards the past). Years outside 0000 to
// 9999 carry a sign ("+10000", "-0001"); a count outside the years -262144 to 262143 gives the
// empty text.
std::string timestamp_text(std::int64_t millis);

// The current time in milliseconds since 1970-01-01 UTC.
std::int64_t now_millis();

}  // namespace tessaline
