#include <io.h>

#include <cstdio>
#include <iostream>

#include "cli/terminal_input.h"

namespace tessaline {

bool standard_input_is_terminal() { return ::_isatty(::_fileno(stdin)) != 0; }

std::optional<std::string> read_input_line() {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    // The console ends a line with CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace tessaline
