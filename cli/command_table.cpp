/*
 * Builds the table of commands that the parser and the dispatcher share, one row per command path
 * such as "status" or "locate request". A row names the path, its help text, the phase it runs in,
 * a flag, a declare function and, where it runs, a variant index and a run function. The declare
 * function is called while the grammar is built: it binds options to storage held by a
 * `shared_ptr` and returns a closure that, after parsing, turns those values into a `Commands`
 * alternative, a usage message or a `ParseExit`. Numbers are bound as strings, checked by
 * validators during parsing and converted in the closure. `row_running` maps a parsed `Commands`
 * value back to its row by variant index.
 */
#include "cli/command_table.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <memory>
#include <optional>
#include <type_traits>

#include "cli/capture_command.h"
#include "cli/commands.h"
#include "cli/completion_script.h"
#include "cli/doctor.h"
#include "cli/number_parse.h"
#include "cli/output.h"
#include "cli/quote_command.h"
#include "cli/tui_command.h"
#include "cli/watch_command.h"
#include "core/broker/client_id.h"

namespace tessaline {
namespace {

// A day: a capture is held in memory until it is written.
constexpr std::int64_t k_max_capture_seconds = 86'400;
// A year: longer is surely a mistake.
constexpr std::int64_t k_max_watch_seconds = 366 * 86'400;
// How long a trading command may wait for the server's order list to show its order.
constexpr std::int64_t k_max_wait_seconds = 600;

// Finds the position of `T` among the alternatives of a `std::variant` at compile time; only the
// partial specialisation below is defined.
template <class T, class Variant>
struct AlternativeIndex;
template <class T, class... Alternatives>
struct AlternativeIndex<T, std::variant<Alternatives...>> {
    // The fold walks the alternatives left to right. A match yields `false` and stops the `&&`
    // chain, so `index` stays at the match. Any other alternative adds one and goes on. For
    // `Commands`, `Status` gives 0 and `OrderHistory` gives 5. `OrderHistory` is an alias, so
    // `OrderHistoryArgs` matches it too. A type not in the list gives the number of alternatives.
    static constexpr std::size_t value = [] {
        std::size_t index = 0;
        ((std::is_same_v<T, Alternatives> ? false : (++index, true)) && ...);
        return index;
    }();
};

// Gives the index that `Commands::index()` reports when `T` is held; `row_running` compares the
// two.
template <class T>
constexpr std::size_t alternative_of() {
    return AlternativeIndex<T, Commands>::value;
}

// The run function of a row whose command is the alternative T.
template <class T, int (*Run)(CommandContext&, const T&)>
int run_as(CommandContext& context) {
    // `std::get` throws `std::bad_variant_access` if the command holds another alternative. Rows
    // pair each run function with the index of its own type, which avoids that.
    return Run(context, std::get<T>(context.cli.command));
}

// A command without arguments.
template <class T>
std::function<Built()> no_arguments(CLI::App&, const GrammarAccess&) {
    // Declares no options. Every call of the closure builds a fresh default `T`.
    return [] { return Built{Commands{T{}}}; };
}

// The CLI11 convention is that an empty string accepts the value and any other string is the error
// shown. The empty second argument leaves the validator without a description in the help.
CLI::Validator int64_validator() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            if (parse_int64(value)) return {};
            return fmt::format("Value {} is not a signed 64-bit integer", value);
        },
        "");
}

// --- account views ------------------------------------------------------------------------

int run_status_row(CommandContext& c, const command::Status&) {
    // The account views all dereference `c.connection` and pass the chosen output format.
    return run_status(*c.connection, c.format);
}
int run_positions_row(CommandContext& c, const command::Positions&) {
    return run_positions(*c.connection, c.format);
}
int run_orders_row(CommandContext& c, const command::Orders&) {
    return run_orders(*c.connection, c.format);
}
int run_accounts_row(CommandContext& c, const command::Accounts&) {
    return run_accounts(*c.connection, c.format);
}

// --- history ------------------------------------------------------------------------------

int run_probe_history_row(CommandContext& c, const command::ProbeHistory&) {
    // The probe takes no format, which matches its row having no JSON form.
    return run_probe_history(*c.connection);
}

