#include <windows.h>

#include <iostream>

#include "cli/terminal_input.h"

namespace tessaline {

// A console, not merely a character device: _isatty also says yes for NUL, from which no
// answer can come.
bool standard_input_is_terminal() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    return ::GetConsoleMode(input, &mode) != 0;
}

std::optional<std::string> read_input_line() {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    // The console ends a line with CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace tessaline
