/*
 * Implements Broker for DXtrade by forwarding each call, with the held session, to a free function
 * in the dxtrade namespace. The account switch is the exception and goes to
 * tessaline::switch_account. Every method is const and works through the same session_. The two
 * fetch methods return empty lists, and disconnect is the only method that touches the push stream
 * control.
 */
#include "core/dxtrade/dxtrade_broker.h"

#include <fmt/format.h>

#include "core/dxtrade/account_switch.h"
#include "core/dxtrade/push_reader.h"
#include "core/dxtrade/rest_operations.h"
#include "core/log/log.h"

namespace tessaline {

Result<std::string> DxTradeBroker::place_order(const OrderRequest& order) const {
    return dxtrade::place_order(session_, order);
}

Result<std::string> DxTradeBroker::cancel_order(const std::string& account_id,
                                                const std::string& order_id) const {
    return dxtrade::cancel_order(session_, account_id, order_id);
}

Result<std::string> DxTradeBroker::close_position(const std::string& position_code,
                                                  const std::string& symbol,
                                                  const std::string& client_id) const {
    return dxtrade::close_position(session_, position_code, symbol, client_id);
}

Result<std::vector<SymbolMatch>> DxTradeBroker::search_symbols(const std::string& query) const {
    return dxtrade::search_symbols(session_, query);
}

Result<Instrument> DxTradeBroker::instrument_info(const std::string& symbol) const {
    return dxtrade::instrument_info(session_, symbol);
}

// The tessaline:: qualification is required. Unqualified, the name would find this member first in
// class scope and never reach the free function.
Result<void> DxTradeBroker::switch_account(const std::string& account_id) const {
    return tessaline::switch_account(session_, account_id);
}

Result<void> DxTradeBroker::subscribe_quotes(const std::vector<std::string>& symbols) const {
    return dxtrade::subscribe_quotes(session_, symbols);
}

Result<void> DxTradeBroker::subscribe_depth(const std::vector<std::string>& add,
                                            const std::vector<std::string>& remove) const {
    return dxtrade::subscribe_depth(session_, add, remove);
}

Result<void> DxTradeBroker::subscribe_time_and_sales(const std::vector<std::string>& add,
                                                     const std::vector<std::string>& remove) const {
    return dxtrade::subscribe_time_and_sales(session_, add, remove);
}

// An empty vector converts to a successful Result, so this call never fails.
Result<std::vector<Position>> DxTradeBroker::fetch_positions() const {
    return std::vector<Position>{};
}

Result<std::vector<Order>> DxTradeBroker::fetch_orders() const { return std::vector<Order>{}; }

Result<void> DxTradeBroker::request_order_history(std::int64_t from_ms, std::int64_t to_ms) const {
    return dxtrade::request_order_history(session_, from_ms, to_ms);
}

Result<void> DxTradeBroker::request_short_locate(const std::string& symbol, std::int64_t quantity,
                                                 const std::string& destination) const {
    return dxtrade::request_short_locate(session_, symbol, quantity, destination);
}

Result<void> DxTradeBroker::accept_short_locate(const std::string& locate_id) const {
    return dxtrade::accept_short_locate(session_, locate_id);
}

Result<void> DxTradeBroker::decline_short_locate(const std::string& locate_id) const {
    return dxtrade::decline_short_locate(session_, locate_id);
}

// A client id is simply a new request id drawn from the session, with any error passed through.
Result<std::string> DxTradeBroker::new_client_id() const {
    return dxtrade::new_request_id(session_);
}

// Returns at once when no stream was handed to the constructor. Otherwise it asks the stream to
// stop and waits for it to end, up to k_reader_stop_wait. If the reader is still running after
// that, the only effect is a line on stderr; disconnect does not wait longer or fail.
void DxTradeBroker::disconnect() const {
    if (!stream_) return;
    stream_->request_stop();
    if (!stream_->wait_ended(k_reader_stop_wait))
        write_stderr(fmt::format("[ws] disconnect: the push reader did not end within {} s\n",
                                 k_reader_stop_wait.count()));
}

}  // namespace tessaline
