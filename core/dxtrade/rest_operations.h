// The DXtrade REST operations of the broker, as free functions over a logged-in session.
// DxTradeBroker forwards its operations here; each runs on the caller's thread and may run
// beside the push reader thread (the session's shared parts have their own locks).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/broker/broker.h"
#include "core/dxtrade/session.h"
#include "core/model/records.h"

namespace tessaline::dxtrade {

// Order entry. Place and close send the client id as their request id, unchanged; an order or
// close without one is refused and nothing is sent.
Result<std::string> place_order(const DxTradeSession& session, const OrderRequest& order);
Result<std::string> cancel_order(const DxTradeSession& session, const std::string& account_id,
                                 const std::string& order_id);
Result<std::string> close_position(const DxTradeSession& session, const std::string& position_code,
                                   const std::string& symbol, const std::string& client_id);
// A fresh request id: "gwt-uid-{number}-{tracking id}".
Result<std::string> new_request_id(const DxTradeSession& session);

// Instruments and market-data subscriptions.
Result<std::vector<SymbolMatch>> search_symbols(const DxTradeSession& session,
                                                const std::string& query);
Result<Instrument> instrument_info(const DxTradeSession& session, const std::string& symbol);
Result<void> subscribe_quotes(const DxTradeSession& session,
                              const std::vector<std::string>& symbols);
Result<void> subscribe_depth(const DxTradeSession& session, const std::vector<std::string>& add,
                             const std::vector<std::string>& remove);
Result<void> subscribe_time_and_sales(const DxTradeSession& session,
                                      const std::vector<std::string>& add,
                                      const std::vector<std::string>& remove);

// Order history: the orders arrive later over the push channel.
Result<void> request_order_history(const DxTradeSession& session, std::int64_t from_ms,
                                   std::int64_t to_ms);

// Short locate.
Result<void> request_short_locate(const DxTradeSession& session, const std::string& symbol,
                                  std::int64_t quantity, const std::string& destination);
Result<void> accept_short_locate(const DxTradeSession& session, const std::string& locate_id);
Result<void> decline_short_locate(const DxTradeSession& session, const std::string& locate_id);

}  // namespace tessaline::dxtrade