// All options are optional. Their storage lives in `args`, which the closure shares, so CLI11 can
// write into it after this function returns.
std::function<Built()> declare_order_history(CLI::App& command, const GrammarAccess&) {
    auto args = std::make_shared<OrderHistoryArgs>();
    command
        .add_option("-a,--account", args->account,
                    "Account ID (if omitted, uses the default from config)")
        ->type_name("ACCOUNT");
    // The dates stay strings exactly as typed; nothing here checks the YYYY-MM-DD form.
    command.add_option("-f,--from", args->from, "Start date (YYYY-MM-DD). Defaults to today")
        ->type_name("FROM");
    command.add_option("-t,--to", args->to, "End date (YYYY-MM-DD). Defaults to today")
        ->type_name("TO");
    // `capture_default_str` shows the member's initial value, "table", as the default in the help.
    command.add_option("-o,--output", args->output, "Output format: table (default), csv, json")
        ->type_name("OUTPUT")
        ->capture_default_str();
    // The closure copies the options as they stand when it runs, so it must be called after
    // parsing has filled them.
    return [args] { return Built{Commands{command::OrderHistory{*args}}}; };
}

int run_order_history_row(CommandContext& c, const command::OrderHistory& args) {
    return run_order_history(*c.connection, args, c.format);
}

// --- lookup and locate --------------------------------------------------------------------

std::function<Built()> declare_lookup(CLI::App& command, const GrammarAccess&) {
    // The positional gathers every remaining word, so "lookup AAPL MSFT" gives two symbols in the
    // order typed.
    auto symbols = std::make_shared<std::vector<std::string>>();
    command.add_option("SYMBOLS", *symbols, "Symbol(s) to look up")->required();
    return [symbols]() -> Built {
        // `required()` should already reject an empty list. This check keeps the rule that a
        // `Lookup` always holds at least one symbol.
        if (symbols->empty()) {
            return UsageMessage{"the following required argument was not provided: symbol"};
        }
        return Commands{command::Lookup{*symbols}};
    };
}

int run_lookup_row(CommandContext& c, const command::Lookup& args) {
    return run_lookup(*c.connection, args.symbols, c.format);
}

// The quantity is bound as a string so the int64 validator can reject text such as "12x" or a
// value out of 64-bit range with its own message.
std::function<Built()> declare_locate_request(CLI::App& command, const GrammarAccess&) {
    struct Args {
        std::string symbol;
        std::string quantity;
        std::optional<std::string> destination;
    };
    auto args = std::make_shared<Args>();
    command.add_option("SYMBOL", args->symbol, "Symbol to locate")->required();
    command.add_option("QUANTITY", args->quantity, "Quantity of shares")
        ->required()
        ->type_name("INT64")
        ->check(int64_validator());
    command
        .add_option("-d,--destination", args->destination,
                    "Destination (use 'locate destinations' to see options). If omitted, uses "
                    "first available")
        ->type_name("DESTINATION");
    return [args]() -> Built {
        // The validator has already accepted the text. Parsing again here gives the typed number,
        // and a failure is reported as a missing quantity rather than a crash.
        const auto quantity = parse_int64(args->quantity);
        if (!quantity) {
            return UsageMessage{"the following required argument was not provided: quantity"};
        }
        // An omitted `--destination` stays `nullopt`.
        return Commands{
            command::Locate{locate::Request{args->symbol, *quantity, args->destination}}};
    };
}

// One declaration serves both `Accept` and `Decline`: each takes a single required id and wraps it
// in `command::Locate`.
template <class Answer>
std::function<Built()> declare_locate_answer(CLI::App& command, const GrammarAccess&) {
    auto id = std::make_shared<std::string>();
    command.add_option("LOCATE_ID", *id, "Locate request ID")->required();
    return [id] { return Built{Commands{command::Locate{Answer{*id}}}}; };
}

// Used by "locate destinations" and "locate list", which take no arguments but still need the
// `Locate` wrapper.
template <class Sub>
std::function<Built()> locate_without_arguments(CLI::App&, const GrammarAccess&) {
    return [] { return Built{Commands{command::Locate{Sub{}}}}; };
}

// All five locate rows share this run function; the inner `LocateCommand` tells them apart.
int run_locate_row(CommandContext& c, const command::Locate& args) {
    return run_locate(*c.connection, args.command, c.format);
}

// --- trading -------------------------------------------------------------------------------

