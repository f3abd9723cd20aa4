// The locate commands: list destinations and requests from the snapshot, request a quote and
// wait for it on the event stream, accept or decline a quote.
#include <fmt/format.h>

#include <chrono>

#include "cli/commands.h"
#include "cli/json_views.h"
#include "cli/output.h"
#include "cli/read_warnings.h"
#include "cli/utf8_text.h"
#include "core/text/ascii.h"

namespace tessaline {
namespace {

// Limits the wait for a quote in request_quote. The "up to 30s" message there repeats this value.
constexpr auto k_quote_window = std::chrono::seconds(30);

int show_destinations(const AccountState& state, ResultFormat format) {
    // JSON always prints the document, an empty array included. Only the text form uses the "none
    // available" message.
    if (format == ResultFormat::Json) {
        print_json_document(json_views::locate_destinations(state));
        return 0;
    }
    if (state.short_locate_destinations.empty()) {
        print_line("No short locate destinations available.");
        return 0;
    }
    print_line("=== Short Locate Destinations ===");
    for (const auto& destination : state.short_locate_destinations) {
        print_line(fmt::format("  {}", destination));
    }
    return 0;
}

int show_requests(const AccountState& state, ResultFormat format) {
    if (format == ResultFormat::Json) {
        print_json_document(json_views::locate_requests(state));
        return 0;
    }
    if (state.short_locate_requests.empty()) {
        print_line("No short locate requests.");
        return 0;
    }
    // One format serves both the header and each row. fmt::runtime passes it in as a runtime
    // string.
    constexpr std::string_view row = "{:<12} {:<8} {:>8} {:>10} {:>12} {:>12} {:>10}";
    print_line(fmt::format(fmt::runtime(row), "ID", "Symbol", "ReqQty", "Status", "AvailQty",
                           "Rate/Share", "TotalCost"));
    print_line(std::string(76, '-'));
    for (const ShortLocateRequest& request : state.short_locate_requests) {
        // A request counts as quoted once it has an expiry. Before that, the three quote columns
        // show "--".
        const bool quoted = request.expires_at.has_value();
        // first_chars keeps the ID within its 12-wide column.
        print_line(fmt::format(fmt::runtime(row), first_chars(request.id, 12), request.symbol,
                               request.requested_quantity, to_string(request.status),
                               quoted ? fmt::format("{}", request.available_quantity) : "--",
                               quoted ? fmt::format("{:.4f}", request.rate_per_share) : "--",
                               quoted ? fmt::format("{:.2f}", request.total_cost) : "--"));
    }
    return 0;
}

void print_result(const ShortLocateRequest& request) {
    print_line("=== Short Locate Result ===");
    print_line(fmt::format("ID:          {}", request.id));
    print_line(fmt::format("Symbol:      {}", request.symbol));
    print_line(fmt::format("Requested:   {} shares", request.requested_quantity));
    print_line(fmt::format("Status:      {}", to_string(request.status)));
    // Without an expiry there is no quote, so the figures and the accept/decline hints are left
    // out.
    if (!request.expires_at) return;
    print_line(fmt::format("Available:   {} shares", request.available_quantity));
    print_line(fmt::format("Rate/Share:  ${:.4f}", request.rate_per_share));
    print_line(fmt::format("Total Cost:  ${:.2f}", request.total_cost));
    print_line(fmt::format("Expires:     {}", *request.expires_at));
    print_line("");
    print_line(fmt::format("To accept:  tessaline-cli locate accept {}", request.id));
    print_line(fmt::format("To decline: tessaline-cli locate decline {}", request.id));
}

int request_quote(ConnectResult& connection, const locate::Request& args, ResultFormat format) {
    // Rejects zero and negative quantities before anything is sent.
    if (args.quantity < 1) return report_failure(format, "Quantity must be a positive number.");
    std::string destination;
    if (args.destination) {
        destination = *args.destination;
    } else if (!connection.state.short_locate_destinations.empty()) {
        destination = connection.state.short_locate_destinations.front();
        report_line(fmt::format("Using destination: {}", destination));
    } else {
        return report_failure(format,
                              "No short locate destinations available. Cannot submit request.");
    }
    const std::string symbol = to_upper_utf8(args.symbol);
    report_line(fmt::format("Requesting short locate: {} x {} shares via {}...", symbol,
                            args.quantity, destination));

    // The stream is opened before the request is sent, so an answer that arrives quickly already
    // has a receiver waiting.
    auto receiver = open_event_stream(connection, format);
    if (!receiver) return receiver.error();

    if (auto sent = connection.broker->request_short_locate(symbol, args.quantity, destination);
        !sent) {
        return report_failure(format, fmt::format("Request failed: {}", sent.error().display()),
                              sent.error());
    }
    // Without a quote the JSON document is null; the text form says so on stderr only.
    const auto no_quote = [&] {
        if (format == ResultFormat::Json) print_json_document(json_views::locate_quote({}));
        return 0;
    };
    // The deadline is fixed once, and each receive waits only for the time left. Unrelated updates
    // therefore cannot stretch the total wait past 30 seconds.
    const auto deadline = std::chrono::steady_clock::now() + k_quote_window;
    report_line("Waiting for quote (up to 30s)...");
    MessageTallies unreadable;
    while (true) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        auto update = receiver->recv_timeout(deadline - now);
        if (!update) {
            // A disconnect ends the wait at once. Any other receive error is treated as running
            // out of time.
            if (update.error() == RecvError::Disconnected) {
                report_line("WS disconnected.");
                return no_quote();
            }
            break;
        }
        // Tallies build up across the whole wait, so each warning counts every unreadable message
        // seen since the request.
        note_unreadable(unreadable, *update);
        warn_unreadable(unreadable, {AccountDataKind::ShortLocates}, format);
        const auto* locate = std::get_if<update::ShortLocate>(&*update);
        // The first short-locate update whose symbol equals the requested one, ignoring ASCII
        // case, is taken as the answer. Other kinds of updates and other symbols are skipped.
        if (locate && ascii_iequal(locate->request.symbol, symbol)) {
            if (format == ResultFormat::Json) {
                print_json_document(json_views::locate_quote(locate->request));
            } else {
                print_result(locate->request);
            }
            return 0;
        }
    }
    report_line("Timed out waiting for locate quote.");
    // A timeout still exits with status 0. JSON output gets the null document.
    return no_quote();
}

}  // namespace

