// `order`: one order from the shell, checked against the configuration's limits, confirmed,
// sent once and followed into the account's order list.
#include <fmt/format.h>

#include <cmath>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/trade_flow.h"
#include "cli/utf8_text.h"
#include "core/broker/client_id.h"
#include "core/broker/order_limits.h"
#include "core/text/plain_number.h"

namespace tessaline {
namespace {

// How long the command waits for a quote to check the order against.
constexpr auto k_quote_wait = std::chrono::seconds(3);

OrderType order_type_of(const command::Order& args) {
    if (args.limit && args.stop) return OrderType::StopLimit;
    if (args.stop) return OrderType::Stop;
    if (args.limit) return OrderType::Limit;
    return OrderType::Market;
}

// "BUY 3 AAPL limit 187.25 day", "SELL 5 MSFT stop 410 limit 409.5 gtc", "BUY 1 SPY market day"
std::string describe_order(const command::Order& args, const std::string& symbol) {
    std::string prices;
    if (args.stop) prices += " stop " + plain_number(*args.stop);
    if (args.limit) prices += " limit " + plain_number(*args.limit);
    if (prices.empty()) prices = " market";
    return fmt::format("{} {} {}{} {}", args.side == "buy" ? "BUY" : "SELL",
                       plain_number(args.quantity), symbol, prices, args.time_in_force);
}

struct QuoteSeen {
    double reference = 0;  // the ask for a buy, the bid for a sell
    const char* side = "ask";
    std::chrono::steady_clock::duration age{};
    bool delayed = false;
};

// The quote of the symbol as the state has it now, with the side the order is priced from.
std::optional<QuoteSeen> current_quote(const AccountState& state, const StreamFollower& follower,
                                       const std::string& symbol, bool buying) {
    const auto found = state.quotes.find(symbol);
    if (found == state.quotes.end()) return std::nullopt;
    const PriceUpdate& quote = found->second;
    const auto& price = buying ? quote.ask : quote.bid;
    if (!price || !(*price > 0) || !std::isfinite(*price)) return std::nullopt;
    QuoteSeen seen;
    seen.reference = *price;
    seen.side = buying ? "ask" : "bid";
    seen.delayed = quote.delayed;
    const auto arrived = follower.quote_arrived(symbol);
    // A quote that did not arrive on this stream is as old as the snapshot: treat it as stale.
    seen.age = arrived ? std::chrono::steady_clock::now() - *arrived
                       : std::chrono::steady_clock::duration::max();
    return seen;
}

// Asks for the symbol's quotes and waits a little for one the checks can use.
std::optional<QuoteSeen> quote_for(ConnectResult& connection, StreamFollower& follower,
                                   const std::string& symbol, bool buying) {
    if (auto subscribed = connection.broker->subscribe_quotes({symbol}); !subscribed) {
        report_line(fmt::format("No quote for {}: {}", symbol, subscribed.error().display()));
        return std::nullopt;
    }
    follower.wait_until(
        [&](const AccountState& state) {
            return current_quote(state, follower, symbol, buying).has_value() &&
                   follower.quote_arrived(symbol).has_value();
        },
        k_quote_wait);
    return current_quote(connection.state, follower, symbol, buying);
}

// The shared limits of every front end, with the quote this command could get: a delayed quote
// or one whose age is not known prices nothing, and an order without a limit price needs one.
std::optional<std::string> limit_refusal(const OrderRequest& request,
                                         const std::optional<QuoteSeen>& quote,
                                         const OrderLimits& limits) {
    std::optional<ReferenceQuote> reference;
    if (quote && !quote->delayed && quote->age != std::chrono::steady_clock::duration::max()) {
        reference = ReferenceQuote{
            quote->reference, std::chrono::duration_cast<std::chrono::milliseconds>(quote->age)};
    }
    if (!reference && !request.limit_price) {
        if (quote && quote->delayed) {
            return fmt::format(
                "the quote for {} is delayed: an order without a limit price needs a live one",
                request.symbol);
        }
        return fmt::format(
            "no quote for {} within {} s: an order without a limit price needs one to check its "
            "notional",
            request.symbol, k_quote_wait.count());
    }
    return check_order_limits(request, limits, reference);
}

const Order* order_with_client_id(const AccountState& state, const std::string& client_id) {
    for (const Order& order : state.orders) {
        if (order.clientOrderId && *order.clientOrderId == client_id) return &order;
    }
    return nullptr;
}

}  // namespace

int run_order(ConnectResult& connection, const Config& config, const command::Order& args,
              ResultFormat format) {
    const std::string symbol = to_upper_utf8(args.symbol);
    const std::string description =
        fmt::format("{} {}", describe_order(args, symbol), account_label(connection.state));

    // A script's retry after an unknown outcome: the order it may have sent is in the list.
    if (args.client_order_id) {
        if (const Order* listed = order_with_client_id(connection.state, *args.client_order_id)) {
            print_trade_results(
                "order",
                {{"already_sent", description, args.client_order_id, listed->orderId,
                  listed->status, std::string("nothing was sent again")}},
                format);
            return exit_status::k_success;
        }
    }

    auto receiver = open_event_stream(connection, format);
    if (!receiver) return receiver.error();
    StreamFollower follower(connection, *receiver);
    const bool buying = args.side == "buy";
    const std::optional<QuoteSeen> quote = quote_for(connection, follower, symbol, buying);
    if (!quote) {
        report_line(
            fmt::format("No quote for {}: the limit price's distance from the market is "
                        "not checked",
                        symbol));
    }
    OrderRequest request;
    request.symbol = symbol;
    request.side = buying ? Side::Buy : Side::Sell;
    request.order_type = order_type_of(args);
    request.quantity = args.quantity;
    request.limit_price = args.limit;
    request.stop_price = args.stop;
    request.time_in_force = args.time_in_force == "gtc" ? TimeInForce::Gtc : TimeInForce::Day;
    const OrderLimits limits = order_limits(config.tui);
    if (auto reason = limit_refusal(request, quote, limits)) {
        return refuse(format, *reason);
    }

    if (args.dry_run) {
        print_trade_results("order",
                            {{"would_send", description, args.client_order_id, std::nullopt,
                              std::nullopt, std::nullopt}},
                            format);
        return exit_status::k_success;
    }
    const std::optional<std::string> shown_account = connection.state.current_account_id();
    if (auto stop = confirm_and_catch_up(fmt::format("Send {}", description), args.yes, format,
                                         follower, connection.state, shown_account)) {
        return *stop;
    }
    if (!args.yes) {
        // The quote is checked again as it is now.
        if (auto reason = limit_refusal(
                request, current_quote(connection.state, follower, symbol, buying), limits)) {
            return refuse(format, *reason + " (checked again after the confirmation)");
        }
    }

    request.account_id = shown_account;
    // The caller's id as it was typed (the parser checked it), or a fresh one.
    auto client_id = client_id_for(*connection.broker, args.client_order_id);
    if (!client_id) {
        return report_failure(format, fmt::format("Order failed: {}", client_id.error().display()),
                              client_id.error());
    }
    request.client_id = std::move(*client_id);
    return send_and_follow(connection, follower, request, description,
                           std::chrono::seconds(args.wait_seconds), format);
}

}  // namespace tessaline
