#include "cli/command_line.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <memory>

#include "cli/command_table.h"

namespace tessaline {
namespace {

constexpr const char* k_program = "tessaline-cli";
constexpr const char* k_version_line = "tessaline-cli 0.9.312 (3bc1be8c)";

// The parser made from the command table, with what each parsed command builds.
struct Grammar {
    std::shared_ptr<CLI::Formatter> formatter = std::make_shared<CLI::Formatter>();
    CLI::App app{"Tessaline CLI", k_program};
    std::optional<std::string> config;
    std::optional<std::string> broker;
    bool json = false;

    struct Entry {
        const CommandRow* row;
        CLI::App* app;
        std::function<Built()> build;
    };
    std::vector<Entry> entries;

    Grammar() {
        // Set before the subcommands are added: each copies its parent's formatter.
        app.formatter(formatter);
        app.set_version_flag("-V,--version", k_version_line, "Print version");
        app.set_help_flag("-h,--help", "Print help");
        app.require_subcommand(1);
        app.add_option("-c,--config", config, "Path to config file")->type_name("CONFIG");
        app.add_option("-b,--broker", broker, "Override broker type (dxtrade or ibkr)")
            ->type_name("BROKER");
        app.add_flag("--json", json,
                     "Print the result as one JSON document and failures as a JSON error object "
                     "on stderr, with exit statuses by cause");

        const GrammarAccess access{
            &app, [this](const CLI::App& command, const std::string& name) {
                return ParseExit{
                    0, formatter->make_help(&command, name, CLI::AppFormatMode::Normal), {}};
            }};
        for (const CommandRow& row : command_table()) {
            CLI::App* parent = &app;
            const std::string_view path = row.path;
            const auto space = path.rfind(' ');
            if (space != std::string_view::npos) parent = find(path.substr(0, space));
            const std::string name(space == std::string_view::npos ? path : path.substr(space + 1));
            CLI::App* command = parent->add_subcommand(name, std::string(row.help));
            std::function<Built()> build;
            if (row.declare == nullptr) {
                command->require_subcommand(1);
            } else {
                build = row.declare(*command, access);
                // --json is also taken after the name of a command that has a JSON form.
                if (row.json) {
                    command->add_flag("--json", json, "Print the result as one JSON document");
                }
            }
            entries.push_back({&row, command, std::move(build)});
        }
    }

    CLI::App* find(std::string_view path) {
        for (const Entry& entry : entries) {
            if (entry.row->path == path) return entry.app;
        }
        return &app;
    }

    // The deepest command the parser entered, with its full name for usage lines.
    std::pair<const CLI::App*, std::string> innermost() const {
        const CLI::App* current = &app;
        std::string name = k_program;
        while (true) {
            const auto chosen = current->get_subcommands();
            if (chosen.empty()) return {current, name};
            current = chosen.front();
            name += " " + current->get_name();
        }
    }

    const Entry* entry_of(const CLI::App* command) const {
        for (const Entry& entry : entries) {
            if (entry.app == command) return &entry;
        }
        return nullptr;
    }
};

ParseExit usage_error(const Grammar& grammar, const std::string& message) {
    const auto [command, name] = grammar.innermost();
    std::string text = fmt::format("error: {}\n\n", message);
    text += grammar.formatter->make_usage(command, name);
    text += "\nFor more information, try '--help'.\n";
    return ParseExit{2, {}, std::move(text)};
}

// A command that needs a subcommand and got nothing at all after its name shows its help as the
// error.
ParseExit help_as_error(const Grammar& grammar, const CLI::App& command, const std::string& name) {
    return ParseExit{
        2, {}, grammar.formatter->make_help(&command, name, CLI::AppFormatMode::Normal)};
}

tl::expected<Cli, ParseExit> build_cli(Grammar& grammar) {
    const auto [command, name] = grammar.innermost();
    const Grammar::Entry* entry = grammar.entry_of(command);
    if (entry == nullptr || !entry->build) {
        return tl::unexpected(
            usage_error(grammar, "a subcommand is required but one was not provided"));
    }
    if (grammar.json && !entry->row->json && entry->row->phase != CommandPhase::Parse) {
        return tl::unexpected(
            usage_error(grammar, fmt::format("--json is not available for {}", entry->row->path)));
    }
    Built built = entry->build();
    if (auto* exit = std::get_if<ParseExit>(&built)) return tl::unexpected(std::move(*exit));
    if (auto* usage = std::get_if<UsageMessage>(&built)) {
        return tl::unexpected(usage_error(grammar, usage->text));
    }
    return Cli{grammar.config, grammar.broker, std::get<Commands>(std::move(built)), grammar.json};
}

}  // namespace

bool json_requested(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--") return false;
        if (arg == "--json") return true;
    }
    return false;
}

tl::expected<Cli, ParseExit> parse_command_line(const std::vector<std::string>& args) {
    Grammar grammar;
    if (args.empty()) return tl::unexpected(help_as_error(grammar, grammar.app, k_program));
    // The parser takes its arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        grammar.app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return tl::unexpected(ParseExit{0, grammar.app.help(), {}});
    } catch (const CLI::CallForAllHelp&) {
        return tl::unexpected(ParseExit{0, grammar.app.help("", CLI::AppFormatMode::All), {}});
    } catch (const CLI::CallForVersion& version) {
        return tl::unexpected(ParseExit{0, std::string(version.what()) + "\n", {}});
    } catch (const CLI::ParseError& error) {
        // A group of commands with nothing at all after its name.
        const auto [command, name] = grammar.innermost();
        if (command != &grammar.app && command->get_require_subcommand_min() > 0 &&
            command->get_subcommands().empty() && args.back() == command->get_name()) {
            return tl::unexpected(help_as_error(grammar, *command, name));
        }
        // A word where a command was expected is named as such rather than reported as a
        // missing command.
        if (command->get_require_subcommand_min() > 0 && command->get_subcommands().empty()) {
            for (const std::string& word : command->remaining()) {
                if (word.empty() || word.front() == '-') continue;
                return tl::unexpected(usage_error(
                    grammar, fmt::format("the subcommand '{}' wasn't recognized", word)));
            }
        }
        return tl::unexpected(usage_error(grammar, error.what()));
    }
    return build_cli(grammar);
}

tl::expected<Cli, ParseExit> parse_command_line(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return parse_command_line(args);
}

}  // namespace tessaline