CLI::Validator positive_decimal_validator() {
    // Accepts only what `parse_positive_decimal` accepts, so the closures can count on its later
    // parse succeeding.
    return CLI::Validator(
        [](std::string& value) -> std::string {
            if (parse_positive_decimal(value)) return {};
            return fmt::format("Value {} is not a positive decimal number", value);
        },
        "");
}

// The id travels to the server as it is typed: it must be one both back ends carry.
CLI::Validator client_id_validator() {
    // The error text from `check_client_id` becomes the usage message, so its own rule decides
    // which ids pass.
    return CLI::Validator(
        [](std::string& value) -> std::string {
            const auto checked = check_client_id(value);
            return checked ? std::string() : checked.error().text();
        },
        "");
}

// Accepts whole seconds from 0 to `k_max_wait_seconds`. For example "0" and "600" pass, while
// "601", "-1" and "1.5" are rejected.
CLI::Validator wait_validator() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            const auto seconds = parse_int64(value);
            if (seconds && *seconds >= 0 && *seconds <= k_max_wait_seconds) return {};
            return fmt::format("Value {} is not a number of seconds from 0 to {}", value,
                               k_max_wait_seconds);
        },
        "");
}

// `-y` is always added. `--dry-run` is added only when `dry_run` points somewhere, so cancel,
// which passes null, has no dry-run flag.
void add_confirmation_flags(CLI::App& command, bool& yes, bool* dry_run) {
    command.add_flag("-y,--yes", yes, "Send without asking for confirmation");
    if (dry_run != nullptr) {
        command.add_flag("--dry-run", *dry_run,
                         "Apply every check, show what would be sent and send nothing");
    }
}

// SIDE, SYMBOL and QUANTITY are positional and must come in that order. The default wait "10"
// matches the `wait_seconds` default in `command::Order`, so the help and the built command agree.
std::function<Built()> declare_order(CLI::App& command, const GrammarAccess&) {
    struct Args {
        command::Order order;
        std::string quantity;
        std::optional<std::string> limit;
        std::optional<std::string> stop;
        std::string wait = "10";
    };
    auto args = std::make_shared<Args>();
    // The check allows only the lower-case words, so `side` always holds "buy" or "sell".
    command.add_option("SIDE", args->order.side, "buy or sell")
        ->required()
        ->check(CLI::IsMember({"buy", "sell"}));
    command.add_option("SYMBOL", args->order.symbol, "Symbol to trade")->required();
    command.add_option("QUANTITY", args->quantity, "Number of shares")
        ->required()
        ->check(positive_decimal_validator());
    // An order type is not chosen here: the presence of `--limit`, `--stop` or both is what the
    // row's help text ties to the order kinds.
    command.add_option("--limit", args->limit, "Limit price (a limit or stop-limit order)")
        ->type_name("PRICE")
        ->check(positive_decimal_validator());
    command.add_option("--stop", args->stop, "Stop price (a stop or stop-limit order)")
        ->type_name("PRICE")
        ->check(positive_decimal_validator());
    // `capture_default_str` shows the initial "day" in the help, and the check keeps the value to
    // "day" or "gtc".
    command.add_option("--tif", args->order.time_in_force, "Time in force: day or gtc")
        ->type_name("TIF")
        ->capture_default_str()
        ->check(CLI::IsMember({"day", "gtc"}));
    command
        .add_option("--client-order-id", args->order.client_order_id,
                    "The order's own id, chosen by the caller: an order already listed with it "
                    "is reported instead of sent again")
        ->type_name("ID")
        ->check(client_id_validator());
    command
        .add_option("--wait", args->wait,
                    "Seconds to wait for the order to appear in the account's order list")
        ->type_name("SECONDS")
        ->capture_default_str()
        ->check(wait_validator());
    // `-y` and `--dry-run` write straight into the stored `Order`, so the closure's copy carries
    // them with no conversion.
    add_confirmation_flags(command, args->order.yes, &args->order.dry_run);
    return [args]() -> Built {
        // Each call works on a copy and leaves the bound storage unchanged. The `value_or`
        // fallbacks of 0 and 10 only apply if a value passed its validator but then failed to
        // parse.
        command::Order order = args->order;
        order.quantity = parse_positive_decimal(args->quantity).value_or(0);
        if (args->limit) order.limit = parse_positive_decimal(*args->limit);
        // Given as "--stop 12.5", this sets `stop` to 12.5. Left out, `stop` stays `nullopt`.
        if (args->stop) order.stop = parse_positive_decimal(*args->stop);
        order.wait_seconds = parse_int64(args->wait).value_or(10);
        return Commands{order};
    };
}

