// What the trading commands share: the account an order goes to as people read it, the
// confirmation rule, refusals, sending an order once and following it into the account's order
// list, and printing the results.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exit_status.h"
#include "core/broker/broker.h"
#include "core/broker/update_channel.h"

namespace tessaline {

// "on D1001 (PAPER)", "on U77 (LIVE)", or "on D1001" when the account does not say.
std::string account_label(const AccountState& state);

// --yes: go on. Otherwise, when standard input is a terminal, asks `question` followed by
// " [y/N] " on standard error and goes on only on "y" or "yes". Returns the exit status when the
// command must stop: declined ("Not sent.", refused), or standard input is not a terminal (a
// usage error that says to add --yes).
std::optional<int> confirm(std::string_view question, bool yes, ResultFormat format);

// Our own checks said no: "Refused: REASON" on standard error (under --json the error object
// with kind "Refused"); status 1, under --json the refused status.
int refuse(ResultFormat format, std::string_view reason);

// One order's outcome as a trading command prints it.
struct TradeResult {
    // "would_send", "sent", "already_sent", "rejected", "cancel_sent", "cancel_failed"
    std::string result;
    std::string description;  // what was (or would be) sent, as the confirmation showed it
    std::optional<std::string> client_order_id;
    std::optional<std::string> order_id;
    std::optional<std::string> status;  // the status the order list shows
    std::optional<std::string> detail;  // a rejection's reason, or what else there is to say
};

// Text: one line per result on standard output ("Would send: ...", "Order sent: ...",
// "Order rejected: ..."). JSON: one document {"action":…,"results":[…]}.
void print_trade_results(std::string_view action, const std::vector<TradeResult>& results,
                         ResultFormat format);

// Whether an order of the account's list is still working (not filled, cancelled, rejected).
bool order_is_pending(const Order& order);

// Keeps the connection's state current from the stream while a command waits.
class StreamFollower {
  public:
    StreamFollower(ConnectResult& connection, UpdateReceiver& receiver)
        : connection_(connection), receiver_(receiver) {}
    // Applies the updates that arrive until `done` holds for the state or `limit` has passed;
    // true when it held. A closed stream ends the wait.
    bool wait_until(const std::function<bool(const AccountState&)>& done,
                    std::chrono::milliseconds limit);
    // Applies every update that has already arrived, without waiting.
    void catch_up();
    bool disconnected() const { return disconnected_; }
    // When the last bid and ask of a symbol arrived on this stream.
    std::optional<std::chrono::steady_clock::time_point> quote_arrived(
        const std::string& symbol) const;
    // Rejections the stream reported while following.
    const std::vector<OrderRejection>& rejections() const { return rejections_; }

  private:
    ConnectResult& connection_;
    UpdateReceiver& receiver_;
    bool disconnected_ = false;
    std::map<std::string, std::chrono::steady_clock::time_point> quote_times_;
    std::vector<OrderRejection> rejections_;
};

// The account the order was shown for, checked again just before it leaves: nothing is sent
// when the account changed in between. Returns the exit status of that refusal.
std::optional<int> refuse_if_account_changed(const AccountState& state,
                                             const std::optional<std::string>& shown,
                                             ResultFormat format);

// The confirmation (see confirm) of what was shown for `shown_account`, then, when a question was
// asked, the updates that arrived while it waited applied and the account checked again.
// Returns the exit status when the command must stop; the caller checks what else it showed.
std::optional<int> confirm_and_catch_up(std::string_view question, bool yes, ResultFormat format,
                                        StreamFollower& follower, const AccountState& state,
                                        const std::optional<std::string>& shown_account);

// Sends the order once (no re-send of any kind) and waits up to `wait` for the account's list
// to show it, by its client id or by the order id the server answered with. Prints the result
// and returns the exit status: 0 sent (listed or not yet), 1 rejected (under --json the refused
// status), and for an unknown outcome 1 (under --json 8) with the client id and what to check.
int send_and_follow(ConnectResult& connection, StreamFollower& follower,
                    const OrderRequest& request, const std::string& description,
                    std::chrono::seconds wait, ResultFormat format);

}  // namespace tessaline
