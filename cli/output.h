// The two output streams of a command: results on stdout, progress and errors on stderr.
#pragma once

#include <string_view>

namespace tessaline {

// Writes `text` and a line break to stdout. Stdout is fully buffered and flushed once when the
// process ends, so a command's result is written in as few calls as possible.
void print_line(std::string_view text);
// Writes text to stdout as it is (for text that already ends with its line break).
void print_text(std::string_view text);

// Writes `text` and a line break to stderr in one write call.
void report_line(std::string_view text);

}  // namespace tessaline
