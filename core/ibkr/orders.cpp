/*
 * Talks to TWS about orders: a one-shot listing of open orders, the wait for a cancel's answer,
 * the parsing of order ids typed as text, and the long-running loop that turns order events into
 * model updates. The listing and the stream both keep statuses by order id and pair each open
 * order with the latest status seen for it, since TWS sends the two as separate messages. Failures
 * end in an "[ibkr]" line on stderr or an error text rather than an exception.
 */
#include "core/ibkr/orders.h"

#include <fmt/format.h>

#include <charconv>
#include <map>
#include <thread>

#include "core/ibkr/broker.h"
#include "core/ibkr/mapping.h"
#include "core/log/log.h"

namespace tessaline {

std::string tws_error_text(const tws::ErrorMessage& error) {
    return fmt::format("{} (TWS error {})", error.message, error.code);
}

std::vector<Order> fetch_ibkr_open_orders(tws::TwsClient& client) {
    auto subscription = client.request_all_open_orders();
    if (!subscription) {
        write_stderr(
            fmt::format("[ibkr] failed to fetch open orders: {}\n", subscription.error().text()));
        return {};
    }
    // Only a status that arrives before its open order is attached; a later status for the same id
    // is stored, but the order already in the list keeps what it had.
    std::map<std::int32_t, tws::OrderStatus> statuses;
    std::vector<Order> orders;
    for (;;) {
        auto message = subscription->recv_timeout(client.request_timeout());
        if (!message) {
            write_stderr(fmt::format("[ibkr] failed to fetch open orders: {}\n",
                                     message.error() == RecvError::TimedOut
                                         ? "timed out waiting for the open orders"
                                         : "connection to TWS closed"));
            return {};
        }
        // The end marker is the only normal exit; a receive failure returns an empty list,
        // dropping any orders gathered so far.
        if (std::holds_alternative<tws::OpenOrderEnd>(*message)) break;
        if (auto* status = std::get_if<tws::OrderStatus>(&*message)) {
            statuses.insert_or_assign(status->order_id, std::move(*status));
        } else if (const auto* open = std::get_if<tws::OpenOrder>(&*message)) {
            const auto found = statuses.find(open->order_id);
            orders.push_back(ibkr_order_to_model(
                *open, found == statuses.end() ? std::nullopt
                                               : std::optional<tws::OrderStatus>(found->second)));
        }
    }
    return orders;
}

std::optional<std::int32_t> parse_order_id(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    // Rejects "", "+" and "-", and below any non-digit after the sign, e.g. "+-1" or "12a".
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::int32_t value = 0;
    // from_chars takes a leading '-' but not '+'.
    const std::string_view number = text.front() == '+' ? digits : text;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Out-of-range input fails here: "2147483648" gives result_out_of_range and nullopt, while
    // "+42" parses from "42" and "-7" from the full text.
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

std::optional<std::string> wait_for_cancel(tws::Subscription& answers,
                                           std::chrono::milliseconds timeout) {
    for (;;) {
        auto message = answers.recv_timeout(timeout);
        if (!message) return std::nullopt;
        if (const auto* status = std::get_if<tws::OrderStatus>(&*message)) {
            if (status->status == "Cancelled" || status->status == "ApiCancelled") {
                return std::nullopt;
            }
            // Any other status leaves the cancel unanswered, so the wait goes on, with a fresh
            // timeout for each message.
            continue;
        }
        if (const auto* error = std::get_if<tws::ErrorMessage>(&*message)) {
            // 202 "Order Canceled" is the confirmation.
            if (error->code == 202) return std::nullopt;
            if (tws::is_informational(error->code)) continue;
            return tws_error_text(*error);
        }
        return std::nullopt;
    }
}

void run_order_stream(UpdateSender sender, tws::Subscription updates,
                      std::shared_ptr<const IbkrBroker> broker, std::chrono::milliseconds idle) {
    std::map<std::int32_t, tws::OpenOrder> open_orders;
    std::map<std::int32_t, tws::OrderStatus> statuses;
    // TWS names one order per event: it changes that order in the list, never the whole list.
    const auto send_order = [&](const tws::OpenOrder& open,
                                const std::optional<tws::OrderStatus>& status) {
        return sender.send(
            update::OrderChanged{broker->current_account(), ibkr_order_to_model(open, status)});
    };
    // Polls rather than blocks, so the shutdown flag is checked at least once per idle period
    // while no message waits.
    while (!broker->shutdown_flag()->load()) {
        auto message = updates.try_recv();
        if (!message) {
            // The connection is gone: nothing more can arrive.
            if (message.error() == RecvError::Disconnected) break;
            std::this_thread::sleep_for(idle);
            continue;
        }
        bool sent = true;
        if (auto* open = std::get_if<tws::OpenOrder>(&*message)) {
            const std::int32_t id = open->order_id;
            // Stored before sending so a status arriving later can be paired with it; a status
            // that came first goes out along with it.
            open_orders.insert_or_assign(id, std::move(*open));
            const auto status = statuses.find(id);
            sent = send_order(open_orders.at(id),
                              status == statuses.end()
                                  ? std::nullopt
                                  : std::optional<tws::OrderStatus>(status->second));
        } else if (auto* status = std::get_if<tws::OrderStatus>(&*message)) {
            const std::int32_t id = status->order_id;
            statuses.insert_or_assign(id, std::move(*status));
            // A status with no open order yet is only kept, and goes out when that order's
            // OpenOrder arrives.
            if (const auto open = open_orders.find(id); open != open_orders.end()) {
                sent = send_order(open->second, statuses.at(id));
            }
        }
        // A failed send means the receiver is gone, so the loop stops.
        if (!sent) break;
    }
    write_stderr("[ibkr] order stream thread exited\n");
}

}  // namespace tessaline
