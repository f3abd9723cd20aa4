/*
 * Gives the trading commands their shared steps. A command confirms with confirm or
 * confirm_and_catch_up, checks that the account has not changed, and then send_and_follow places
 * the order once. After placing, a StreamFollower applies stream updates to the connection's state
 * until the order is listed or a matching rejection arrives, and print_trade_results writes the
 * outcome. While it runs, the follower also records bid and ask arrival times and rejections.
 * Refusals and unknown outcomes return different exit statuses under text and JSON.
 */
#include "cli/trade_flow.h"

#include <fmt/format.h>

#include <regex>

#include "cli/output.h"
#include "cli/terminal_input.h"
#include "core/log/log.h"
#include "core/model/json_writer.h"
#include "core/text/ascii.h"

namespace tessaline {
namespace {

// The order id in the server's answer to an order: DXtrade answers {"orderId":"9001",...},
// the TWS back end "Order 5 submitted".
std::optional<std::string> answered_order_id(const std::string& answer) {
    // The patterns are static, so they are compiled once. The JSON-style key is tried first, and
    // its id may be quoted or not. For example, {"orderId":"9001"} gives "9001", and "Order 5
    // submitted", matched only at the start, gives "5".
    static const std::regex dxtrade(R"re("orderId"\s*:\s*"?([A-Za-z0-9_.:-]+))re");
    static const std::regex tws(R"re(^Order (-?[0-9]+) submitted)re");
    std::smatch match;
    if (std::regex_search(answer, match, dxtrade)) return match[1].str();
    if (std::regex_search(answer, match, tws)) return match[1].str();
    return std::nullopt;
}

// Returns the first order that matches either the client id or the order id. The pointer points
// into state.orders, so it is valid only until the state changes.
const Order* listed_order(const AccountState& state, const std::string& client_id,
                          const std::optional<std::string>& order_id) {
    for (const Order& order : state.orders) {
        if (order.clientOrderId && *order.clientOrderId == client_id) return &order;
        if (order_id && order.orderId && *order.orderId == *order_id) return &order;
    }
    return nullptr;
}

}  // namespace

std::string account_label(const AccountState& state) {
    // With no current account the id shows as "?". When the account's paper flag is unknown, no
    // PAPER or LIVE tag is added.
    const std::string id = state.current_account_id().value_or("?");
    if (!state.current_account || !state.current_account->paper) return "on " + id;
    return fmt::format("on {} ({})", id, *state.current_account->paper ? "PAPER" : "LIVE");
}

// An empty result means go on. With --yes the method neither checks for a terminal nor asks.
// Without a terminal no answer could be read, so it fails as a usage error before asking.
std::optional<int> confirm(std::string_view question, bool yes, ResultFormat format) {
    if (yes) return std::nullopt;
    if (!standard_input_is_terminal()) {
        const std::string message =
            "standard input is not a terminal, so nothing can be "
            "confirmed: add --yes to send without asking";
        if (format == ResultFormat::Json) {
            write_stderr(error_object("UsageError", message, exit_status::k_usage));
        } else {
            report_line(fmt::format("error: {}", message));
        }
        return exit_status::k_usage;
    }
    write_stderr(fmt::format("{}? [y/N] ", question));
    const std::optional<std::string> answer = read_input_line();
    // The answer is compared case-insensitively but without trimming, so "Y" and "YES" accept,
    // while " y", an empty line or the end of input all decline.
    if (answer && (ascii_iequal(*answer, "y") || ascii_iequal(*answer, "yes"))) {
        return std::nullopt;
    }
    return refuse(format, "not confirmed; nothing was sent");
}

// Under JSON the method returns the refused status, while the text form returns the generic
// k_other status.
int refuse(ResultFormat format, std::string_view reason) {
    const std::string line = fmt::format("Refused: {}", reason);
    if (format == ResultFormat::Json) {
        write_stderr(error_object("Refused", line, exit_status::k_refused));
        return exit_status::k_refused;
    }
    report_line(line);
    return exit_status::k_other;
}

void print_trade_results(std::string_view action, const std::vector<TradeResult>& results,
                         ResultFormat format) {
    if (format == ResultFormat::Json) {
        std::string out;
        JsonWriter writer(out);
        writer.begin_object();
        writer.key("action");
        writer.string(action);
        writer.key("results");
        writer.begin_array();
        for (const TradeResult& result : results) {
            writer.begin_object();
            writer.key("result");
            writer.string(result.result);
            writer.key("description");
            writer.string(result.description);
            writer.key("clientOrderId");
            writer.string(result.client_order_id);
            writer.key("orderId");
            writer.string(result.order_id);
            writer.key("status");
            writer.string(result.status);
            writer.key("detail");
            writer.string(result.detail);
            writer.end_object();
        }
        writer.end_array();
        writer.end_object();
        print_json_document(out);
        return;
    }
    for (const TradeResult& result : results) {
        std::string line;
        // The line is chosen by the result string, and any unrecognised value falls through to
        // "Order sent:".
        if (result.result == "would_send") {
            line = "Would send: " + result.description;
        } else if (result.result == "rejected") {
            line = fmt::format("Order rejected: {}", result.detail.value_or("(no reason given)"));
        } else if (result.result == "cancel_sent") {
            line = "Cancel sent: " + result.description;
        } else if (result.result == "cancel_failed") {
            line = fmt::format("Cancel failed: {}: {}", result.description,
                               result.detail.value_or(""));
        } else {
            line = (result.result == "already_sent" ? "Order already sent: " : "Order sent: ") +
                   result.description;
        }
        // Ids, status and detail are appended only to sent, already-sent and cancel-sent lines.
        // Rejected and cancel-failed lines already carry their detail, and would-send lines have
        // no ids yet.
        if (result.result != "would_send" && result.result != "rejected" &&
            result.result != "cancel_failed") {
            if (result.order_id) line += fmt::format(", order id {}", *result.order_id);
            if (result.status) line += fmt::format(", status {}", *result.status);
            if (result.client_order_id) {
                line += fmt::format(", client order id {}", *result.client_order_id);
            }
            if (result.detail) line += fmt::format(" ({})", *result.detail);
        }
        print_line(line);
    }
}

// A true finalStatus decides first. Otherwise the status is matched case-insensitively against the
// final states, so "Filled" is not pending. An order without any status counts as pending.
bool order_is_pending(const Order& order) {
    if (order.finalStatus.value_or(false)) return false;
    static constexpr std::string_view k_final[] = {"FILLED",   "CANCELLED", "CANCELED",
                                                   "REJECTED", "EXPIRED",   "COMPLETED"};
    if (order.status) {
        for (const std::string_view status : k_final) {
            if (ascii_iequal(*order.status, status)) return false;
        }
    }
    return true;
}

// done is checked before each receive, so a state that already holds returns true even when the
// limit is 0. It is also checked before the disconnect flag, so the last updates applied can still
// satisfy it.
bool StreamFollower::wait_until(const std::function<bool(const AccountState&)>& done,
                                std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (done(connection_.state)) return true;
        if (disconnected_) return false;
        const auto now = std::chrono::steady_clock::now();
        // Past the deadline, what has already arrived is still taken, without waiting.
        auto update =
            now >= deadline ? receiver_.try_recv() : receiver_.recv_timeout(deadline - now);
        if (!update) {
            // Before the deadline, a timed-out receive just loops and recomputes the time. A
            // disconnect sets the flag, and the next pass tests done once more before returning
            // false.
            if (update.error() == RecvError::Disconnected) disconnected_ = true;
            if (now >= deadline) return false;
            continue;
        }
        // The arrival time is recorded only for updates that carry a bid or an ask, and before the
        // update is moved into the state.
        if (const auto* price = std::get_if<update::Price>(&*update)) {
            if (price->price.bid || price->price.ask) {
                quote_times_[price->price.symbol] = std::chrono::steady_clock::now();
            }
        } else if (const auto* rejected = std::get_if<update::OrderRejected>(&*update)) {
            rejections_.push_back(rejected->rejection);
        }
        connection_.state.apply(std::move(*update));
    }
}

