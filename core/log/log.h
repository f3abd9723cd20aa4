// Diagnostics on standard error: timestamped lines and the process-wide debug switch.
#pragma once

#include <string_view>

namespace tessaline {

// Writes "[YYYY-mm-dd HH:MM:SS.mmm] message\n" (local time) to stderr in one write call.
void log_line(std::string_view message);

// Whether TESSALINE_DEBUG was set (any valid UTF-8 value, empty included) when first asked.
bool debug_enabled();

// Writes text to stderr in one write call (diagnostic lines must not interleave).
void write_stderr(std::string_view text);

}  // namespace tessaline