int run_order_row(CommandContext& c, const command::Order& args) {
    // Order and close also receive the loaded configuration besides the connection.
    return run_order(*c.connection, *c.config, args, c.format);
}

// One optional positional serves two roles: it is an order id without `--all` and a symbol filter
// with it.
std::function<Built()> declare_cancel(CLI::App& command, const GrammarAccess&) {
    struct Args {
        std::optional<std::string> id;
        command::Cancel cancel;
    };
    auto args = std::make_shared<Args>();
    command.add_option("ID", args->id,
                       "The order's id or order chain id (as `orders --json` shows them); with "
                       "--all, a symbol whose orders to cancel");
    command.add_flag("--all", args->cancel.all, "Cancel every pending order (of SYMBOL if given)");
    add_confirmation_flags(command, args->cancel.yes, nullptr);
    return [args]() -> Built {
        command::Cancel cancel = args->cancel;
        // Worked cases: "cancel --all AAPL" gives all=true and symbol AAPL. "cancel --all" gives
        // all=true and no symbol. "cancel 123" gives order_id 123. A bare "cancel" is a usage
        // error. `order_id` and `symbol` are never both set.
        if (cancel.all) {
            cancel.symbol = args->id;
        } else if (!args->id) {
            return UsageMessage{"the following required argument was not provided: ID"};
        } else {
            cancel.order_id = args->id;
        }
        return Commands{cancel};
    };
}

int run_cancel_row(CommandContext& c, const command::Cancel& args) {
    return run_cancel(*c.connection, args, c.format);
}

// Without `--quantity` the built `Close` has no quantity, which the header describes as closing
// the whole position.
std::function<Built()> declare_close(CLI::App& command, const GrammarAccess&) {
    struct Args {
        command::Close close;
        std::optional<std::string> quantity;
        std::string wait = "10";
    };
    auto args = std::make_shared<Args>();
    command.add_option("SYMBOL", args->close.symbol, "Symbol whose position to close")->required();
    command
        .add_option("--quantity", args->quantity,
                    "Close only this many shares, by a closing market order")
        ->type_name("Q")
        ->check(positive_decimal_validator());
    command
        .add_option("--wait", args->wait,
                    "Seconds to wait for the closing order to appear in the account's order list")
        ->type_name("SECONDS")
        ->capture_default_str()
        ->check(wait_validator());
    add_confirmation_flags(command, args->close.yes, &args->close.dry_run);
    return [args]() -> Built {
        command::Close close = args->close;
        // The string is only parsed when the option was given; otherwise `quantity` stays
        // `nullopt`.
        if (args->quantity) close.quantity = parse_positive_decimal(*args->quantity);
        close.wait_seconds = parse_int64(args->wait).value_or(10);
        return Commands{close};
    };
}

int run_close_row(CommandContext& c, const command::Close& args) {
    return run_close(*c.connection, *c.config, args, c.format);
}

// --- quotes and the change stream -----------------------------------------------------------

std::function<Built()> declare_quote(CLI::App& command, const GrammarAccess&) {
    // Unlike lookup, the closure has no empty-list guard and relies on `required()` alone.
    auto symbols = std::make_shared<std::vector<std::string>>();
    command.add_option("SYMBOLS", *symbols, "Symbol(s) to quote")->required();
    return [symbols] { return Built{Commands{command::Quote{*symbols}}}; };
}

int run_quote_row(CommandContext& c, const command::Quote& args) {
    // This command connects itself through the back end's `connect`, so it prints the connecting
    // line first and is passed the config and connector rather than a connection.
    report_line(c.connecting_line);
    return run_quote(*c.config, c.back_end->connect, args, c.format);
}

