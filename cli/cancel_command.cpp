// `cancel`: one pending order by its order id or order chain id, or every pending order (of a
// symbol), listed and confirmed before anything is sent.
#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/trade_flow.h"
#include "cli/utf8_text.h"
#include "core/text/plain_number.h"

namespace tessaline {
namespace {

// "AAPL BUY 100 LIMIT 185.5 WORKING (order 9001)"
std::string describe_pending(const Order& order) {
    // Each missing field prints as "?", and fabs drops the quantity's sign, so a quantity of -100
    // is shown as 100.
    std::string text = fmt::format(
        "{} {} {} {}", order.instrument.value_or("?"), order.side.value_or("?"),
        order.quantity ? plain_number(std::fabs(*order.quantity)) : "?", order.type.value_or("?"));
    // The limit price is added only when the order has one, so a market order shows none.
    if (order.limitPrice) text += " " + plain_number(*order.limitPrice);
    text += fmt::format(" {} (order {})", order.status.value_or("?"), order.orderId.value_or("?"));
    return text;
}

// With --all it takes every pending order, narrowed to the upper-cased symbol when one was given.
// Otherwise it takes the first pending order whose order id or order chain id equals the given id,
// so the list holds at most one order.
std::vector<const Order*> orders_to_cancel(const AccountState& state, const command::Cancel& args,
                                           const std::string& symbol) {
    std::vector<const Order*> chosen;
    for (const Order& order : state.orders) {
        if (!order_is_pending(order)) continue;
        if (args.all) {
            if (!args.symbol || (order.instrument && *order.instrument == symbol)) {
                chosen.push_back(&order);
            }
        } else if (order.orderId == args.order_id || order.orderChainId == args.order_id) {
            chosen.push_back(&order);
            // Stops at the first match, so an id that is one order's id and another order's chain
            // id selects only the earlier order.
            break;
        }
    }
    return chosen;
}

}  // namespace

int run_cancel(ConnectResult& connection, const command::Cancel& args, ResultFormat format) {
    // Upper-cased before matching, so "aapl" finds the orders held under AAPL.
    const std::string symbol = args.symbol ? to_upper_utf8(*args.symbol) : std::string();
    const std::vector<const Order*> chosen = orders_to_cancel(connection.state, args, symbol);
    const std::string account = account_label(connection.state);
    if (chosen.empty()) {
        // A single id that matches nothing is refused, while --all with nothing pending succeeds
        // and prints an empty result list.
        if (!args.all) {
            return refuse(format, fmt::format("no pending order has the id {} {}",
                                              args.order_id.value_or(""), account));
        }
        report_line(args.symbol ? fmt::format("No pending orders for {} {}.", symbol, account)
                                : fmt::format("No pending orders {}.", account));
        print_trade_results("cancel", {}, format);
        return exit_status::k_success;
    }
    std::string question;
    if (args.all) {
        report_line(fmt::format("Pending orders to cancel {}:", account));
        for (const Order* order : chosen) report_line("  " + describe_pending(*order));
        question = fmt::format("Cancel these {} orders", chosen.size());
    } else {
        question = fmt::format("Cancel {} {}", describe_pending(*chosen.front()), account);
    }
    // A value from confirm ends the run with that status before any cancel is sent.
    if (auto stop = confirm(question, args.yes, format)) return *stop;

    // With no current account the id is empty, and each cancel is sent with that.
    const std::string account_id = connection.state.current_account_id().value_or("");
    std::vector<TradeResult> results;
    bool failed = false;
    // Every chosen order is tried even after a failure, so one failed cancel does not stop the
    // rest, and each gets its own result row.
    for (const Order* order : chosen) {
        // DXtrade cancels a chain; the TWS back end's chain id is its order id.
        const std::string id = order->orderChainId.value_or(order->orderId.value_or(""));
        TradeResult result{"cancel_sent",        describe_pending(*order),
                           order->clientOrderId, order->orderId,
                           order->status,        std::nullopt};
        const Result<std::string> sent = connection.broker->cancel_order(account_id, id);
        if (!sent) {
            result.result = "cancel_failed";
            result.detail = sent.error().display();
            failed = true;
        }
        results.push_back(std::move(result));
    }
    print_trade_results("cancel", results, format);
    if (!failed) return exit_status::k_success;
    // Any failed cancel makes the exit non-zero: the refused status in JSON form, the general one
    // otherwise.
    return format == ResultFormat::Json ? exit_status::k_refused : exit_status::k_other;
}

}  // namespace tessaline
