// Broker: the one interface through which a front end talks to a back end, plus what a
// back end's connect returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/broker/broker_error.h"
#include "core/broker/order_request.h"
#include "core/broker/update_channel.h"
#include "core/model/records.h"
#include "core/state/account_state.h"

namespace tessaline {

// Operations in slot order. Every operation may be called from any thread; implementations
// synchronise their own state.
class Broker {
  public:
    virtual ~Broker() = default;

    virtual Result<std::string> place_order(const OrderRequest& order) const = 0;
    virtual Result<std::string> cancel_order(const std::string& account_id,
                                             const std::string& order_id) const = 0;
    // `client_id` as in OrderRequest: required, an empty one is refused.
    virtual Result<std::string> close_position(const std::string& position_code,
                                               const std::string& symbol,
                                               const std::string& client_id) const = 0;
    virtual Result<std::vector<SymbolMatch>> search_symbols(const std::string& query) const = 0;
    virtual Result<Instrument> instrument_info(const std::string& symbol) const = 0;
    virtual Result<void> switch_account(const std::string& account_id) const = 0;
    virtual Result<void> subscribe_quotes(const std::vector<std::string>& symbols) const = 0;
    virtual Result<void> subscribe_depth(const std::vector<std::string>& add,
                                         const std::vector<std::string>& remove) const = 0;
    virtual Result<void> subscribe_time_and_sales(const std::vector<std::string>& add,
                                                  const std::vector<std::string>& remove) const = 0;
    virtual Result<std::vector<Position>> fetch_positions() const = 0;
    virtual Result<std::vector<Order>> fetch_orders() const = 0;
    virtual std::string_view name() const = 0;
    // Instants are milliseconds since the Unix epoch; the orders arrive later as an Orders update.
    virtual Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms) const = 0;
    virtual Result<void> request_short_locate(const std::string& symbol, std::int64_t quantity,
                                              const std::string& destination) const = 0;
    virtual Result<void> accept_short_locate(const std::string& locate_id) const = 0;
    virtual Result<void> decline_short_locate(const std::string& locate_id) const = 0;
    virtual void disconnect() const = 0;
    // A fresh client order id in the back end's form, to be known before an order is sent.
    virtual Result<std::string> new_client_id() const = 0;
};

// A background thread handed to the front end. It is never joined by the front end: dropping
// the handle detaches the thread, which then ends with the process.
class ThreadHandle {
  public:
    ThreadHandle() = default;
    explicit ThreadHandle(std::thread thread) : thread_(std::move(thread)) {}
    ThreadHandle(ThreadHandle&&) noexcept = default;
    ThreadHandle& operator=(ThreadHandle&& other) noexcept {
        release();
        thread_ = std::move(other.thread_);
        return *this;
    }
    ~ThreadHandle() { release(); }

    void join() {
        if (thread_.joinable()) thread_.join();
    }

  private:
    void release() {
        if (thread_.joinable()) thread_.detach();
    }
    std::thread thread_;
};

struct EventStream {
    UpdateReceiver receiver;
    ThreadHandle thread;
};

// One-shot starter of the live event stream; start() consumes it.
class StreamStarter {
  public:
    using StartFn = std::function<Result<EventStream>()>;

    explicit StreamStarter(StartFn start) : start_(std::move(start)) {}
    StreamStarter(StreamStarter&&) noexcept = default;
    StreamStarter& operator=(StreamStarter&&) noexcept = default;
    StreamStarter(const StreamStarter&) = delete;
    StreamStarter& operator=(const StreamStarter&) = delete;

    Result<EventStream> start() && {
        StartFn fn = std::move(start_);
        start_ = nullptr;
        if (!fn) return tl::unexpected(BrokerError::config("event stream already started"));
        return fn();
    }

  private:
    StartFn start_;
};

struct ConnectResult {
    AccountState state;
    std::shared_ptr<Broker> broker;
    StreamStarter starter;
};

}  // namespace tessaline
