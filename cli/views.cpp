/*
 * Builds the plain-text snapshot views of an AccountState, plus the run_* entry points that choose
 * between them and their JSON counterparts. Each view appends to one string through line(), which
 * adds the line break. The row and metrics formatters are also used by the watch command, so its
 * lines match these tables. The run_* functions first warn about unreadable messages of the data
 * kinds their view shows, then print either the JSON document or the text, and return 0.
 */
#include "cli/views.h"

#include <fmt/format.h>

#include <iterator>
#include <optional>

#include "cli/commands.h"
#include "cli/json_views.h"
#include "cli/output.h"
#include "cli/read_warnings.h"

namespace tessaline {
namespace views {
namespace {

// An account whose paper flag is unknown is labelled Live, not Paper.
const char* paper_or_live(const AccountInfo& account) {
    return account.paper.value_or(false) ? "Paper" : "Live";
}

// Formats straight onto the end of `out` and then adds '\n', so each call makes exactly one line;
// line(out, "") makes an empty line.
template <typename... Args>
void line(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
    fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
    out.push_back('\n');
}

// The metrics of the status view, in its order and with its labels.
struct MetricRow {
    const char* label;
    // Pointer to an optional member of AccountMetrics, read with `.*`, so this one table drives
    // both the status block and metrics_line; a row whose value is empty is skipped by both.
    std::optional<double> AccountMetrics::*member;
};
constexpr MetricRow k_metric_rows[] = {
    {"Equity", &AccountMetrics::equity},
    {"Cash Balance", &AccountMetrics::cashWithoutLoan},
    {"Available Funds", &AccountMetrics::availableFunds},
    {"Open P&L", &AccountMetrics::openPl},
    {"Initial Margin", &AccountMetrics::initialMargin},
};

// Falls back from the symbol to the position key's code, then to "?", so the first column is never
// empty.
std::string position_symbol(const Position& position) {
    if (position.symbol) return *position.symbol;
    if (position.positionKey && position.positionKey->positionCode) {
        return *position.positionKey->positionCode;
    }
    return "?";
}

}  // namespace

// The account block appears only when a current account is set, and the metrics block only when
// metrics exist; the two counts are always printed, 0 for empty lists.
std::string status(const AccountState& state) {
    std::string out;
    line(out, "=== Account Status ===");
    if (const auto& account = state.current_account) {
        line(out, "Account:  {} ({})", account->id, account->code.value_or("?"));
        line(out, "Type:     {}", paper_or_live(*account));
        if (account->currency) line(out, "Currency: {}", *account->currency);
    }
    if (const auto& metrics = state.metrics) {
        line(out, "");
        line(out, "--- Metrics ---");
        for (const MetricRow& row : k_metric_rows) {
            // The label and its colon are formatted first so the 17-column padding counts the
            // colon; a value of 1234.5 is printed right-aligned in 12 columns as "1234.50".
            if (const auto& value = (*metrics).*row.member)
                line(out, "{:<17}{:>12.2f}", fmt::format("{}:", row.label), *value);
        }
    }
    line(out, "");
    line(out, "Positions: {}", state.positions.size());
    line(out, "Orders:    {}", state.orders.size());
    return out;
}

std::string positions(const AccountState& state) {
    std::string out;
    // An empty list prints one message line instead of a header with no rows.
    if (state.positions.empty()) {
        line(out, "No open positions.");
        return out;
    }
    line(out, "{:<10} {:>8} {:>12} {:>12}", "Symbol", "Qty", "Cost", "Cost Basis");
    line(out, "{}", std::string(46, '-'));
    for (const Position& position : state.positions) line(out, "{}", position_row(position));
    return out;
}

std::string orders(const AccountState& state) {
    std::string out;
    if (state.orders.empty()) {
        line(out, "No pending orders.");
        return out;
    }
    line(out, "{:<10} {:>6} {:>8} {:>8} {:>10} {:>10}", "Symbol", "Side", "Type", "Qty", "Price",
         "Status");
    // 57 dashes span the row: 10+6+8+8+10+10 columns plus 5 separating spaces.
    line(out, "{}", std::string(57, '-'));
    for (const Order& order : state.orders) line(out, "{}", order_row(order));
    return out;
}

std::string order_row(const Order& order) {
    // The first leg carries what the order table shows; the order's own quantity and limit
    // price are not used.
    const OrderLeg* leg = order.legs && !order.legs->empty() ? &order.legs->front() : nullptr;
    // A missing leg, or a leg without quantity or price, shows 0.0, so an order with no legs
    // prints "0.0" and "0.00".
    return order_row(order, leg ? leg->quantity.value_or(0.0) : 0.0,
                     leg ? leg->price.value_or(0.0) : 0.0);
}

std::string order_row(const Order& order, double quantity, double price) {
    // Missing instrument, side, type or status show as "?"; quantity gets one decimal and price
    // two.
    return fmt::format("{:<10} {:>6} {:>8} {:>8.1f} {:>10.2f} {:>10}",
                       order.instrument.value_or("?"), order.side.value_or("?"),
                       order.type.value_or("?"), quantity, price, order.status.value_or("?"));
}

std::string position_row(const Position& position) {
    return fmt::format("{:<10} {:>8.1f} {:>12.2f} {:>12.2f}", position_symbol(position),
                       position.quantity.value_or(0.0), position.cost.value_or(0.0),
                       position.costBasis.value_or(0.0));
}

std::string metrics_line(const AccountMetrics& metrics) {
    std::string out;
    for (const MetricRow& row : k_metric_rows) {
        const auto& value = metrics.*row.member;
        if (!value) continue;
        // The separator goes only between present values, so there are no leading or trailing
        // spaces and no known values give an empty string.
        if (!out.empty()) out += "  ";
        fmt::format_to(std::back_inserter(out), "{}: {:.2f}", row.label, *value);
    }
    return out;
}

std::string accounts(const AccountState& state) {
    std::string out;
    line(out, "=== Accounts ===");
    // With no current account this stays empty and never equals an id, so no row gets the " *"
    // mark.
    const std::optional<std::string> current =
        state.current_account ? std::optional(state.current_account->id) : std::nullopt;
    for (const AccountInfo& account : state.accounts) {
        // Asset types are joined with ", "; without them the row ends in a space after Paper or
        // Live.
        const std::string asset_types =
            account.trade_asset_types
                ? fmt::format("{}", fmt::join(*account.trade_asset_types, ", "))
                : std::string();
        line(out, "  {} ({}) - {} {}{}", account.id, account.code.value_or("?"),
             paper_or_live(account), asset_types, current == account.id ? " *" : "");
    }
    return out;
}

}  // namespace views

int run_status(ConnectResult& connection, ResultFormat format) {
    // Status shows account, metrics and the counts of positions and orders, so it warns for all
    // four kinds; the other commands warn only for the kind they show.
    warn_unreadable(connection.state.message_tallies,
                    {AccountDataKind::Accounts, AccountDataKind::Metrics,
                     AccountDataKind::Positions, AccountDataKind::Orders},
                    format);
    if (format == ResultFormat::Json) {
        print_json_document(json_views::status(connection.state));
    } else {
        print_text(views::status(connection.state));
    }
    return 0;
}

int run_positions(ConnectResult& connection, ResultFormat format) {
    warn_unreadable(connection.state.message_tallies, {AccountDataKind::Positions}, format);
    if (format == ResultFormat::Json) {
        print_json_document(json_views::positions(connection.state));
    } else {
        print_text(views::positions(connection.state));
    }
    return 0;
}

int run_orders(ConnectResult& connection, ResultFormat format) {
    warn_unreadable(connection.state.message_tallies, {AccountDataKind::Orders}, format);
    if (format == ResultFormat::Json) {
        print_json_document(json_views::orders(connection.state));
    } else {
        print_text(views::orders(connection.state));
    }
    return 0;
}

int run_accounts(ConnectResult& connection, ResultFormat format) {
    warn_unreadable(connection.state.message_tallies, {AccountDataKind::Accounts}, format);
    if (format == ResultFormat::Json) {
        print_json_document(json_views::accounts(connection.state));
    } else {
        print_text(views::accounts(connection.state));
    }
    return 0;
}

}  // namespace tessaline
