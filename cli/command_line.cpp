/*
 * Turns the program's arguments into a Cli value, or into a ParseExit that carries an exit status
 * and a text to print. Grammar builds one CLI11 App with every subcommand and binds each option to
 * one of its own fields. parse_command_line runs the parser on a reversed copy of the arguments
 * and turns the parser's help, version and error exceptions into ParseExits. After a clean parse,
 * build_cli reads which subcommand was parsed and copies the matching fields into a command. Help,
 * the help command and completion scripts end as a ParseExit with status 0; usage errors end with
 * status 2 and the innermost command's usage.
 */
#include "cli/command_line.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <sstream>

#include "cli/completion_script.h"

namespace tessaline {
namespace {

// Used as the App's name and as the first word of every usage and help heading.
constexpr const char* k_program = "tessaline-cli";
// Printed as it stands, followed by a newline, for -V or --version.
constexpr const char* k_version_line = "tessaline-cli 0.9.312 (3bc1be8c)";
// A day: a capture is held in memory until it is written.
constexpr std::int64_t k_max_capture_seconds = 86'400;
// A year: far beyond any session, well inside the clock's range.
constexpr std::int64_t k_max_watch_seconds = 366 * 86'400;

// A decimal integer with an optional sign. The parser's own integer conversion also takes octal
// ("010" would be 8) and hexadecimal, which is not what anyone typing a share count means.
std::optional<std::int64_t> parse_int64(const std::string& text) {
    std::string_view digits = text;
    // One leading '+' is dropped, because from_chars takes '-' but not '+'. A second '+', as in
    // "++5", is then refused.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be consumed: "12abc" converts without error but ends early and is
    // refused, and a value beyond the int64 range sets an error.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Everything the parser fills in, bound to the options of one App.
struct Grammar {
    // Shared with every subcommand through the constructor, so usage and help texts at every level
    // come from this one formatter.
    std::shared_ptr<CLI::Formatter> formatter = std::make_shared<CLI::Formatter>();
    CLI::App app{"Tessaline CLI", k_program};
    // These three are bound to the top-level -c, -b and --json options.
    std::optional<std::string> config;
    std::optional<std::string> broker;
    // Also bound to --json on each command that has a JSON form, so the flag set before or after
    // the command's name is the same.
    bool json = false;

    CLI::App* status = nullptr;
    CLI::App* positions = nullptr;
    CLI::App* orders = nullptr;
    CLI::App* accounts = nullptr;
    CLI::App* probe_history = nullptr;
    CLI::App* order_history = nullptr;
    CLI::App* lookup = nullptr;
    CLI::App* locate = nullptr;
    CLI::App* completion = nullptr;
    CLI::App* tui = nullptr;
    CLI::App* doctor = nullptr;
    bool doctor_snapshot = false;
    CLI::App* capture = nullptr;
    CLI::App* quote = nullptr;
    CLI::App* watch = nullptr;
    CLI::App* help = nullptr;

    CLI::App* locate_destinations = nullptr;
    CLI::App* locate_list = nullptr;
    CLI::App* locate_request = nullptr;
    CLI::App* locate_accept = nullptr;
    CLI::App* locate_decline = nullptr;

    // watch's kinds, in command::WatchWhat order.
    CLI::App* watch_quotes = nullptr;
    CLI::App* watch_orders = nullptr;
    CLI::App* watch_positions = nullptr;
    CLI::App* watch_account = nullptr;

    // Filled straight from order-history's options and passed on whole as the command.
    OrderHistoryArgs history;
    // One vector serves lookup, quote and watch quotes; the subcommand that was parsed decides
    // which command reads it.
    std::vector<std::string> symbols;
    std::string locate_symbol;
    // Kept as text and checked by parse_int64 in a validator, so only decimal counts pass;
    // build_cli converts it again.
    std::string locate_quantity;
    std::optional<std::string> locate_destination;
    std::string accept_id;
    std::string decline_id;
    std::string completion_shell;
    std::optional<std::string> tui_symbol;
    std::vector<std::string> help_topic;
    std::string capture_out;
    // The text default "30" is what help shows through capture_default_str, and build_cli converts
    // it.
    std::string capture_seconds = "30";
    // Left empty unless --for was given. One field serves watch and each of its kinds.
    std::optional<std::string> watch_seconds;

    Grammar() {
        // Set before the subcommands are added: each copies its parent's formatter.
        app.formatter(formatter);
        app.set_version_flag("-V,--version", k_version_line, "Print version");
        app.set_help_flag("-h,--help", "Print help");
        // The top level needs a subcommand, and parse_command_line words the error when one is
        // missing or unknown.
        app.require_subcommand(1);
        app.add_option("-c,--config", config, "Path to config file")->type_name("CONFIG");
        app.add_option("-b,--broker", broker, "Override broker type (dxtrade or ibkr)")
            ->type_name("BROKER");
        app.add_flag("--json", json,
                     "Print the result as one JSON document and failures as a JSON error object "
                     "on stderr, with exit statuses by cause");

        status = app.add_subcommand("status", "Connect and show account status");
        positions = app.add_subcommand("positions", "Connect and show open positions");
        orders = app.add_subcommand("orders", "Connect and show pending orders");
        accounts = app.add_subcommand("accounts", "Show accounts");
        probe_history = app.add_subcommand(
            "probe-history", "Probe trade journal and trade history endpoints (dumps raw JSON)");

        order_history = app.add_subcommand("order-history", "Dump order history for a date range");
        order_history
            ->add_option("-a,--account", history.account,
                         "Account ID (if omitted, uses the default from config)")
            ->type_name("ACCOUNT");
        order_history
            ->add_option("-f,--from", history.from, "Start date (YYYY-MM-DD). Defaults to today")
            ->type_name("FROM");
        order_history->add_option("-t,--to", history.to, "End date (YYYY-MM-DD). Defaults to today")
            ->type_name("TO");
        order_history
            ->add_option("-o,--output", history.output, "Output format: table (default), csv, json")
            ->type_name("OUTPUT")
            ->capture_default_str();

        lookup = app.add_subcommand(
            "lookup",
            "Look up a symbol and show instrument info (including ETB/HTB borrow status)");
        lookup->add_option("SYMBOLS", symbols, "Symbol(s) to look up")->required();

        locate = app.add_subcommand("locate", "Short locate operations");
        locate->require_subcommand(1);
        locate_destinations =
            locate->add_subcommand("destinations", "Show available short locate destinations");
        locate_list = locate->add_subcommand("list", "Show current short locate requests");
        locate_request = locate->add_subcommand("request", "Request a short locate quote");
        locate_request->add_option("SYMBOL", locate_symbol, "Symbol to locate")->required();
        locate_request->add_option("QUANTITY", locate_quantity, "Quantity of shares")
            ->required()
            ->type_name("INT64")
            ->check(CLI::Validator(
                [](std::string& value) -> std::string {
                    // Accepts "+7", "-7" and "010" (ten), and refuses "0x10" and "1e3", so a typed
                    // count means what it reads as.
                    if (parse_int64(value)) return {};
                    return fmt::format("Value {} is not a signed 64-bit integer", value);
                },
                ""));
        locate_request
            ->add_option("-d,--destination", locate_destination,
                         "Destination (use 'locate destinations' to see options). If omitted, "
                         "uses first available")
            ->type_name("DESTINATION");
        locate_accept = locate->add_subcommand("accept", "Accept a quoted short locate");
        locate_accept->add_option("LOCATE_ID", accept_id, "Locate request ID")->required();
        locate_decline = locate->add_subcommand("decline", "Decline a quoted short locate");
        locate_decline->add_option("LOCATE_ID", decline_id, "Locate request ID")->required();

        doctor = app.add_subcommand(
            "doctor",
            "Check the configuration, credentials, connection and clock without logging in");
        doctor->add_flag("--snapshot", doctor_snapshot,
                         "Also log in, collect the account snapshot and count the messages of "
                         "each type that arrived, were read and could not be read");

        capture = app.add_subcommand(
            "capture",
            "Connect, keep the stream open and write every message seen to a file, with secrets "
            "and identities replaced (for bug reports and test fixtures)");
        capture->add_option("--out", capture_out, "File to write; it must not exist yet")
            ->required()
            ->type_name("FILE");
        capture
            ->add_option("--seconds", capture_seconds,
                         "How long to keep the stream open after connecting")
            ->type_name("SECONDS")
            ->capture_default_str()
            ->check(CLI::Validator(
                [](std::string& value) -> std::string {
                    const auto seconds = parse_int64(value);
                    // Bounded from 1 to 86,400, so "0", "-5" and "86401" are refused with a
                    // message that gives the range.
                    if (seconds && *seconds > 0 && *seconds <= k_max_capture_seconds) return {};
                    return fmt::format("Value {} is not a number of seconds from 1 to {}", value,
                                       k_max_capture_seconds);
                },
                ""));

        quote = app.add_subcommand(
            "quote", "Wait up to 5 s for a quote of each symbol and print bid, ask and last");
        quote->add_option("SYMBOLS", symbols, "Symbol(s) to quote")->required();

        watch = app.add_subcommand(
            "watch",
            "Stream changes of quotes, orders, positions or the account metrics, one line each, "
            "until Ctrl+C or --for ends");
        watch->require_subcommand(1);
        watch_quotes = watch->add_subcommand("quotes", "Stream the quotes of the symbols");
        watch_quotes->add_option("SYMBOLS", symbols, "Symbol(s) to watch")->required();
        watch_orders = watch->add_subcommand("orders", "Stream every order change");
        watch_positions = watch->add_subcommand("positions", "Stream every position change");
        watch_account = watch->add_subcommand("account", "Stream the account metrics");
        // --for is added to watch itself and to each kind, all bound to one field, so it may stand
        // before or after the kind's name.
        for (CLI::App* kind : {watch, watch_quotes, watch_orders, watch_positions, watch_account}) {
            kind->add_option("--for", watch_seconds, "Stop after this many seconds of live stream")
                ->type_name("SECONDS")
                ->check(CLI::Validator(
                    [](std::string& value) -> std::string {
                        const auto seconds = parse_int64(value);
                        // Bounded from 1 to 366 days of seconds, so a zero, a negative value or a
                        // longer span is refused here.
                        if (seconds && *seconds > 0 && *seconds <= k_max_watch_seconds) return {};
                        return fmt::format("Value {} is not a number of seconds from 1 to {}",
                                           value, k_max_watch_seconds);
                    },
                    ""));
        }

        completion = app.add_subcommand("completion",
                                        "Print the shell completion script for bash, zsh or fish");
        // Only these three names pass the check, and build_cli still maps the name through
        // shell_named.
        completion->add_option("SHELL", completion_shell, "bash, zsh or fish")
            ->required()
            ->check(CLI::IsMember({"bash", "zsh", "fish"}));

        tui = app.add_subcommand(
            "tui", "Open the full-screen terminal view of the account, with hotkeys for orders");
        tui->add_option("SYMBOL", tui_symbol, "Symbol to select at the start");

        // --json is also taken after the name of a command that has a JSON form.
        for (CLI::App* command :
             {status, positions, orders, accounts, order_history, lookup, locate_destinations,
              locate_list, locate_request, locate_accept, locate_decline, doctor, capture, quote,
              watch_quotes, watch_orders, watch_positions, watch_account}) {
            command->add_flag("--json", json, "Print the result as one JSON document");
        }

        help =
            app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
        // Zero or more words naming a path of subcommands, which help_command resolves one level
        // at a time.
        help->add_option("COMMAND", help_topic, "Print help for the subcommand(s)");
    }

    // The deepest command the parser entered, with its full name for usage lines.
    std::pair<const CLI::App*, std::string> innermost() const {
        // Follows the first parsed subcommand at each level. For "locate request AAPL 100" this
        // gives the request App and the name "tessaline-cli locate request".
        const CLI::App* current = &app;
        std::string name = k_program;
        while (true) {
            const auto chosen = current->get_subcommands();
            if (chosen.empty()) return {current, name};
            current = chosen.front();
            name += " " + current->get_name();
        }
    }
};

// Builds the error text from an "error:" line, a blank line, the innermost command's usage and a
// pointer to --help, with status 2 and no normal output.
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
    // Status 2, with the command's full help in place of an error message.
    return ParseExit{
        2, {}, grammar.formatter->make_help(&command, name, CLI::AppFormatMode::Normal)};
}

tl::expected<Cli, ParseExit> help_command(const Grammar& grammar) {
    const CLI::App* command = &grammar.app;
    std::string name = k_program;
    // Walks help's words through all subcommands at each level, parsed or not, so "help locate
    // request" ends at the request App. An unknown word is a usage error.
    for (const std::string& word : grammar.help_topic) {
        const CLI::App* next = nullptr;
        for (const CLI::App* sub : command->get_subcommands({})) {
            if (sub->get_name() == word) next = sub;
        }
        if (next == nullptr) {
            return tl::unexpected(
                usage_error(grammar, fmt::format("the subcommand '{}' wasn't recognized", word)));
        }
        command = next;
        name += " " + word;
    }
    // Help leaves through the unexpected branch with status 0, so no command runs.
    return tl::unexpected(
        ParseExit{0, grammar.formatter->make_help(command, name, CLI::AppFormatMode::Normal), {}});
}

tl::expected<Cli, ParseExit> build_cli(Grammar& grammar) {
    // Status is only a starting value: every branch below replaces it or returns a ParseExit.
    Cli cli{grammar.config, grammar.broker, command::Status{}, grammar.json};
    if (grammar.status->parsed()) {
        cli.command = command::Status{};
    } else if (grammar.positions->parsed()) {
        cli.command = command::Positions{};
    } else if (grammar.orders->parsed()) {
        cli.command = command::Orders{};
    } else if (grammar.accounts->parsed()) {
        cli.command = command::Accounts{};
    } else if (grammar.probe_history->parsed()) {
        // The probe dumps what the server sends for a person to read.
        if (grammar.json) {
            return tl::unexpected(
                usage_error(grammar, "--json is not available for probe-history"));
        }
        cli.command = command::ProbeHistory{};
    } else if (grammar.order_history->parsed()) {
        cli.command = grammar.history;
    } else if (grammar.lookup->parsed()) {
        // Checked here as well, although the option is required, so that lookup never runs with an
        // empty list.
        if (grammar.symbols.empty()) {
            return tl::unexpected(
                usage_error(grammar, "the following required argument was not provided: symbol"));
        }
        cli.command = command::Lookup{grammar.symbols};
    } else if (grammar.locate->parsed()) {
        if (grammar.locate_destinations->parsed()) {
            cli.command = command::Locate{locate::Destinations{}};
        } else if (grammar.locate_list->parsed()) {
            cli.command = command::Locate{locate::List{}};
        } else if (grammar.locate_request->parsed()) {
            // Converted again from the text the validator accepted. A failure is worded as a
            // missing quantity.
            const auto quantity = parse_int64(grammar.locate_quantity);
            if (!quantity) {
                return tl::unexpected(usage_error(
                    grammar, "the following required argument was not provided: quantity"));
            }
            cli.command = command::Locate{
                locate::Request{grammar.locate_symbol, *quantity, grammar.locate_destination}};
        } else if (grammar.locate_accept->parsed()) {
            cli.command = command::Locate{locate::Accept{grammar.accept_id}};
        } else if (grammar.locate_decline->parsed()) {
            cli.command = command::Locate{locate::Decline{grammar.decline_id}};
        } else {
            return tl::unexpected(
                usage_error(grammar, "a subcommand is required but one was not provided"));
        }
    } else if (grammar.tui->parsed()) {
        cli.command = command::Tui{grammar.tui_symbol};
    } else if (grammar.doctor->parsed()) {
        cli.command = command::Doctor{grammar.doctor_snapshot};
    } else if (grammar.capture->parsed()) {
        // The validator has already limited the text to 1 through 86,400, so the fallback of 30 is
        // used only if the conversion fails.
        cli.command = command::Capture{grammar.capture_out,
                                       parse_int64(grammar.capture_seconds).value_or(30)};
    } else if (grammar.quote->parsed()) {
        cli.command = command::Quote{grammar.symbols};
    } else if (grammar.watch->parsed()) {
        // Orders is only a starting value: each branch below sets the kind, and none matching is a
        // usage error.
        command::Watch watch{command::WatchWhat::Orders, {}, std::nullopt};
        // Converted from the validated text. Without --for, seconds stays empty.
        if (grammar.watch_seconds) watch.seconds = parse_int64(*grammar.watch_seconds);
        if (grammar.watch_quotes->parsed()) {
            watch.what = command::WatchWhat::Quotes;
            // Only the quotes kind takes symbols; the other kinds keep an empty list.
            watch.symbols = grammar.symbols;
        } else if (grammar.watch_orders->parsed()) {
            watch.what = command::WatchWhat::Orders;
        } else if (grammar.watch_positions->parsed()) {
            watch.what = command::WatchWhat::Positions;
        } else if (grammar.watch_account->parsed()) {
            watch.what = command::WatchWhat::Account;
        } else {
            return tl::unexpected(
                usage_error(grammar, "a subcommand is required but one was not provided"));
        }
        cli.command = std::move(watch);
    } else if (grammar.completion->parsed()) {
        // Printed like help: no configuration and no connection.
        const auto shell = shell_named(grammar.completion_shell);
        if (!shell) {
            return tl::unexpected(usage_error(grammar, "the shell must be bash, zsh or fish"));
        }
        // The script is made from this same App, so it offers the commands and options defined in
        // the Grammar.
        return tl::unexpected(ParseExit{0, completion_script(grammar.app, k_program, *shell), {}});
    } else if (grammar.help->parsed()) {
        return help_command(grammar);
    } else {
        return tl::unexpected(
            usage_error(grammar, "a subcommand is required but one was not provided"));
    }
    return cli;
}

}  // namespace

// Looks for a literal "--json" up to the first "--", without parsing, so it can answer even for
// arguments that fail to parse. For ["status", "--", "--json"] it gives false.
bool json_requested(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--") return false;
        if (arg == "--json") return true;
    }
    return false;
}

