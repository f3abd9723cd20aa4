// The order-history and probe-history commands: ask the broker for a range of New York days and
// collect the orders that arrive on the event stream for a fixed time.
#include <fmt/format.h>

#include <chrono>

#include "cli/commands.h"
#include "cli/history_format.h"
#include "cli/ny_calendar.h"
#include "cli/output.h"
#include "cli/read_warnings.h"

namespace tessaline {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto k_history_window = std::chrono::seconds(15);
constexpr auto k_probe_window = std::chrono::seconds(10);

std::string_view or_unknown(const std::optional<std::string>& value) {
    return value ? std::string_view(*value) : std::string_view("?");
}

// Waits for the next update for at most the time left before `deadline`; nothing when the
// deadline has passed, the wait timed out or the channel is closed (`disconnected`, when given,
// tells).
std::optional<StreamUpdate> next_update(UpdateReceiver& receiver, Clock::time_point deadline,
                                        bool* disconnected = nullptr) {
    const auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    auto update = receiver.recv_timeout(deadline - now);
    if (update) return std::move(*update);
    if (disconnected) *disconnected = update.error() == RecvError::Disconnected;
    return std::nullopt;
}

std::optional<const date::time_zone*> load_new_york() {
    auto ny = new_york_zone();
    if (!ny) {
        report_line(fmt::format("Time zone database unavailable: {}", ny.error()));
        return std::nullopt;
    }
    return *ny;
}

struct DayRange {
    EpochMillis start = 0;
    EpochMillis end = 0;
};

// The range the order history asks for: from New York midnight of --from (default: of the New
// York day of the local date) to the end of the New York day --to (default: now). A bad date or
// a missing time-zone database gives the line that says what went wrong.
tl::expected<DayRange, std::string> requested_range(const OrderHistoryArgs& args) {
    const auto ny = new_york_zone();
    if (!ny) return tl::unexpected(fmt::format("Time zone database unavailable: {}", ny.error()));
    const LocalNow local = read_local_now();

    DayRange range;
    if (args.from) {
        const auto day = parse_day(*args.from);
        if (!day) {
            return tl::unexpected(fmt::format("Invalid date '{}': {} (expected YYYY-MM-DD)",
                                              *args.from, day.error()));
        }
        const auto midnight = midnight_et(*ny, *day);
        if (!midnight) {
            return tl::unexpected(fmt::format("Failed to convert date '{}' to ET", *args.from));
        }
        range.start = *midnight;
    } else {
        const auto midnight = default_start(*ny, local);
        if (!midnight) return tl::unexpected(std::string("failed to compute midnight ET"));
        range.start = *midnight;
    }

    range.end = local.now;
    if (args.to) {
        const auto day = parse_day(*args.to);
        if (!day) {
            return tl::unexpected(fmt::format("Invalid date '{}': {}", *args.to, day.error()));
        }
        range.end = end_of_day_et(*ny, *day).value_or(local.now);
    }
    return range;
}

}  // namespace

