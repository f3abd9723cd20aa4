// The command line: the parsed invocation (`Cli`) and the parser that builds it. Parsing is a
// pure function so help, version and usage errors can be checked without running the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <variant>
#include <vector>

namespace tessaline {

struct OrderHistoryArgs {
    std::optional<std::string> account;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::string output = "table";
    bool operator==(const OrderHistoryArgs&) const = default;
};

namespace locate {
struct Destinations {
    bool operator==(const Destinations&) const = default;
};
struct List {
    bool operator==(const List&) const = default;
};
struct Request {
    std::string symbol;
    std::int64_t quantity = 0;
    std::optional<std::string> destination;
    bool operator==(const Request&) const = default;
};
struct Accept {
    std::string locate_id;
    bool operator==(const Accept&) const = default;
};
struct Decline {
    std::string locate_id;
    bool operator==(const Decline&) const = default;
};
}  // namespace locate

using LocateCommand = std::variant<locate::Destinations, locate::List, locate::Request,
                                   locate::Accept, locate::Decline>;

namespace command {
struct Status {
    bool operator==(const Status&) const = default;
};
struct Positions {
    bool operator==(const Positions&) const = default;
};
struct Orders {
    bool operator==(const Orders&) const = default;
};
struct Accounts {
    bool operator==(const Accounts&) const = default;
};
struct ProbeHistory {
    bool operator==(const ProbeHistory&) const = default;
};
using OrderHistory = OrderHistoryArgs;
struct Lookup {
    std::vector<std::string> symbols;  // at least one, as typed
    bool operator==(const Lookup&) const = default;
};
struct Locate {
    LocateCommand command;
    bool operator==(const Locate&) const = default;
};
// The terminal view; it keeps a live session instead of taking the one-shot connection.
struct Tui {
    std::optional<std::string> symbol;
    bool operator==(const Tui&) const = default;
};
// Checks the setup; runs before the configuration is loaded and connects only with `snapshot`
// (log in, collect the snapshot, count the messages by type).
struct Doctor {
    bool snapshot = false;
    bool operator==(const Doctor&) const = default;
};
// Connects, keeps the stream open for `seconds` and writes everything seen, redacted, to `out`.
struct Capture {
    std::string out;
    std::int64_t seconds = 30;
    bool operator==(const Capture&) const = default;
};
// Sends one order. Prices and the quantity are positive and finite; `side` and `time_in_force`
// are as typed in lower case ("buy", "day").
struct Order {
    std::string side;
    std::string symbol;
    double quantity = 0;
    std::optional<double> limit;
    std::optional<double> stop;
    std::string time_in_force = "day";
    std::optional<std::string> client_order_id;
    bool dry_run = false;
    bool yes = false;
    std::int64_t wait_seconds = 10;
    bool operator==(const Order&) const = default;
};
// Cancels one pending order (by its order id or order chain id), or with `all` every pending
// order, of `symbol` when given.
struct Cancel {
    std::optional<std::string> order_id;
    bool all = false;
    std::optional<std::string> symbol;
    bool yes = false;
    bool operator==(const Cancel&) const = default;
};
// Closes the position in a symbol: all of it, or `quantity` by a closing market order.
struct Close {
    std::string symbol;
    std::optional<double> quantity;
    bool dry_run = false;
    bool yes = false;
    std::int64_t wait_seconds = 10;
    bool operator==(const Close&) const = default;
};
// Connects, waits up to 5 s for a quote of each symbol and prints them.
struct Quote {
    std::vector<std::string> symbols;  // at least one, as typed
    bool operator==(const Quote&) const = default;
};
enum class WatchWhat { Quotes, Orders, Positions, Account };
// Streams the changes of one kind through a live session until stopped or `seconds` end.
struct Watch {
    WatchWhat what = WatchWhat::Orders;
    std::vector<std::string> symbols;  // quotes only: at least one, as typed
    std::optional<std::int64_t> seconds;
    bool operator==(const Watch&) const = default;
};
}  // namespace command

using Commands =
    std::variant<command::Status, command::Positions, command::Orders, command::Accounts,
                 command::ProbeHistory, command::OrderHistory, command::Lookup, command::Locate,
                 command::Tui, command::Doctor, command::Capture, command::Order, command::Cancel,
                 command::Close, command::Quote, command::Watch>;

// Values are kept exactly as typed.
struct Cli {
    std::optional<std::string> config;
    std::optional<std::string> broker;
    Commands command;
    // --json: the result as one JSON document, failures as a JSON error object and exit
    // statuses that tell causes apart.
    bool json = false;
    bool operator==(const Cli&) const = default;
};

// How the process ends when the command line does not name a command to run: help and
// version (status 0, text for stdout) or a usage error (status 2, text for stderr).
struct ParseExit {
    int status = 0;
    std::string out;
    std::string err;
};

// Whether the arguments ask for --json, for the report of a command line that does not parse:
// the option counts wherever it stands before a "--".
bool json_requested(const std::vector<std::string>& args);

// `args` are the arguments after the program name.
tl::expected<Cli, ParseExit> parse_command_line(const std::vector<std::string>& args);
tl::expected<Cli, ParseExit> parse_command_line(int argc, const char* const* argv);

}  // namespace tessaline