void StreamFollower::catch_up() {
    // Because done never holds, a limit of 0 makes the loop apply every queued update and stop at
    // the first empty receive.
    wait_until([](const AccountState&) { return false; }, std::chrono::milliseconds(0));
}

std::optional<int> refuse_if_account_changed(const AccountState& state,
                                             const std::optional<std::string>& shown,
                                             ResultFormat format) {
    const std::optional<std::string> now = state.current_account_id();
    // Two absent ids compare equal, so an account that was unknown both times counts as unchanged.
    if (now == shown) return std::nullopt;
    return refuse(format, fmt::format("the account changed from {} to {} since the order was "
                                      "shown; nothing was sent",
                                      shown.value_or("?"), now.value_or("?")));
}

std::optional<int> confirm_and_catch_up(std::string_view question, bool yes, ResultFormat format,
                                        StreamFollower& follower, const AccountState& state,
                                        const std::optional<std::string>& shown_account) {
    if (auto stop = confirm(question, yes, format)) return stop;
    // With --yes nothing was waited for, so there is no catch-up and no account check here.
    if (yes) return std::nullopt;
    // The answer may have taken a while: what changed meanwhile counts.
    follower.catch_up();
    return refuse_if_account_changed(state, shown_account, format);
}

std::optional<std::chrono::steady_clock::time_point> StreamFollower::quote_arrived(
    const std::string& symbol) const {
    const auto found = quote_times_.find(symbol);
    if (found == quote_times_.end()) return std::nullopt;
    return found->second;
}

