// Diagnostics on standard error: timestamped lines and the process-wide debug switch.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tessaline {

// Writes "[YYYY-mm-dd HH:MM:SS.mmm] message\n" (local time) to stderr in one write call.
void log_line(std::string_view message);

// Whether TESSALINE_DEBUG was set (any valid UTF-8 value, empty included) when first asked.
bool debug_enabled();

// The text log_line writes at `now`: "[2024-05-01 09:05:07.004] message\n" in local time.
std::string format_log_line(std::chrono::system_clock::time_point now, std::string_view message);

// The switch's rule for a TESSALINE_DEBUG value (null when unset): on for any valid UTF-8.
bool debug_switch_from_value(const char* value);

// Writes text to stderr in one write call (diagnostic lines must not interleave), control
// characters other than tab and line feed shown as '?' (core/log/terminal_text.h).
void write_stderr(std::string_view text);

// Makes stdout and stderr carry the program's bytes unchanged: on Windows binary mode (no CR
// before LF) and, on a console, the UTF-8 output code page. Nothing to do elsewhere.
void prepare_standard_streams();

}  // namespace tessaline
