/*
 * Connects to TWS or IB Gateway under a client id that is distinct for each connect in the
 * process, chooses the trading account, builds the first account snapshot, and returns the broker
 * with a starter for its streams. connect_ibkr takes the address and client id from the config,
 * connects, and asks for the managed accounts, preferring the configured account when TWS manages
 * it. It checks that the account is allowed, then fetches positions, open orders and summary
 * metrics into an AccountState and records the message tallies seen so far. Only after that does
 * it open the order update, P&L and link event subscriptions and hand them, with the client, to
 * IbkrBroker and the stream starter. Any failure along the way returns a config BrokerError.
 */
#include "core/ibkr/connect.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "core/broker/account_guard.h"
#include "core/ibkr/account_data.h"
#include "core/ibkr/broker.h"
#include "core/ibkr/orders.h"
#include "core/log/log.h"

namespace tessaline {
namespace {

// Every connect of the process takes the next client id after the configured one.
std::atomic<std::uint32_t> connect_counter{0};

// Adds a hint to a connect error by matching substrings of its text. "fill whole buffer" (the text
// TwsClient::connect gives for a socket closed mid-handshake) or a reset point at a rejected
// connection. A refused connection points at TWS not listening. Any other text gets an empty hint,
// so the message ends at the error itself.
std::string connect_hint(const std::string& error) {
    const auto has = [&](const char* text) { return error.find(text) != std::string::npos; };
    if (has("fill whole buffer") || has("connection reset")) {
        return " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or "
               "handshake failed). Check that TWS is running and API connections are enabled.";
    }
    if (has("Connection refused") || has("No connection")) {
        return " \u2014 is TWS/Gateway running and accepting API connections?";
    }
    return "";
}

// Builds an account record from the id alone. The code equals the id and the currency is always
// USD. rfind at position 0 is a prefix test, so "DU123" is marked paper and "U123" is not.
AccountInfo ibkr_account(const std::string& id) {
    AccountInfo a;
    a.id = id;
    a.code = id;
    a.currency = "USD";
    a.paper = id.rfind("DU", 0) == 0;
    return a;
}

// Puts ", " between items, so {"A", "B"} gives "A, B" and an empty list gives "".
std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

}  // namespace

// Uses default client options and stream timing.
Result<ConnectResult> connect_ibkr(const Config& config) { return connect_ibkr(config, {}, {}); }

Result<ConnectResult> connect_ibkr(const Config& config, const tws::ClientOptions& options,
                                   const IbkrStreamTiming& timing) {
    // Without a configured address, the connect goes to the local default gateway port.
    const std::string address = config.broker.gateway_address.value_or("127.0.0.1:4002");
    // The base id and the counter are added as unsigned values, so the sum wraps by the language
    // rule instead of overflowing a signed int. It is converted back to int32 afterwards.
    const std::uint32_t base = static_cast<std::uint32_t>(config.broker.client_id.value_or(2001));
    // fetch_add returns the count before it is incremented. With base 2001, the first connect uses
    // 2001 and the second uses 2002, even when the first one failed.
    const auto client_id = static_cast<std::int32_t>(base + connect_counter.fetch_add(1));
    write_stderr(fmt::format("[ibkr] connecting to {} with client_id={}\n", address, client_id));

    // On success the client already has its reader thread running. Every request below goes
    // through it.
    auto client = tws::TwsClient::connect(address, client_id, options);
    if (!client) {
        const std::string error = client.error().display();
        auto failed = BrokerError::config(
                          fmt::format("Failed to connect to TWS/Gateway at {} (client_id={}): {}{}",
                                      address, client_id, error, connect_hint(error)))
                          .with_cause(client.error().cause());
        // When the failure carries a code from the peer, the code is kept on the returned error,
        // so callers can tell rejections apart.
        if (const auto code = client.error().peer_code()) {
            failed = std::move(failed).with_peer_code(*code);
        }
        return tl::unexpected(std::move(failed));
    }
    write_stderr(fmt::format("[ibkr] connected successfully (server_version={})\n",
                             (*client)->server_version()));

    // Blocks until TWS answers or the client's request timeout passes. Either failure becomes a
    // config error that keeps the original cause.
    auto managed = (*client)->managed_accounts();
    if (!managed) {
        return tl::unexpected(BrokerError::config(fmt::format("Failed to get managed accounts: {}",
                                                              managed.error().text()))
                                  .with_cause(managed.error().cause()));
    }
    // An empty list fails the connect, because no account is left to choose.
    if (managed->empty()) {
        return tl::unexpected(BrokerError::config("No managed accounts returned by TWS"));
    }

    // The configured account if TWS manages it, else the first one, saying so.
    std::string account = managed->front();
    // When the configured id is missing from the list, the first managed account stays selected
    // and the connect goes on after the notice on stderr.
    if (const auto& wanted = config.account.id) {
        if (std::find(managed->begin(), managed->end(), *wanted) != managed->end()) {
            account = *wanted;
        } else {
            write_stderr(
                fmt::format("[ibkr] account {} is not among the managed accounts ({}); using {}\n",
                            *wanted, join(*managed), account));
        }
    }

    std::vector<AccountInfo> accounts;
    // Every managed account is listed. The chosen one goes in the same update as the active
    // account.
    for (const auto& id : *managed) accounts.push_back(ibkr_account(id));
    AccountState state;
    state.apply(update::Accounts{accounts, ibkr_account(account)});

    // The allow-live check runs before any position, order or summary request is sent, so a
    // refused account stops the connect with the check's own error.
    if (auto allowed = check_account_allowed(config.account.allow_live, accounts, account);
        !allowed)
        return tl::unexpected(allowed.error());

    // Empty results leave the state untouched instead of applying an empty update. Metrics are
    // applied only when the summary produced any.
    if (auto positions = fetch_ibkr_positions(**client, account); !positions.empty()) {
        state.apply(update::Positions{account, std::move(positions)});
    }
    if (auto orders = fetch_ibkr_open_orders(**client); !orders.empty()) {
        state.apply(update::Orders{account, std::move(orders)});
    }
    if (auto metrics = fetch_account_summary(**client, account)) {
        state.apply(update::Metrics{*metrics, account});
    }
    // What TWS sent for the snapshot, and what of it could not be read.
    state.message_tallies = (*client)->message_tallies();

    // Opened only after the snapshot fetches have returned. The update stream carries OpenOrder
    // and OrderStatus messages only from its registration on.
    auto order_updates = (*client)->order_updates();
    if (!order_updates) {
        return tl::unexpected(BrokerError::config(
            fmt::format("Failed to start order update stream: {}", order_updates.error().text())));
    }
    // Streams daily, unrealized and realized P&L for the chosen account. The model code is empty.
    auto pnl = (*client)->request_pnl(account, "");
    if (!pnl) {
        return tl::unexpected(
            BrokerError::config(fmt::format("Failed to start P&L stream: {}", pnl.error().text())));
    }

    // Receives every error and every CURRENT_TIME answer from here on. These are how the stream
    // side judges the link to TWS.
    auto link_events = (*client)->link_events();
    if (!link_events) {
        return tl::unexpected(BrokerError::config(
            fmt::format("Failed to start the error stream: {}", link_events.error().text())));
    }

    // The flag starts false and is shared through the pointer handed to the broker.
    auto shutdown = std::make_shared<std::atomic<bool>>(false);
    // The client is moved into the broker here, so nothing below may use *client.
    auto broker = std::make_shared<IbkrBroker>(shutdown, std::move(*client), account,
                                               config.account.allow_live, std::move(accounts));
    // The starter takes the three subscriptions by move, so each of them has a single consumer.
    StreamStarter starter = make_ibkr_stream_starter(
        broker, std::move(*order_updates), std::move(*pnl), std::move(*link_events), timing);
    return ConnectResult{std::move(state), std::move(broker), std::move(starter)};
}

}  // namespace tessaline
