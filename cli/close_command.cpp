// `close`: the whole position through the back end's close operation, or part of it by a
// closing market order. Closes reduce exposure, so the quantity and notional limits do not
// apply; a quantity above the position is refused.
#include <fmt/format.h>

#include <cmath>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/trade_flow.h"
#include "cli/utf8_text.h"
#include "core/broker/client_id.h"
#include "core/text/plain_number.h"

namespace tessaline {
namespace {

constexpr double k_tolerance = 1e-9;

// Returns the first position whose symbol, or else its position code, equals the symbol and whose
// quantity is set and not zero. A flat position counts as no position.
const Position* position_in(const AccountState& state, const std::string& symbol) {
    for (const Position& position : state.positions) {
        const std::string held = position.symbol ? *position.symbol
                                 : position.positionKey && position.positionKey->positionCode
                                     ? *position.positionKey->positionCode
                                     : std::string();
        if (held == symbol && position.quantity && *position.quantity != 0) return &position;
    }
    return nullptr;
}

}  // namespace

int run_close(ConnectResult& connection, const Config&, const command::Close& args,
              ResultFormat format) {
    // Upper-cased so that the match against held symbols ignores the case that was typed.
    const std::string symbol = to_upper_utf8(args.symbol);
    const std::string account = account_label(connection.state);
    const Position* position = position_in(connection.state, symbol);
    if (position == nullptr) {
        return refuse(format, fmt::format("no position in {} {}", symbol, account));
    }
    const double held = *position->quantity;
    // The sign gives the direction: a position of -50 is short, so a part close is a BUY of up to
    // 50.
    const bool long_position = held > 0;
    const double size = std::fabs(held);
    // Only an explicit --quantity is checked; without one the whole position is closed through the
    // back end's close operation.
    if (args.quantity && *args.quantity > size * (1 + k_tolerance)) {
        return refuse(format,
                      fmt::format("--quantity {} is more than the position of {} {}",
                                  plain_number(*args.quantity), plain_number(held), symbol));
    }
    const bool whole = !args.quantity;
    const std::string description =
        whole ? fmt::format("close all {} {} {}", plain_number(held), symbol, account)
              : fmt::format("{} {} {} market day closing {}", long_position ? "SELL" : "BUY",
                            plain_number(*args.quantity), symbol, account);
    // A dry run prints what would be sent and returns before any stream is opened or any
    // confirmation is asked for.
    if (args.dry_run) {
        print_trade_results(
            "close",
            {{"would_send", description, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
            format);
        return exit_status::k_success;
    }
    // The event stream is opened before the question is asked, so the follower can bring the state
    // up to date while the confirmation waits.
    auto receiver = open_event_stream(connection, format);
    if (!receiver) return receiver.error();
    StreamFollower follower(connection, *receiver);
    const std::optional<std::string> shown_account = connection.state.current_account_id();
    if (auto stop = confirm_and_catch_up(fmt::format("Send {}", description), args.yes, format,
                                         follower, connection.state, shown_account)) {
        return *stop;
    }
    // The position is read again only when a question was asked. With --yes the position that was
    // shown is the one sent.
    if (!args.yes) {
        // The position may have moved while the question waited: the close is sent only for the
        // position that was shown.
        position = position_in(connection.state, symbol);
        // A position that vanished counts as 0, and the comparison is exact, so any change at all,
        // even a partial fill from 100 to 60, refuses the close.
        const double now = position != nullptr ? *position->quantity : 0;
        if (now != held) {
            return refuse(format, fmt::format("the position in {} changed from {} to {} while "
                                              "the confirmation waited; nothing was sent",
                                              symbol, plain_number(held), plain_number(now)));
        }
    }
    // The client id is requested only after every check and the confirmation have passed.
    auto client_id = client_id_for(*connection.broker, std::nullopt);
    if (!client_id) {
        return report_failure(format, fmt::format("Close failed: {}", client_id.error().display()),
                              client_id.error());
    }
    if (whole) {
        // The back end closes by the position code when the position has one, otherwise by the
        // symbol.
        const std::string code = position->positionKey && position->positionKey->positionCode
                                     ? *position->positionKey->positionCode
                                     : symbol;
        report_line(fmt::format("Sending {} (client order id {})...", description, *client_id));
        const Result<std::string> closed =
            connection.broker->close_position(code, symbol, *client_id);
        TradeResult result{"sent",       description,  *client_id,
                           std::nullopt, std::nullopt, std::nullopt};
        if (!closed) {
            // Only a refusal whose outcome is known becomes a "rejected" result row. Any other
            // cause, or an unknown outcome, goes through report_failure with the error itself.
            if (closed.error().cause() != BrokerError::Cause::Refused ||
                closed.error().outcome_unknown()) {
                return report_failure(format,
                                      fmt::format("Close failed: {}", closed.error().display()),
                                      closed.error());
            }
            result.result = "rejected";
            result.detail = closed.error().display();
            print_trade_results("close", {result}, format);
            // A rejection exits with the refused status in JSON form and with the general failure
            // status otherwise.
            return format == ResultFormat::Json ? exit_status::k_refused : exit_status::k_other;
        }
        result.detail = *closed;
        print_trade_results("close", {result}, format);
        return exit_status::k_success;
    }
    // A part close is a day market order on the side opposite the position, marked as closing, for
    // the account that was shown.
    OrderRequest request;
    request.symbol = symbol;
    request.side = long_position ? Side::Sell : Side::Buy;
    request.order_type = OrderType::Market;
    request.quantity = *args.quantity;
    request.time_in_force = TimeInForce::Day;
    request.position_effect = PositionEffect::Closing;
    request.account_id = shown_account;
    request.client_id = *client_id;
    // Sending and following the order are left to send_and_follow, with the follower that is
    // already reading this stream and the --wait time.
    return send_and_follow(connection, follower, request, description,
                           std::chrono::seconds(args.wait_seconds), format);
}

}  // namespace tessaline
