/*
 * Puts results on stdout and messages on stderr; the line variants add only a '\n' after the text.
 */
#include "cli/output.h"

#include <cstdio>
#include <string>

#include "core/log/log.h"
#include "core/log/terminal_text.h"

namespace tessaline {

void print_raw_text(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void print_raw_line(std::string_view text) {
    print_raw_text(text);
    std::fputc('\n', stdout);
}

void print_text(std::string_view text) {
    // Without control characters the text is written as it is, with no sanitised copy.
    if (has_terminal_controls(text)) {
        print_raw_text(terminal_safe(text));
    } else {
        print_raw_text(text);
    }
}

void print_line(std::string_view text) {
    print_text(text);
    std::fputc('\n', stdout);
}

void report_line(std::string_view text) {
    std::string line;
    // The line and its break are one string, so write_stderr gets them in a single call.
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    write_stderr(line);
}

}  // namespace tessaline
