// IbkrBroker: the broker interface over one TWS API connection, and the live event stream that
// its three background threads feed (positions polling, order updates, profit and loss).
// disconnect() closes the connection and joins the order and P&L threads; the polling thread,
// whose handle the event stream holds, ends within one poll tick after it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/broker/broker.h"
#include "core/ibkr/client.h"
#include "core/ibkr/quotes.h"

namespace tessaline {

// The pacing of the background threads. Tests shorten it; the defaults are the product's.
struct IbkrStreamTiming {
    // The polling thread checks the shutdown flag once per tick and polls every N ticks.
    std::chrono::milliseconds poll_tick{1000};
    int ticks_per_poll = 10;
    // The order stream thread's sleep when no update is ready.
    std::chrono::milliseconds order_idle{100};
    // The link watch probes TWS (REQ_CURRENT_TIME) once nothing has arrived for this long, and
    // again at this interval while nothing does.
    std::chrono::milliseconds probe_after{5000};
};

class IbkrBroker final : public Broker {
  public:
    // `allow_live` and `accounts` (the managed accounts) feed the live-account guard, which
    // every operation that acts on an account applies first.
    IbkrBroker(std::shared_ptr<std::atomic<bool>> shutdown, std::shared_ptr<tws::TwsClient> client,
               std::string account, bool allow_live, std::vector<AccountInfo> accounts);
    // Threads still registered are detached: the last reference may be dropped by one of them.
    ~IbkrBroker() override;

    // A new reference to the client, or ConfigError "IBKR client disconnected".
    Result<std::shared_ptr<tws::TwsClient>> client_slot_get() const;
    std::string current_account() const;
    const std::shared_ptr<std::atomic<bool>>& shutdown_flag() const { return shutdown_; }

    Result<std::string> place_order(const OrderRequest& order) const override;
    Result<std::string> cancel_order(const std::string& account_id,
                                     const std::string& order_id) const override;
    // A closing market order for the whole of the current account's position in `symbol`
    // (`position_code` is not used: TWS knows positions by symbol).
    Result<std::string> close_position(const std::string& position_code, const std::string& symbol,
                                       const std::string& client_id) const override;
    Result<std::vector<SymbolMatch>> search_symbols(const std::string& query) const override;
    Result<Instrument> instrument_info(const std::string& symbol) const override;
    Result<void> switch_account(const std::string& account_id) const override;
    Result<void> subscribe_quotes(const std::vector<std::string>& symbols) const override;
    Result<void> subscribe_depth(const std::vector<std::string>& add,
                                 const std::vector<std::string>& remove) const override;
    Result<void> subscribe_time_and_sales(const std::vector<std::string>& add,
                                          const std::vector<std::string>& remove) const override;
    Result<std::vector<Position>> fetch_positions() const override;
    Result<std::vector<Order>> fetch_orders() const override;
    std::string_view name() const override { return "ibkr"; }
    Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms) const override;
    Result<void> request_short_locate(const std::string& symbol, std::int64_t quantity,
                                      const std::string& destination) const override;
    Result<void> accept_short_locate(const std::string& locate_id) const override;
    Result<void> decline_short_locate(const std::string& locate_id) const override;
    void disconnect() const override;
    Result<std::string> new_client_id() const override;

    // Runs `body` (guarded, `where` naming it in the line an escaping exception leaves) on a
    // thread that disconnect() joins. Once disconnected nothing is started; the result is false.
    bool spawn(const char* where, std::function<void()> body) const;
    // Gives the quotes the event stream to send their updates to.
    void attach_quote_stream(UpdateSender sender) const;

  private:
    Result<void> guard_account(const std::string& account_id) const;

    std::shared_ptr<std::atomic<bool>> shutdown_;
    const bool allow_live_;
    const std::vector<AccountInfo> accounts_;
    mutable std::mutex client_mutex_;
    mutable std::shared_ptr<tws::TwsClient> client_;
    mutable std::shared_mutex account_mutex_;
    mutable std::string current_account_;
    mutable std::mutex threads_mutex_;
    mutable std::vector<std::thread> threads_;
    mutable bool threads_closed_ = false;
    const std::shared_ptr<IbkrQuoteBook> quotes_ = std::make_shared<IbkrQuoteBook>();
};

// The IBKR starter: start() spawns the link watch (connectivity notices, the liveness probe and
// its answers, the connection's end, from `link_events`) and the position polling thread, which
// spawns the other two.
StreamStarter make_ibkr_stream_starter(std::shared_ptr<IbkrBroker> broker,
                                       tws::Subscription order_updates, tws::Subscription pnl,
                                       tws::Subscription link_events, IbkrStreamTiming timing = {});

}  // namespace tessaline