tl::expected<Cli, ParseExit> parse_command_line(const std::vector<std::string>& args) {
    Grammar grammar;
    // No arguments at all shows the top-level help as an error with status 2.
    if (args.empty()) return tl::unexpected(help_as_error(grammar, grammar.app, k_program));
    // The parser takes its arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        grammar.app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // Help and version requests stop parsing and end with status 0, their text as the output.
        return tl::unexpected(ParseExit{0, grammar.app.help(), {}});
    } catch (const CLI::CallForAllHelp&) {
        return tl::unexpected(ParseExit{0, grammar.app.help("", CLI::AppFormatMode::All), {}});
    } catch (const CLI::CallForVersion& version) {
        return tl::unexpected(ParseExit{0, std::string(version.what()) + "\n", {}});
    } catch (const CLI::ParseError& error) {
        // "locate" with nothing after it, as the last argument, shows locate's help with status 2
        // in place of the parser's message.
        if (grammar.locate->parsed() && grammar.locate->get_subcommands().empty() &&
            args.back() == "locate") {
            return tl::unexpected(
                help_as_error(grammar, *grammar.locate, std::string(k_program) + " locate"));
        }
        // A word where a command was expected is named as such rather than reported as a
        // missing command.
        const auto [command, name] = grammar.innermost();
        // For "watch frobnicate", watch needs a kind and got none, so the first leftover word that
        // does not start with '-' is named as the unrecognised subcommand.
        if (command->get_require_subcommand_min() > 0 && command->get_subcommands().empty()) {
            for (const std::string& word : command->remaining()) {
                if (word.empty() || word.front() == '-') continue;
                return tl::unexpected(usage_error(
                    grammar, fmt::format("the subcommand '{}' wasn't recognized", word)));
            }
        }
        // Any other parse error keeps the parser's own message under the innermost command's
        // usage.
        return tl::unexpected(usage_error(grammar, error.what()));
    }
    // Only a clean parse reaches build_cli, which can still refuse with a usage error.
    return build_cli(grammar);
}

tl::expected<Cli, ParseExit> parse_command_line(int argc, const char* const* argv) {
    std::vector<std::string> args;
    // argv[0] is skipped, so an argc of 0 or 1 gives an empty list and so the top-level help as an
    // error.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return parse_command_line(args);
}

}  // namespace tessaline