// Dispatches on the locate subcommand. Listing, destinations and requests first warn about
// unreadable short-locate messages in the snapshot. Accept and decline go straight to the broker
// without that warning.
int run_locate(ConnectResult& connection, const LocateCommand& command, ResultFormat format) {
    const Broker& broker = *connection.broker;
    return std::visit(
        [&](const auto& args) -> int {
            using Args = std::decay_t<decltype(args)>;
            const auto warn = [&] {
                warn_unreadable(connection.state.message_tallies, {AccountDataKind::ShortLocates},
                                format);
            };
            if constexpr (std::is_same_v<Args, locate::Destinations>) {
                warn();
                return show_destinations(connection.state, format);
            } else if constexpr (std::is_same_v<Args, locate::List>) {
                warn();
                return show_requests(connection.state, format);
            } else if constexpr (std::is_same_v<Args, locate::Request>) {
                warn();
                return request_quote(connection, args, format);
            } else if constexpr (std::is_same_v<Args, locate::Accept>) {
                // The broker error is passed along so the JSON form can report it as an error
                // object.
                if (auto done = broker.accept_short_locate(args.locate_id); !done) {
                    return report_failure(format,
                                          fmt::format("Failed to accept locate {}: {}",
                                                      args.locate_id, done.error().display()),
                                          done.error());
                }
                if (format == ResultFormat::Json) {
                    // The document reports the status the command asked for, built from the id
                    // argument, not a status read back from the broker.
                    print_json_document(
                        json_views::locate_decision(args.locate_id, ShortLocateStatus::Accepted));
                } else {
                    print_line(fmt::format("Locate {} accepted.", args.locate_id));
                }
                return 0;
            } else {
                if (auto done = broker.decline_short_locate(args.locate_id); !done) {
                    return report_failure(format,
                                          fmt::format("Failed to decline locate {}: {}",
                                                      args.locate_id, done.error().display()),
                                          done.error());
                }
                if (format == ResultFormat::Json) {
                    print_json_document(
                        json_views::locate_decision(args.locate_id, ShortLocateStatus::Declined));
                } else {
                    print_line(fmt::format("Locate {} declined.", args.locate_id));
                }
                return 0;
            }
        },
        command);
}

}  // namespace tessaline