int run_order_history(ConnectResult& connection, const OrderHistoryArgs& args,
                      ResultFormat format) {
    const Broker& broker = *connection.broker;
    if (args.account) {
        if (auto switched = broker.switch_account(*args.account); !switched) {
            return report_failure(format,
                                  fmt::format("Failed to switch to account {}: {}", *args.account,
                                              switched.error().display()),
                                  switched.error());
        }
        report_line(fmt::format("Switched to account {}", *args.account));
    }

    const auto range = requested_range(args);
    if (!range) return report_failure(format, range.error());
    const auto [start, end] = *range;

    report_line(
        fmt::format("Requesting order history: {} to {} (ET)", utc_text(start), utc_text(end)));

    auto receiver = open_event_stream(connection, format);
    if (!receiver) return receiver.error();

    if (auto sent = broker.request_order_history(start, end); !sent) {
        return report_failure(format, fmt::format("Request failed: {}", sent.error().display()),
                              sent.error());
    }

    // The server pushes the history in any number of ORDERS messages; there is no end marker,
    // so everything that arrives within the window counts. Each batch is written into the
    // listing as it comes and then released.
    // --json is the JSON listing whatever -o says.
    const HistoryFormat listing_format =
        format == ResultFormat::Json ? HistoryFormat::Json : history_format(args.output);
    HistoryListing listing(listing_format);
    const auto deadline = Clock::now() + k_history_window;
    MessageTallies unreadable;
    while (auto update = next_update(*receiver, deadline)) {
        if (const auto* orders = std::get_if<update::Orders>(&*update)) listing.add(orders->orders);
        // TWS sends its orders one at a time.
        if (const auto* changed = std::get_if<update::OrderChanged>(&*update))
            listing.add(changed->order);
        note_unreadable(unreadable, *update);
    }
    warn_unreadable(unreadable, {AccountDataKind::Orders}, format);

    if (listing.size() == 0) {
        report_line("No orders found for the specified date range.");
        // Under --json an empty history is still a document: the empty array.
        if (format == ResultFormat::Json) listing.write(print_raw_text);
        return 0;
    }
    report_line(fmt::format("{} orders found.", listing.size()));
    // CSV and JSON keep the texts as they are, in their own escaping; the table is for a terminal.
    if (listing_format == HistoryFormat::Table) {
        listing.write(print_text);
    } else {
        listing.write(print_raw_text);
    }
    return 0;
}

int run_probe_history(ConnectResult& connection) {
    const auto& handshake_orders = connection.state.orders;
    report_line(fmt::format("Orders from WS handshake: {}", handshake_orders.size()));
    for (const Order& order : handshake_orders) {
        report_line(fmt::format("  [handshake] {} {} chain={}", or_unknown(order.instrument),
                                or_unknown(order.status), or_unknown(order.orderChainId)));
    }

    auto receiver =
        open_event_stream(connection, ResultFormat::Text, [](const StreamUpdate& update) {
            if (const auto* orders = std::get_if<update::Orders>(&update)) {
                report_line(fmt::format("[pre-POST ws] got {} orders", orders->orders.size()));
            } else if (std::holds_alternative<update::OrderChanged>(update)) {
                report_line("[pre-POST ws] got 1 orders");
            }
        });
    if (!receiver) return 1;

    const auto ny = load_new_york();
    if (!ny) return 1;
    const LocalNow local = read_local_now();
    const auto start = default_start(*ny, local);
    if (!start) {
        report_line("failed to compute midnight ET");
        return 1;
    }
    const EpochMillis end = local.now;
    report_line(fmt::format("POST /api/orders/historyToOrders from={} to={} ({} -> {})", *start,
                            end, et_text(*ny, *start), local_text(end, local.utc_offset_seconds)));

    if (auto sent = connection.broker->request_order_history(*start, end); !sent) {
        report_line(fmt::format("POST failed: {}", sent.error().display()));
        return 1;
    }
    report_line("POST sent, listening for WS response...");

    std::size_t total = 0;
    const auto deadline = Clock::now() + k_probe_window;
    bool disconnected = false;
    while (auto update = next_update(*receiver, deadline, &disconnected)) {
        if (const auto* orders = std::get_if<update::Orders>(&*update)) {
            print_line(fmt::format("=== ORDERS event: account={} count={} ===", orders->account_id,
                                   orders->orders.size()));
            for (const Order& order : orders->orders) print_raw_line(order_pretty_json(order));
            total += orders->orders.size();
        } else if (const auto* changed = std::get_if<update::OrderChanged>(&*update)) {
            print_line(
                fmt::format("=== ORDERS event: account={} count=1 ===", changed->account_id));
            print_raw_line(order_pretty_json(changed->order));
            ++total;
        } else if (const auto* unreadable = std::get_if<update::Unreadable>(&*update)) {
            report_line(fmt::format("[ws] {} message could not be read: {}", unreadable->type,
                                    unreadable->error));
        } else if (!std::holds_alternative<update::IdleTick>(*update)) {
            report_line(fmt::format("[ws] other event: Discriminant({})", update->index()));
        }
    }
    if (disconnected) report_line("[ws] disconnected");

    if (total == 0) {
        print_line("No ORDERS events received within 10s after POST.");
    } else {
        print_line(fmt::format("Total orders received: {}", total));
    }
    return 0;
}

}  // namespace tessaline