// One instance per watch kind. Only quotes declares a SYMBOLS positional, so for the other kinds
// the symbol list is always empty.
template <command::WatchWhat What>
std::function<Built()> declare_watch(CLI::App& command, const GrammarAccess&) {
    struct Args {
        std::vector<std::string> symbols;
        std::optional<std::string> seconds;
    };
    auto args = std::make_shared<Args>();
    if constexpr (What == command::WatchWhat::Quotes) {
        command.add_option("SYMBOLS", args->symbols, "Symbol(s) to watch")->required();
    }
    // `--for` takes 1 to `k_max_watch_seconds` seconds. Zero is rejected here, though the trading
    // `--wait` allows it.
    command.add_option("--for", args->seconds, "Stop after this many seconds of live stream")
        ->type_name("SECONDS")
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                const auto seconds = parse_int64(value);
                if (seconds && *seconds > 0 && *seconds <= k_max_watch_seconds) return {};
                return fmt::format("Value {} is not a number of seconds from 1 to {}", value,
                                   k_max_watch_seconds);
            },
            ""));
    return [args]() -> Built {
        // Without `--for`, `seconds` stays `nullopt`.
        command::Watch watch{What, args->symbols, std::nullopt};
        if (args->seconds) watch.seconds = parse_int64(*args->seconds);
        return Commands{watch};
    };
}

// As with quote, it announces the connection and hands the connector on instead of using an open
// connection.
int run_watch_row(CommandContext& c, const command::Watch& args) {
    report_line(c.connecting_line);
    return run_watch(*c.config, c.back_end->connect, args, c.format);
}

// --- commands that connect themselves or do not connect -----------------------------------

std::function<Built()> declare_doctor(CLI::App& command, const GrammarAccess&) {
    // The flag's storage is shared with the closure the same way as the other options.
    auto snapshot = std::make_shared<bool>(false);
    command.add_flag("--snapshot", *snapshot,
                     "Also log in, collect the account snapshot and count the messages of each "
                     "type that arrived, were read and could not be read");
    return [snapshot] { return Built{Commands{command::Doctor{*snapshot}}}; };
}

// Doctor runs before the configuration is loaded, so it receives the config path from the command
// line (`c.cli.config`), not a loaded `Config`.
int run_doctor_row(CommandContext& c, const command::Doctor& args) {
    // It reads the configuration itself, without the credential move of a normal load (unless
    // --snapshot logs in, after the checks).
    std::optional<BrokerType> broker;
    // A broker given on the command line takes priority. Otherwise `broker` stays empty and the
    // lambda falls back to the broker type in the configuration it is handed.
    if (c.broker_option != nullptr) broker = c.broker_option->type;
    SnapshotConnect snapshot;
    // Without `--snapshot` the connector stays default-constructed (empty), which is how
    // `run_doctor` is told not to connect.
    if (args.snapshot) {
        snapshot = [broker](const Config& config) {
            return back_end_of(broker.value_or(config.broker.broker_type)).connect(config);
        };
    }
    return run_doctor(c.cli.config, broker, c.format, snapshot);
}

std::function<Built()> declare_capture(CLI::App& command, const GrammarAccess&) {
    struct Args {
        std::string out;
        std::string seconds = "30";
    };
    auto args = std::make_shared<Args>();
    // Only the option is required here; the rule that the file must not exist yet is stated in the
    // help and not checked in this code.
    command.add_option("--out", args->out, "File to write; it must not exist yet")
        ->required()
        ->type_name("FILE");
    // The initial "30" serves as both the help default and the closure's fallback. The limit of
    // `k_max_capture_seconds` caps a capture that is held in memory.
    command
        .add_option("--seconds", args->seconds, "How long to keep the stream open after connecting")
        ->type_name("SECONDS")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                const auto seconds = parse_int64(value);
                if (seconds && *seconds > 0 && *seconds <= k_max_capture_seconds) return {};
                return fmt::format("Value {} is not a number of seconds from 1 to {}", value,
                                   k_max_capture_seconds);
            },
            ""));
    return [args] {
        return Built{
            Commands{command::Capture{args->out, parse_int64(args->seconds).value_or(30)}}};
    };
}

// The capture gets the config, the back end's option value and connector, and the connecting line,
// and connects itself.
int run_capture_row(CommandContext& c, const command::Capture& args) {
    return run_capture(CaptureStart{c.config, c.back_end->option_value, c.back_end->connect,
                                    c.connecting_line, args},
                       c.format);
}

// An optional positional: without it, `symbol` stays `nullopt` and the view starts with no symbol
// selected.
std::function<Built()> declare_tui(CLI::App& command, const GrammarAccess&) {
    auto symbol = std::make_shared<std::optional<std::string>>();
    command.add_option("SYMBOL", *symbol, "Symbol to select at the start");
    return [symbol] { return Built{Commands{command::Tui{*symbol}}}; };
}

