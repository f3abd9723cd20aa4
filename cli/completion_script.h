// Shell completion scripts built from the parser's own command table, so that every command
// and option the parser knows is offered and nothing else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace tessaline {

enum class Shell { Bash, Zsh, Fish, PowerShell };

// "bash", "zsh", "fish" or "powershell".
std::optional<Shell> shell_named(std::string_view name);

// The script that `program`'s completion for `shell` loads: commands and subcommands with their
// descriptions, options, and file names after an option that takes a value.
std::string completion_script(const CLI::App& app, std::string_view program, Shell shell);

}  // namespace tessaline