// Places the order exactly once. If no answer came, the method tells the user to look the order up
// by client id, because a resend with the same client id is how a duplicate is avoided. If the
// server refused, the order is printed as rejected, and any other failure goes to report_failure.
// If the order is neither listed nor rejected in time, it is still reported as sent and returns
// success.
int send_and_follow(ConnectResult& connection, StreamFollower& follower,
                    const OrderRequest& request, const std::string& description,
                    std::chrono::seconds wait, ResultFormat format) {
    const std::string& client_id = request.client_id;
    report_line(fmt::format("Sending {} (client order id {})...", description, client_id));
    const Result<std::string> placed = connection.broker->place_order(request);
    TradeResult result{"sent", description, client_id, std::nullopt, std::nullopt, std::nullopt};
    if (!placed) {
        const BrokerError& error = placed.error();
        if (error.outcome_unknown()) {
            const std::string line = fmt::format(
                "Outcome unknown: {} (client order id {}) went out and no answer came: it may "
                "or may not be at the server. Check `tessaline-cli orders --json` for client "
                "order id {} before sending it again; sending it again with --client-order-id {} "
                "sends nothing if the order is listed. ({})",
                description, client_id, client_id, client_id, error.display());
            if (format == ResultFormat::Json) {
                write_stderr(error_object("OutcomeUnknown", line, exit_status::k_outcome_unknown));
                return exit_status::k_outcome_unknown;
            }
            report_line(line);
            return exit_status::k_other;
        }
        if (error.cause() == BrokerError::Cause::Refused) {
            result.result = "rejected";
            result.detail = error.display();
            print_trade_results("order", {result}, format);
            return format == ResultFormat::Json ? exit_status::k_refused : exit_status::k_other;
        }
        return report_failure(format, fmt::format("Order failed: {}", error.display()), error);
    }
    result.order_id = answered_order_id(*placed);
    // The lambda rereads the follower's rejections on every call, because each step of wait_until
    // may append new ones.
    const auto rejection_of_ours = [&]() -> const OrderRejection* {
        for (const OrderRejection& rejection : follower.rejections()) {
            if (rejection.code == client_id ||
                (result.order_id && rejection.code == *result.order_id)) {
                return &rejection;
            }
        }
        return nullptr;
    };
    follower.wait_until(
        [&](const AccountState& state) {
            return listed_order(state, client_id, result.order_id) != nullptr ||
                   rejection_of_ours() != nullptr;
        },
        wait);
    const Order* listed = listed_order(connection.state, client_id, result.order_id);
    // A matching rejection counts only when the order is not listed. Once the order is listed, its
    // own status decides the outcome.
    if (const OrderRejection* rejection = rejection_of_ours(); rejection != nullptr && !listed) {
        result.result = "rejected";
        result.detail = rejection->reason;
    } else if (listed != nullptr) {
        // The order id from the list, when present, replaces the one parsed from the server's
        // answer.
        if (listed->orderId) result.order_id = listed->orderId;
        result.status = listed->status;
        if (listed->status && ascii_iequal(*listed->status, "REJECTED")) {
            result.result = "rejected";
            result.detail = listed->rejectReason.value_or("REJECTED");
        }
    } else {
        result.detail =
            fmt::format("the server took it; not in the order list after {} s", wait.count());
    }
    print_trade_results("order", {result}, format);
    if (result.result == "rejected") {
        return format == ResultFormat::Json ? exit_status::k_refused : exit_status::k_other;
    }
    return exit_status::k_success;
}

}  // namespace tessaline