int run_tui_row(CommandContext& c, const command::Tui& args) {
    // The view gets the config path and the back end's display name besides the connector.
    return run_tui(TuiStart{c.config, c.config_path, c.back_end->display_name, c.back_end->connect,
                            args.symbol});
}

// --- answered by the parser ---------------------------------------------------------------

std::function<Built()> declare_completion(CLI::App& command, const GrammarAccess& grammar) {
    // The IsMember check limits the name to four shells; `shell_named` is checked again in the
    // closure before the name is used.
    auto shell_name = std::make_shared<std::string>();
    command.add_option("SHELL", *shell_name, "bash, zsh, fish or powershell")
        ->required()
        ->check(CLI::IsMember({"bash", "zsh", "fish", "powershell"}));
    // The closure keeps a pointer to the root app, so the root has to outlive every use of the
    // closure.
    const CLI::App* root = grammar.root;
    return [shell_name, root]() -> Built {
        // Printed like help: no configuration and no connection.
        const auto shell = shell_named(*shell_name);
        if (!shell) return UsageMessage{"the shell must be bash, zsh, fish or powershell"};
        // The script goes out like help text: status 0 on stdout and nothing on stderr.
        return ParseExit{0, completion_script(*root, root->get_name(), *shell), {}};
    };
}

// Each word names one level below the previous one. For example "help locate request" walks root
// to "locate" to "request" and builds the name "<root> locate request" for the heading.
std::function<Built()> declare_help(CLI::App& command, const GrammarAccess& grammar) {
    auto topic = std::make_shared<std::vector<std::string>>();
    command.add_option("COMMAND", *topic, "Print help for the subcommand(s)");
    // A copy of the grammar access is taken so the closure does not refer to the caller's object.
    GrammarAccess access = grammar;
    return [topic, access]() -> Built {
        const CLI::App* current = access.root;
        std::string name = current->get_name();
        for (const std::string& word : *topic) {
            const CLI::App* next = nullptr;
            // An empty filter lists every subcommand. When two names match, the later one wins.
            for (const CLI::App* sub : current->get_subcommands({})) {
                if (sub->get_name() == word) next = sub;
            }
            // Any word that names no child of the current level is a usage error, even after
            // earlier words matched.
            if (next == nullptr) {
                return UsageMessage{fmt::format("the subcommand '{}' wasn't recognized", word)};
            }
            current = next;
            name += " " + word;
        }
        // With no words, `current` is still the root, so this prints the top-level help.
        return access.help(*current, name);
    };
}

using P = CommandPhase;

