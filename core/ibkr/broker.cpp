#include "core/ibkr/broker.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/broker/account_guard.h"
#include "core/broker/client_id.h"
#include "core/broker/thread_guard.h"
#include "core/dxtrade/uuid.h"
#include "core/ibkr/account_data.h"
#include "core/ibkr/mapping.h"
#include "core/ibkr/order_wire.h"
#include "core/ibkr/orders.h"
#include "core/log/log.h"

namespace tessaline {

IbkrBroker::IbkrBroker(std::shared_ptr<std::atomic<bool>> shutdown,
                       std::shared_ptr<tws::TwsClient> client, std::string account, bool allow_live,
                       std::vector<AccountInfo> accounts)
    : shutdown_(std::move(shutdown)),
      allow_live_(allow_live),
      accounts_(std::move(accounts)),
      client_(std::move(client)),
      current_account_(std::move(account)) {}

Result<void> IbkrBroker::guard_account(const std::string& account_id) const {
    return check_account_allowed(allow_live_, accounts_, account_id);
}

IbkrBroker::~IbkrBroker() {
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.detach();
    }
}

bool IbkrBroker::spawn(const char* where, std::function<void()> body) const {
    std::lock_guard lock(threads_mutex_);
    if (threads_closed_) return false;
    threads_.push_back(guarded_thread(where, std::move(body)));
    return true;
}

Result<std::shared_ptr<tws::TwsClient>> IbkrBroker::client_slot_get() const {
    std::lock_guard lock(client_mutex_);
    if (!client_) return tl::unexpected(BrokerError::config("IBKR client disconnected"));
    return client_;
}

std::string IbkrBroker::current_account() const {
    std::shared_lock lock(account_mutex_);
    return current_account_;
}

Result<std::string> IbkrBroker::place_order(const OrderRequest& request) const {
    auto order = tws_stock_order(request);
    if (!order) return tl::unexpected(order.error());
    order->account = current_account();
    // The account may have changed since the front end made the order: it is not sent to
    // another account than the one it was made for.
    if (request.account_id && *request.account_id != order->account) {
        return tl::unexpected(BrokerError::config(fmt::format(
            "the order is for account {}, but the session now trades on account {}: nothing was "
            "sent",
            *request.account_id, order->account)));
    }
    if (auto allowed = guard_account(order->account); !allowed)
        return tl::unexpected(allowed.error());
    auto client = client_slot_get();
    if (!client) return tl::unexpected(client.error());
    auto id = (*client)->place_order(request.symbol, *order);
    if (!id) {
        return tl::unexpected(
            BrokerError::config(fmt::format("Failed to place order: {}", id.error().text())));
    }
    return fmt::format("Order {} submitted", *id);
}

Result<std::string> IbkrBroker::cancel_order(const std::string& account_id,
                                             const std::string& order_id) const {
    const auto id = parse_order_id(order_id);
    if (!id)
        return tl::unexpected(BrokerError::config(fmt::format("Invalid order ID: {}", order_id)));
    // The request names only the order: the account the caller names and the one this broker
    // acts on must both pass the guard, and be the same, since TWS would cancel the order
    // whatever account the caller meant.
    if (!account_id.empty()) {
        if (auto allowed = guard_account(account_id); !allowed)
            return tl::unexpected(allowed.error());
        if (const std::string current = current_account(); account_id != current) {
            return tl::unexpected(BrokerError::config(
                fmt::format("the cancel is for account {}, but the session now trades on account "
                            "{}: nothing was sent",
                            account_id, current)));
        }
    }
    if (auto allowed = guard_account(current_account()); !allowed)
        return tl::unexpected(allowed.error());
    auto client = client_slot_get();
    if (!client) return tl::unexpected(client.error());
    auto answers = (*client)->cancel_order(*id, "");
    if (!answers) {
        return tl::unexpected(
            BrokerError::config(fmt::format("Failed to cancel order: {}", answers.error().text())));
    }
    if (auto refused = wait_for_cancel(*answers, (*client)->request_timeout())) {
        return tl::unexpected(
            BrokerError::config(fmt::format("Failed to cancel order: {}", *refused)));
    }
    return fmt::format("Order {} cancelled", *id);
}

