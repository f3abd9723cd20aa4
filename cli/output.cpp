#include "cli/output.h"

#include <cstdio>
#include <string>

#include "core/log/log.h"

namespace tessaline {

void print_text(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void print_line(std::string_view text) {
    print_text(text);
    std::fputc('\n', stdout);
}

void report_line(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    write_stderr(line);
}

}  // namespace tessaline
