// TwsClient: one TWS API connection. connect() performs the handshake; afterwards one reader
// thread decodes every incoming message and routes it to the subscriptions that wait for it,
// by request id (summary, P&L, symbol search, contract details), by order id (cancel), or by
// kind (managed accounts, positions, open orders, the order update stream). Every
// subscription ends when the connection closes.
//
// TWS reports errors with one id field that is either a request id or an order id. Request ids
// are therefore taken from a range of their own, above every order id TWS hands out (the order
// ids it seeds start low and count up), and an error is routed by the range its id falls in.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/broker/broker_error.h"
#include "core/broker/update_channel.h"
#include "core/ibkr/messages.h"
#include "core/ibkr/pacing.h"
#include "core/ibkr/socket.h"
#include "core/state/message_tally.h"

namespace tessaline::tws {

struct ClientOptions {
    // Reaching TWS and each step of the handshake (TWS may hold the connection while it shows
    // its "accept incoming connection" prompt).
    std::chrono::milliseconds connect_timeout{10000};
    // How long a request waits for each answer before it gives up, and how long sending one
    // message may take (a TWS that stops reading must not hold the writers forever).
    std::chrono::milliseconds request_timeout{10000};
    // How the gateway's host name is looked up; it shares the time of reaching the gateway.
    net::NameLookup name_lookup = net::system_name_lookup;
    // The most messages sent in any one second after the handshake; more wait their turn.
    int max_messages_per_second = k_max_messages_per_second;
};

// The receiving end of one routed stream of messages.
class Subscription {
  public:
    explicit Subscription(Receiver<Message> receiver, std::int32_t id = -1)
        : receiver_(std::move(receiver)), id_(id) {}

    // Blocks until a message arrives or the stream ends (Disconnected).
    tl::expected<Message, RecvError> recv() { return receiver_.recv(); }
    template <typename Rep, typename Period>
    tl::expected<Message, RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
        return receiver_.recv_timeout(timeout);
    }
    tl::expected<Message, RecvError> try_recv() { return receiver_.try_recv(); }
    // The request id (or order id for a cancel); -1 for streams keyed by kind.
    std::int32_t id() const { return id_; }

  private:
    Receiver<Message> receiver_;
    std::int32_t id_;
};

// The first request id; order ids from this value up are refused (see place_order).
inline constexpr std::int32_t k_first_request_id = 1 << 30;
inline bool is_request_id(std::int32_t id) { return id >= k_first_request_id; }

class TwsClient {
  public:
    // Connects to "host:port" and completes the handshake: version exchange, START_API, and the
    // first next-valid-id. A peer that closes the socket before that fails with an IoError
    // whose text begins "failed to fill whole buffer".
    static Result<std::shared_ptr<TwsClient>> connect(const std::string& address,
                                                      std::int32_t client_id,
                                                      const ClientOptions& options = {});
    ~TwsClient();
    TwsClient(const TwsClient&) = delete;
    TwsClient& operator=(const TwsClient&) = delete;

    int server_version() const { return server_version_; }
    const std::string& connection_time() const { return connection_time_; }
    std::int32_t client_id() const { return client_id_; }
    std::chrono::milliseconds request_timeout() const { return options_.request_timeout; }
    bool connected() const;
    // The next order id of the sequence TWS seeded; every call returns a new one.
    std::int32_t next_order_id();

    // Sends the managed-accounts request and waits for the list.
    Result<std::vector<std::string>> managed_accounts();
    // Subscriptions to requests. Each registers its route before the request is sent.
    Result<Subscription> request_account_summary(std::string_view group, std::string_view tags);
    Result<void> cancel_account_summary(std::int32_t req_id);
    // Rows up to PositionEnd go to the oldest waiting positions subscription.
    Result<Subscription> request_positions();
    Result<void> cancel_positions();
    Result<Subscription> request_pnl(std::string_view account, std::string_view model_code);
    Result<void> cancel_pnl(std::int32_t req_id);
    // Open orders and statuses up to OpenOrderEnd.
    Result<Subscription> request_all_open_orders();
    // Every OpenOrder and OrderStatus from now on, and the errors about orders. No request.
    Result<Subscription> order_updates();
    // Every error message and every CURRENT_TIME (the answer to the liveness probe) from now on:
    // what says how the link to TWS is.
    Result<Subscription> link_events();
    // Sends the liveness probe; TWS answers with CURRENT_TIME on the link events.
    Result<void> request_current_time();
    // The messages received since the connect, by type: how many arrived, decoded, failed.
    MessageTallies message_tallies() const;
    // When the reader last got a message from TWS (the end of the connect before the first).
    std::chrono::steady_clock::time_point last_received() const;
    // Submits a stock order (SMART, USD) with the next order id; returns that id. An order id
    // in the request id range is refused before anything is sent.
    Result<std::int32_t> place_order(std::string_view symbol, const StockOrder& order);
    // Order statuses and errors for the order id, from before the cancel is sent.
    Result<Subscription> cancel_order(std::int32_t order_id, std::string_view manual_cancel_time);
    // One SymbolSamples answer (or an error).
    Result<Subscription> request_matching_symbols(std::string_view pattern);
    // ContractDetails answers up to ContractDataEnd (or an error).
    Result<Subscription> request_contract_details(std::string_view symbol);

    // Market data. Every message of every market data request from now on: ticks, market data
    // types, tick parameters, the errors about those requests, and the connectivity notices
    // (1100, 1101, 1102). An error that ends a request also ends its routing.
    Result<Subscription> market_data();
    // The kind of data (market_data_type) asked for in the market data requests that follow.
    Result<void> request_market_data_type(std::int32_t type);
    // Starts streaming quotes for the contract; returns the request id the ticks carry.
    Result<std::int32_t> request_market_data(const Contract& contract);
    // Stops the stream; its messages are no longer routed.
    Result<void> cancel_market_data(std::int32_t req_id);

    // Closes the connection; subscriptions end once they are drained. A failed or timed-out
    // write closes it too: a frame cut short leaves the stream out of step.
    void close();

    struct Core;

  private:
    TwsClient(std::shared_ptr<Core> core, int server_version, std::string connection_time,
              std::int32_t client_id, ClientOptions options);
    static Result<std::shared_ptr<TwsClient>> open_connection(
        const std::pair<std::string, std::uint16_t>& host_port, std::int32_t client_id,
        const ClientOptions& options);
    Result<Subscription> request(std::int32_t req_id, Result<std::string> payload);
    std::int32_t next_request_id();
    Result<void> send(Decoded<std::string> payload);

    std::shared_ptr<Core> core_;
    std::thread reader_;
    int server_version_;
    std::string connection_time_;
    std::int32_t client_id_;
    ClientOptions options_;
    // Counts the requests; the id is k_first_request_id plus this count, wrapping within the range.
    std::atomic<std::uint32_t> request_count_{0};
};

}  // namespace tessaline::tws
