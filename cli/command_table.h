// The one table of commands. Each row names a command, its help, the arguments it takes, when
// it runs (the phase it needs) and its run function; the parser, the help and the manual page
// made from it, the shell completions, the --json rules and the main flow's dispatch all read
// this table, so adding a command is adding a row.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "cli/back_ends.h"
#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "core/broker/broker.h"
#include "core/config/config.h"

namespace CLI {
class App;
}

namespace tessaline {

// How much of the run a command needs before its run function is called.
enum class CommandPhase {
    Parse,         // answered by the parser itself (help, completion): nothing is read
    BeforeConfig,  // runs before the configuration is loaded (doctor)
    AfterConfig,   // given the loaded configuration and back end; connects itself (tui, capture)
    Connected,     // given the one-shot connection, its broker behind the audit log
};

// What the main flow hands a run function; the later the phase, the more is filled in.
struct CommandContext {
    const Cli& cli;
    ResultFormat format = ResultFormat::Text;
    // BeforeConfig: the back end the command line names, if it names one.
    const BackEnd* broker_option = nullptr;
    // AfterConfig and Connected.
    const Config* config = nullptr;
    const BackEnd* back_end = nullptr;
    std::string config_path{};  // empty when no file was named or found
    std::string connecting_line{};
    // Connected.
    ConnectResult* connection = nullptr;
};

// What a command's arguments became after a parse: the command to run, a usage error's message,
// or the parser's own answer (help, a completion script) that ends the process.
struct UsageMessage {
    std::string text;
};
using Built = std::variant<Commands, UsageMessage, ParseExit>;

// What a command's declare function may use besides its own subcommand.
struct GrammarAccess {
    const CLI::App* root = nullptr;
    std::function<ParseExit(const CLI::App& command, const std::string& name)> help;
};

struct CommandRow {
    // The words after the program name: "status", "locate request". A row whose parent path
    // is a group ("locate") is one of its subcommands.
    std::string_view path;
    std::string_view help;
    CommandPhase phase = CommandPhase::Connected;
    // Whether the command has a JSON form (and takes --json after its name); under --json a
    // command without one is a usage error.
    bool json = false;
    // Adds the command's options and positionals and returns what builds the command from
    // them once the parse is done. Null for a group, which only holds subcommands.
    std::function<Built()> (*declare)(CLI::App& command, const GrammarAccess& grammar) = nullptr;
    // The Commands alternative this row builds (for the dispatch) and its run function. Null run
    // for groups and for commands answered by the parser.
    std::size_t alternative = std::variant_npos;
    int (*run)(CommandContext& context) = nullptr;
};

std::span<const CommandRow> command_table();

// The row that runs `command`.
const CommandRow* row_running(const Commands& command);

}  // namespace tessaline
