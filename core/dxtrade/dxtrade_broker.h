// DxTradeBroker: the Broker of the DXtrade back end, around a logged-in session.
#pragma once

#include <memory>

#include "core/broker/broker.h"
#include "core/dxtrade/session.h"

namespace tessaline {

class PushStreamControl;

class DxTradeBroker final : public Broker {
  public:
    // `stream` is the push channel the connect hands on to the event stream.
    explicit DxTradeBroker(DxTradeSession session,
                           std::shared_ptr<PushStreamControl> stream = nullptr)
        : session_(std::move(session)), stream_(std::move(stream)) {}

    const DxTradeSession& session() const { return session_; }

    Result<std::string> place_order(const OrderRequest& order) const override;
    Result<std::string> cancel_order(const std::string& account_id,
                                     const std::string& order_id) const override;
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
    // Positions and orders reach the front end through the snapshot and the event stream.
    Result<std::vector<Position>> fetch_positions() const override;
    Result<std::vector<Order>> fetch_orders() const override;
    std::string_view name() const override { return "dxtrade"; }
    Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms) const override;
    Result<void> request_short_locate(const std::string& symbol, std::int64_t quantity,
                                      const std::string& destination) const override;
    Result<void> accept_short_locate(const std::string& locate_id) const override;
    Result<void> decline_short_locate(const std::string& locate_id) const override;
    // Stops the push reader and waits for it to end (at most k_reader_stop_wait), or closes
    // the push channel when no reader was started; nothing is started afterwards.
    void disconnect() const override;
    Result<std::string> new_client_id() const override;

  private:
    DxTradeSession session_;
    std::shared_ptr<PushStreamControl> stream_;
};

}  // namespace tessaline
