/*
 * Wraps another Broker so that each order action (place, cancel, close and the three locate
 * actions) is written to the audit log twice: once marked sent before the inner broker is called,
 * and once with its outcome. Each of those methods builds an AuditEntry from its arguments and the
 * current account, then hands it to audited with a lambda that calls the inner broker.
 * switch_account and account() share account_ under account_mutex_. All other calls pass straight
 * through and log nothing.
 */
#include "core/broker/audited_broker.h"

#include <fmt/format.h>

#include "core/broker/client_id.h"
#include "core/log/log.h"

namespace tessaline {

AuditedBroker::AuditedBroker(std::shared_ptr<Broker> inner, std::filesystem::path log_path,
                             std::string account)
    : inner_(std::move(inner)), log_(std::move(log_path)), account_(std::move(account)) {}

// Read under the lock because switch_account may replace account_ from another thread; a copy is
// returned so the entry never refers to the shared string.
std::string AuditedBroker::account() const {
    std::lock_guard lock(account_mutex_);
    return account_;
}

template <typename T, typename Send>
Result<T> AuditedBroker::audited(AuditEntry entry, Send&& send) const {
    // Time and outcome are set here, whatever the caller left in them, so both lines of an action
    // are stamped by this one function.
    entry.time = std::chrono::system_clock::now();
    entry.outcome = "sent";
    // A failed first write returns before send runs, so no order action reaches the back end
    // without its sent line; the error text starts with the action, e.g. "place not sent: ...".
    if (auto written = log_.append(entry); !written) {
        return tl::unexpected(
            BrokerError::io(fmt::format("{} not sent: {}", entry.action, written.error().text())));
    }
    // Actions without a client id (cancel and the locate actions) show "(none)" here.
    log_line(fmt::format("[audit] {} with client id {}", entry.action,
                         entry.client_id.value_or("(none)")));
    // The lambda captures the caller's arguments by reference; it runs synchronously on this
    // thread, so they are still alive.
    Result<T> answer = send();
    // Restamped so the second line's time is when the answer came back, not when the request left.
    entry.time = std::chrono::system_clock::now();
    // failure_outcome turns an error that may have been acted on into "unknown: ..." and any other
    // into "rejected: ...".
    entry.outcome = answer ? std::string("accepted") : failure_outcome(answer.error());
    // The request is gone: a failure here can only be reported, the answer stands.
    if (auto written = log_.append(entry); !written)
        log_line(fmt::format("[audit] outcome not recorded: {}", written.error().text()));
    return answer;
}

Result<std::string> AuditedBroker::place_order(const OrderRequest& order) const {
    // This layer never mints an id; it only refuses an empty one, before any line is written.
    if (auto named = require_client_id(order.client_id, "order"); !named)
        return tl::unexpected(named.error());
    AuditEntry entry;
    entry.action = "place";
    entry.account = account();
    entry.symbol = order.symbol;
    // Side and type are logged as their texts, e.g. "BUY" and "LIMIT".
    entry.side = std::string(side_text(order.side));
    entry.type = std::string(order_type_text(order.order_type));
    entry.quantity = order.quantity;
    entry.limit_price = order.limit_price;
    entry.stop_price = order.stop_price;
    entry.client_id = order.client_id;
    return audited<std::string>(std::move(entry), [&] { return inner_->place_order(order); });
}

// Neither back end's cancel request carries an id of the client's: the entry names the order.
Result<std::string> AuditedBroker::cancel_order(const std::string& account_id,
                                                const std::string& order_id) const {
    AuditEntry entry;
    entry.action = "cancel";
    // An empty account_id is recorded as the current account, while the inner broker still
    // receives the empty id as given.
    entry.account = account_id.empty() ? account() : account_id;
    entry.order_id = order_id;
    return audited<std::string>(std::move(entry),
                                [&] { return inner_->cancel_order(account_id, order_id); });
}

Result<std::string> AuditedBroker::close_position(const std::string& position_code,
                                                  const std::string& symbol,
                                                  const std::string& client_id) const {
    if (auto named = require_client_id(client_id, "close"); !named)
        return tl::unexpected(named.error());
    AuditEntry entry;
    entry.action = "close";
    entry.account = account();
    entry.symbol = symbol;
    // The position code goes in order_id, the field for whatever id the action is about.
    entry.order_id = position_code;
    entry.client_id = client_id;
    return audited<std::string>(
        std::move(entry), [&] { return inner_->close_position(position_code, symbol, client_id); });
}

Result<void> AuditedBroker::request_short_locate(const std::string& symbol, std::int64_t quantity,
                                                 const std::string& destination) const {
    AuditEntry entry;
    entry.action = "short_locate_request";
    entry.account = account();
    entry.symbol = symbol;
    // The destination is passed to the back end but not recorded.
    entry.quantity = static_cast<double>(quantity);
    return audited<void>(std::move(entry), [&] {
        return inner_->request_short_locate(symbol, quantity, destination);
    });
}

Result<void> AuditedBroker::accept_short_locate(const std::string& locate_id) const {
    AuditEntry entry;
    entry.action = "short_locate_accept";
    entry.account = account();
    entry.order_id = locate_id;
    return audited<void>(std::move(entry), [&] { return inner_->accept_short_locate(locate_id); });
}

Result<void> AuditedBroker::decline_short_locate(const std::string& locate_id) const {
    AuditEntry entry;
    entry.action = "short_locate_decline";
    entry.account = account();
    entry.order_id = locate_id;
    return audited<void>(std::move(entry), [&] { return inner_->decline_short_locate(locate_id); });
}

Result<void> AuditedBroker::switch_account(const std::string& account_id) const {
    // Not audited. account_ changes only after the inner switch succeeds, so a refused switch
    // leaves later entries naming the previous account.
    auto switched = inner_->switch_account(account_id);
    if (switched) {
        std::lock_guard lock(account_mutex_);
        account_ = account_id;
    }
    return switched;
}

// From here on every call is forwarded unchanged and writes no audit line.
Result<std::vector<SymbolMatch>> AuditedBroker::search_symbols(const std::string& query) const {
    return inner_->search_symbols(query);
}

Result<Instrument> AuditedBroker::instrument_info(const std::string& symbol) const {
    return inner_->instrument_info(symbol);
}

Result<void> AuditedBroker::subscribe_quotes(const std::vector<std::string>& symbols) const {
    return inner_->subscribe_quotes(symbols);
}

Result<void> AuditedBroker::subscribe_depth(const std::vector<std::string>& add,
                                            const std::vector<std::string>& remove) const {
    return inner_->subscribe_depth(add, remove);
}

Result<void> AuditedBroker::subscribe_time_and_sales(const std::vector<std::string>& add,
                                                     const std::vector<std::string>& remove) const {
    return inner_->subscribe_time_and_sales(add, remove);
}

Result<std::vector<Position>> AuditedBroker::fetch_positions() const {
    return inner_->fetch_positions();
}

Result<std::vector<Order>> AuditedBroker::fetch_orders() const { return inner_->fetch_orders(); }

std::string_view AuditedBroker::name() const { return inner_->name(); }

Result<void> AuditedBroker::request_order_history(std::int64_t from_ms, std::int64_t to_ms) const {
    return inner_->request_order_history(from_ms, to_ms);
}

void AuditedBroker::disconnect() const { inner_->disconnect(); }

// Forwarded, so minted ids come in the inner back end's form.
Result<std::string> AuditedBroker::new_client_id() const { return inner_->new_client_id(); }

}  // namespace tessaline
