// Questions asked on the terminal: whether standard input is one, and the answer line.
#pragma once

#include <optional>
#include <string>

namespace tessaline {

bool standard_input_is_terminal();

// One line from standard input without its line break; nullopt at the end of input.
std::optional<std::string> read_input_line();

}  // namespace tessaline