// The position is read from TWS now, not from a snapshot the caller may hold: the order takes
// exactly what the account holds at this moment. Only the stock position counts (an option on
// the same symbol is a different contract).
Result<std::string> IbkrBroker::close_position(const std::string&, const std::string& symbol,
                                               const std::string& client_id) const {
    if (auto named = require_client_id(client_id, "close"); !named)
        return tl::unexpected(named.error());
    const std::string account = current_account();
    if (auto allowed = guard_account(account); !allowed) return tl::unexpected(allowed.error());
    auto client = client_slot_get();
    if (!client) return tl::unexpected(client.error());
    auto rows = read_ibkr_position_rows(**client, account);
    if (!rows) return tl::unexpected(rows.error());
    double held = 0;
    for (const auto& row : *rows) {
        if (row.contract.symbol == symbol && row.contract.sec_type == "STK" && row.position) {
            held += *row.position;
        }
    }
    if (held == 0 || !std::isfinite(held)) {
        return tl::unexpected(BrokerError::config(fmt::format("no position in {}", symbol)));
    }
    OrderRequest order;
    order.symbol = symbol;
    order.side = held > 0 ? Side::Sell : Side::Buy;
    order.order_type = OrderType::Market;
    order.quantity = std::fabs(held);
    order.time_in_force = TimeInForce::Day;
    order.position_effect = PositionEffect::Closing;
    order.account_id = account;
    order.client_id = client_id;
    return place_order(order);
}

// TWS echoes the order reference in every open-order message: the id an order is found by
// when its answer was lost.
Result<std::string> IbkrBroker::new_client_id() const {
    const auto uuid = new_uuid_v4();
    if (!uuid) return tl::unexpected(uuid.error());
    return uuid_text(*uuid);
}

Result<std::vector<SymbolMatch>> IbkrBroker::search_symbols(const std::string& query) const {
    auto client = client_slot_get();
    if (!client) return tl::unexpected(client.error());
    const auto failed = [](std::string_view why) {
        return tl::unexpected(BrokerError::config(fmt::format("Symbol search failed: {}", why)));
    };
    auto answer = (*client)->request_matching_symbols(query);
    if (!answer) return failed(answer.error().text());
    for (;;) {
        auto message = answer->recv_timeout((*client)->request_timeout());
        if (!message) {
            return failed(message.error() == RecvError::TimedOut ? "timed out waiting for TWS"
                                                                 : "connection to TWS closed");
        }
        if (const auto* samples = std::get_if<tws::SymbolSamples>(&*message)) {
            std::vector<SymbolMatch> matches;
            for (const auto& d : samples->descriptions) matches.push_back(ibkr_symbol_match(d));
            return matches;
        }
        if (const auto* error = std::get_if<tws::ErrorMessage>(&*message)) {
            if (tws::is_informational(error->code)) continue;
            return tl::unexpected(
                failed(tws_error_text(*error)).value().with_cause(BrokerError::Cause::Refused));
        }
        if (const auto* bad = std::get_if<tws::Malformed>(&*message)) return failed(bad->error);
        return failed("unexpected answer from TWS");
    }
}

Result<Instrument> IbkrBroker::instrument_info(const std::string& symbol) const {
    auto client = client_slot_get();
    if (!client) return tl::unexpected(client.error());
    const auto failed = [](std::string_view why) {
        return tl::unexpected(BrokerError::config(fmt::format("Contract details failed: {}", why)));
    };
    auto answers = (*client)->request_contract_details(symbol);
    if (!answers) return failed(answers.error().text());
    std::optional<Instrument> first;
    for (;;) {
        auto message = answers->recv_timeout((*client)->request_timeout());
        if (!message) {
            if (message.error() == RecvError::TimedOut) return failed("timed out waiting for TWS");
            break;
        }
        if (const auto* details = std::get_if<tws::ContractDetails>(&*message)) {
            if (!first) first = ibkr_instrument(*details);
            continue;
        }
        if (std::holds_alternative<tws::ContractDataEnd>(*message)) break;
        if (const auto* error = std::get_if<tws::ErrorMessage>(&*message)) {
            if (tws::is_informational(error->code)) continue;
            // 200: no security definition, i.e. no contract details.
            if (error->code == 200) break;
            return tl::unexpected(
                failed(tws_error_text(*error)).value().with_cause(BrokerError::Cause::Refused));
        }
        if (const auto* bad = std::get_if<tws::Malformed>(&*message)) return failed(bad->error);
        break;
    }
    if (!first) {
        return tl::unexpected(BrokerError::config(fmt::format("No contract found for {}", symbol)));
    }
    return *first;
}