// In the order the help lists them.
const CommandRow k_rows[] = {
    {"status", "Connect and show account status", P::Connected, true, no_arguments<command::Status>,
     alternative_of<command::Status>(), run_as<command::Status, run_status_row>},
    {"positions", "Connect and show open positions", P::Connected, true,
     no_arguments<command::Positions>, alternative_of<command::Positions>(),
     run_as<command::Positions, run_positions_row>},
    {"orders", "Connect and show pending orders", P::Connected, true, no_arguments<command::Orders>,
     alternative_of<command::Orders>(), run_as<command::Orders, run_orders_row>},
    {"accounts", "Show accounts", P::Connected, true, no_arguments<command::Accounts>,
     alternative_of<command::Accounts>(), run_as<command::Accounts, run_accounts_row>},
    // The probe dumps what the server sends for a person to read; it has no JSON form.
    {"probe-history", "Probe trade journal and trade history endpoints (dumps raw JSON)",
     P::Connected, false, no_arguments<command::ProbeHistory>,
     alternative_of<command::ProbeHistory>(), run_as<command::ProbeHistory, run_probe_history_row>},
    {"order-history", "Dump order history for a date range", P::Connected, true,
     declare_order_history, alternative_of<command::OrderHistory>(),
     run_as<command::OrderHistory, run_order_history_row>},
    {"lookup", "Look up a symbol and show instrument info (including ETB/HTB borrow status)",
     P::Connected, true, declare_lookup, alternative_of<command::Lookup>(),
     run_as<command::Lookup, run_lookup_row>},
    {"locate", "Short locate operations", P::Connected, false, nullptr},
    {"locate destinations", "Show available short locate destinations", P::Connected, true,
     locate_without_arguments<locate::Destinations>, alternative_of<command::Locate>(),
     run_as<command::Locate, run_locate_row>},
    {"locate list", "Show current short locate requests", P::Connected, true,
     locate_without_arguments<locate::List>, alternative_of<command::Locate>(),
     run_as<command::Locate, run_locate_row>},
    {"locate request", "Request a short locate quote", P::Connected, true, declare_locate_request,
     alternative_of<command::Locate>(), run_as<command::Locate, run_locate_row>},
    {"locate accept", "Accept a quoted short locate", P::Connected, true,
     declare_locate_answer<locate::Accept>, alternative_of<command::Locate>(),
     run_as<command::Locate, run_locate_row>},
    {"locate decline", "Decline a quoted short locate", P::Connected, true,
     declare_locate_answer<locate::Decline>, alternative_of<command::Locate>(),
     run_as<command::Locate, run_locate_row>},
    {"order", "Send an order: market, or limit / stop / stop-limit with --limit and --stop",
     P::Connected, true, declare_order, alternative_of<command::Order>(),
     run_as<command::Order, run_order_row>},
    {"cancel", "Cancel a pending order, or with --all every pending order (of a symbol)",
     P::Connected, true, declare_cancel, alternative_of<command::Cancel>(),
     run_as<command::Cancel, run_cancel_row>},
    {"close", "Close a position: all of it, or --quantity shares by a closing market order",
     P::Connected, true, declare_close, alternative_of<command::Close>(),
     run_as<command::Close, run_close_row>},
    {"quote", "Wait up to 5 s for a quote of each symbol and print bid, ask and last",
     P::AfterConfig, true, declare_quote, alternative_of<command::Quote>(),
     run_as<command::Quote, run_quote_row>},
    {"watch",
     "Stream changes of quotes, orders, positions or the account metrics, one line each, until "
     "Ctrl+C or --for ends",
     P::AfterConfig, false, nullptr},
    {"watch quotes", "Stream the quotes of the symbols", P::AfterConfig, true,
     declare_watch<command::WatchWhat::Quotes>, alternative_of<command::Watch>(),
     run_as<command::Watch, run_watch_row>},
    {"watch orders", "Stream every order change", P::AfterConfig, true,
     declare_watch<command::WatchWhat::Orders>, alternative_of<command::Watch>(),
     run_as<command::Watch, run_watch_row>},
    {"watch positions", "Stream every position change", P::AfterConfig, true,
     declare_watch<command::WatchWhat::Positions>, alternative_of<command::Watch>(),
     run_as<command::Watch, run_watch_row>},
    {"watch account", "Stream the account metrics", P::AfterConfig, true,
     declare_watch<command::WatchWhat::Account>, alternative_of<command::Watch>(),
     run_as<command::Watch, run_watch_row>},
    {"doctor", "Check the configuration, credentials, connection and clock without logging in",
     P::BeforeConfig, true, declare_doctor, alternative_of<command::Doctor>(),
     run_as<command::Doctor, run_doctor_row>},
    {"capture",
     "Connect, keep the stream open and write every message seen to a file, with secrets and "
     "identities replaced (for bug reports and test fixtures)",
     P::AfterConfig, true, declare_capture, alternative_of<command::Capture>(),
     run_as<command::Capture, run_capture_row>},
    {"completion", "Print the shell completion script for bash, zsh, fish or PowerShell", P::Parse,
     false, declare_completion},
    {"tui", "Open the full-screen terminal view of the account, with hotkeys for orders",
     P::AfterConfig, false, declare_tui, alternative_of<command::Tui>(),
     run_as<command::Tui, run_tui_row>},
    {"help", "Print this message or the help of the given subcommand(s)", P::Parse, false,
     declare_help},
};

}  // namespace

// Exposes the rows in help order. The span refers to the static array and stays valid for the life
// of the program.
std::span<const CommandRow> command_table() { return k_rows; }

// Finds the row that runs a parsed command by variant index.
const CommandRow* row_running(const Commands& command) {
    for (const CommandRow& row : k_rows) {
        // Rows with no run function, which are the "locate" and "watch" group rows and the
        // parse-phase rows completion and help, never match. The locate rows share one index, and
        // so do the watch rows, so the first such row is returned; within each group they share
        // one run function. If no row matches, the result is `nullptr`.
        if (row.run != nullptr && row.alternative == command.index()) return &row;
    }
    return nullptr;
}

}  // namespace tessaline
