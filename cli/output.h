// The two output streams of a command: results on stdout, progress and errors on stderr.
#pragma once

#include <string_view>

namespace tessaline {

// Writes `text` and a line break to stdout. Stdout is fully buffered and flushed once when the
// process ends, so a command's result is written in as few calls as possible. Control
// characters other than tab and line feed are shown as '?' (core/log/terminal_text.h): the
// tables and texts carry server texts.
void print_line(std::string_view text);
// Writes text to stdout (for text that already ends with its line break), control characters
// shown as '?' like print_line.
void print_text(std::string_view text);
// Writes text to stdout byte for byte: for CSV and JSON, which have their own escaping and must
// keep the data as it is.
void print_raw_text(std::string_view text);
void print_raw_line(std::string_view text);

// Writes `text` and a line break to stderr in one write call.
void report_line(std::string_view text);

}  // namespace tessaline