Result<void> IbkrBroker::switch_account(const std::string& account_id) const {
    if (auto allowed = guard_account(account_id); !allowed) return allowed;
    std::unique_lock lock(account_mutex_);
    current_account_ = account_id;
    return ok();
}

Result<void> IbkrBroker::subscribe_quotes(const std::vector<std::string>& symbols) const {
    auto client = client_slot_get();
    if (!client) return tl::unexpected(client.error());
    {
        std::lock_guard lock(quotes_->mutex);
        quotes_->account = current_account();
    }
    auto subscribed =
        subscribe_ibkr_quotes(quotes_, *client, symbols, [this](std::function<void()> body) {
            return spawn("[ibkr] quote stream ended", std::move(body));
        });
    if (!subscribed) {
        return tl::unexpected(
            BrokerError::config(fmt::format("Quotes failed: {}", subscribed.error().text())));
    }
    return ok();
}

void IbkrBroker::attach_quote_stream(UpdateSender sender) const {
    quotes_->attach(std::move(sender));
}

Result<void> IbkrBroker::subscribe_depth(const std::vector<std::string>&,
                                         const std::vector<std::string>&) const {
    return ok();
}

Result<void> IbkrBroker::subscribe_time_and_sales(const std::vector<std::string>&,
                                                  const std::vector<std::string>&) const {
    return ok();
}

Result<std::vector<Position>> IbkrBroker::fetch_positions() const {
    auto client = client_slot_get();
    if (!client) return tl::unexpected(client.error());
    return read_ibkr_positions(**client, current_account());
}

Result<std::vector<Order>> IbkrBroker::fetch_orders() const {
    auto client = client_slot_get();
    if (!client) return tl::unexpected(client.error());
    return fetch_ibkr_open_orders(**client);
}

Result<void> IbkrBroker::request_order_history(std::int64_t, std::int64_t) const { return ok(); }

Result<void> IbkrBroker::request_short_locate(const std::string&, std::int64_t,
                                              const std::string&) const {
    return tl::unexpected(BrokerError::http("Short locate not supported"));
}

Result<void> IbkrBroker::accept_short_locate(const std::string&) const {
    return tl::unexpected(BrokerError::http("Short locate not supported"));
}

Result<void> IbkrBroker::decline_short_locate(const std::string&) const {
    return tl::unexpected(BrokerError::http("Short locate not supported"));
}

void IbkrBroker::disconnect() const {
    write_stderr("[ibkr] disconnect: setting shutdown flag\n");
    shutdown_->store(true);
    std::shared_ptr<tws::TwsClient> taken;
    {
        std::lock_guard lock(client_mutex_);
        taken = std::move(client_);
        client_.reset();
    }
    if (taken) {
        // Close rather than only drop: a thread waiting on an answer holds its own reference,
        // and its subscription must end now, not when that wait times out.
        taken->close();
        taken.reset();
        write_stderr("[ibkr] disconnect: client dropped, subscriptions will unblock\n");
    } else {
        write_stderr("[ibkr] disconnect: client already gone\n");
    }
    {
        // The stream must end once its threads are gone; the quotes keep no sender past this.
        std::lock_guard lock(quotes_->mutex);
        quotes_->sink.reset();
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(threads_mutex_);
        threads_closed_ = true;
        threads = std::move(threads_);
        threads_.clear();
    }
    // The order stream thread sees the shutdown flag within its idle sleep, the P&L thread
    // sees its subscription end.
    for (auto& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else if (thread.joinable()) {
            thread.join();
        }
    }
}

