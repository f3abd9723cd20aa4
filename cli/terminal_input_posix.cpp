/*
 * Reads answers on POSIX: isatty on descriptor 0 decides whether a question can be asked, and
 * getline reads the answer.
 */
#include <unistd.h>

#include <iostream>

#include "cli/terminal_input.h"

namespace tessaline {

bool standard_input_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

std::optional<std::string> read_input_line() {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
}

}  // namespace tessaline
