// AuditedBroker: a Broker that writes every order action to the audit log, once before the
// request goes out and once with its outcome. An order or close without a client id is refused
// before anything is written or sent.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/broker/audit_log.h"
#include "core/broker/broker.h"

namespace tessaline {

class AuditedBroker final : public Broker {
  public:
    // `account` is the account the back end acts on until switch_account changes it.
    AuditedBroker(std::shared_ptr<Broker> inner, std::filesystem::path log_path,
                  std::string account);

    // An order action whose first line cannot be written is not sent: the error is an IoError.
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
    Result<std::vector<Position>> fetch_positions() const override;
    Result<std::vector<Order>> fetch_orders() const override;
    std::string_view name() const override;
    Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms) const override;
    Result<void> request_short_locate(const std::string& symbol, std::int64_t quantity,
                                      const std::string& destination) const override;
    Result<void> accept_short_locate(const std::string& locate_id) const override;
    Result<void> decline_short_locate(const std::string& locate_id) const override;
    void disconnect() const override;
    Result<std::string> new_client_id() const override;

  private:
    // Writes the entry as sent, runs `send` and writes the entry again with its outcome.
    template <typename T, typename Send>
    Result<T> audited(AuditEntry entry, Send&& send) const;
    std::string account() const;

    std::shared_ptr<Broker> inner_;
    mutable AuditLog log_;
    mutable std::mutex account_mutex_;
    mutable std::string account_;
};

}  // namespace tessaline