namespace {

void run_position_polling(const UpdateSender& sender, tws::Subscription order_updates,
                          tws::Subscription pnl, const std::shared_ptr<const IbkrBroker>& broker,
                          IbkrStreamTiming timing) {
    // Subscriptions are move-only and std::function copies: they travel in shared holders.
    auto orders = std::make_shared<tws::Subscription>(std::move(order_updates));
    auto profit = std::make_shared<tws::Subscription>(std::move(pnl));
    broker->spawn("[ibkr] order stream ended", [sender, orders, broker, idle = timing.order_idle] {
        run_order_stream(sender, std::move(*orders), broker, idle);
    });
    broker->spawn("[ibkr] P&L stream ended",
                  [sender, profit, broker] { run_pnl_stream(sender, std::move(*profit), broker); });
    const auto& shutdown = broker->shutdown_flag();
    for (;;) {
        bool stop = false;
        for (int i = 0; i < timing.ticks_per_poll; ++i) {
            if (shutdown->load()) {
                stop = true;
                break;
            }
            std::this_thread::sleep_for(timing.poll_tick);
        }
        if (stop) break;
        auto client = broker->client_slot_get();
        if (!client) break;
        const std::string account = broker->current_account();
        auto positions = read_ibkr_positions(**client, account);
        client->reset();
        // A failed poll is not an empty account: the last positions sent stand.
        const bool sent = positions
                              ? sender.send(update::Positions{account, std::move(*positions)})
                              : sender.send(update::ReadFailed{account, positions.error().text()});
        if (!sent) break;
    }
    write_stderr("[ibkr] position polling thread exited\n");
}

// Sends the liveness probe when nothing has come from TWS for `probe_after`, counting the last
// probe as the last sign, so that an unanswered probe is repeated at that interval and no
// faster. Returns when the last probe went out.
std::chrono::steady_clock::time_point probe_if_quiet(const IbkrBroker& broker,
                                                     std::chrono::steady_clock::time_point probed,
                                                     std::chrono::milliseconds probe_after) {
    auto client = broker.client_slot_get();
    if (!client) return probed;
    const auto now = std::chrono::steady_clock::now();
    if (now - std::max((*client)->last_received(), probed) < probe_after) return probed;
    // A failed write closes the connection, which the link events then say.
    (void)(*client)->request_current_time();
    return now;
}

// Passes TWS's connectivity notices on as link notices and the answers to the liveness probe as
// signs of life, and says when the connection is gone (the link events end with it), so a live
// session knows without waiting for a poll to fail.
void run_link_watch(const UpdateSender& sender, tws::Subscription events,
                    const std::shared_ptr<const IbkrBroker>& broker,
                    std::chrono::milliseconds probe_after) {
    // A few looks per interval, so that a probe goes out soon after the link fell quiet.
    const auto look = std::max(std::chrono::milliseconds(10), probe_after / 4);
    std::chrono::steady_clock::time_point probed{};
    for (;;) {
        auto message = events.recv_timeout(look);
        if (!message) {
            if (message.error() == RecvError::Disconnected || broker->shutdown_flag()->load())
                break;
            probed = probe_if_quiet(*broker, probed, probe_after);
            continue;
        }
        if (std::holds_alternative<tws::CurrentTime>(*message)) {
            if (!sender.send(update::PeerAlive{})) return;
            continue;
        }
        const auto* error = std::get_if<tws::ErrorMessage>(&*message);
        if (!error || error->id >= 0) continue;
        if (error->code < tws::k_connectivity_lost ||
            error->code > tws::k_connectivity_restored_data_kept) {
            continue;
        }
        if (!sender.send(update::LinkNotice{error->code, error->message})) return;
    }
    (void)sender.send(update::ConnectionClosed{"the connection to TWS closed"});
}

}  // namespace

StreamStarter make_ibkr_stream_starter(std::shared_ptr<IbkrBroker> broker,
                                       tws::Subscription order_updates, tws::Subscription pnl,
                                       tws::Subscription link_events, IbkrStreamTiming timing) {
    // std::function needs a copyable callable: the subscriptions travel in a shared holder.
    struct Held {
        std::shared_ptr<IbkrBroker> broker;
        tws::Subscription order_updates;
        tws::Subscription pnl;
        tws::Subscription link_events;
    };
    auto held = std::make_shared<Held>(
        Held{std::move(broker), std::move(order_updates), std::move(pnl), std::move(link_events)});
    return StreamStarter([held, timing]() -> Result<EventStream> {
        auto [sender, receiver] = make_update_channel();
        held->broker->attach_quote_stream(sender);
        auto events = std::make_shared<tws::Subscription>(std::move(held->link_events));
        held->broker->spawn(
            "[ibkr] link watch ended", [watch_sender = sender, events,
                                        broker = std::shared_ptr<const IbkrBroker>(held->broker),
                                        probe_after = timing.probe_after] {
                run_link_watch(watch_sender, std::move(*events), broker, probe_after);
            });
        std::thread poller =
            guarded_thread("[ibkr] position polling ended", run_position_polling, std::move(sender),
                           std::move(held->order_updates), std::move(held->pnl),
                           std::shared_ptr<const IbkrBroker>(held->broker), timing);
        return EventStream{std::move(receiver), ThreadHandle(std::move(poller))};
    });
}

}  // namespace tessaline
