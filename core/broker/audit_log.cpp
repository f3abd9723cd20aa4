/*
 * Writes one JSON object per line for each audited action, to audit.log beside the config file.
 * audit_line fixes the key order and writes the time in UTC with a millisecond fraction and a "Z"
 * suffix.
 */
#include "core/broker/audit_log.h"

#include <date/date.h>
#include <fmt/format.h>

#include "core/config/config_file.h"
#include "core/model/json_writer.h"

namespace tessaline {

std::string audit_line(const AuditEntry& entry) {
    std::string out;
    JsonWriter writer(out);
    writer.begin_object();
    writer.key("time");
    writer.string(date::format("%FT%TZ", date::floor<std::chrono::milliseconds>(entry.time)));
    writer.key("action");
    writer.string(entry.action);
    writer.key("account");
    writer.string(entry.account);
    writer.key("symbol");
    writer.string(entry.symbol);
    writer.key("side");
    writer.string(entry.side);
    writer.key("type");
    writer.string(entry.type);
    writer.key("quantity");
    writer.number(entry.quantity);
    writer.key("limit_price");
    writer.number(entry.limit_price);
    writer.key("stop_price");
    writer.number(entry.stop_price);
    writer.key("client_id");
    writer.string(entry.client_id);
    writer.key("order_id");
    writer.string(entry.order_id);
    writer.key("outcome");
    writer.string(entry.outcome);
    writer.end_object();
    // Every record ends in '\n', so each append adds exactly one complete line.
    out += '\n';
    return out;
}

std::string failure_outcome(const BrokerError& error) {
    // Gives "unknown: <error>" when the error says the outcome is unknown, and "rejected: <error>"
    // otherwise.
    return fmt::format("{}: {}", error.outcome_unknown() ? "unknown" : "rejected", error.display());
}

std::filesystem::path audit_log_path(const std::filesystem::path& config_path) {
    // A config at /x/config.toml gives /x/audit.log.
    return config_path.parent_path() / "audit.log";
}

Result<void> AuditLog::append(const AuditEntry& entry) {
    // The line is built before the lock is taken, so only directory creation and the write are
    // serialized between threads.
    const std::string line = audit_line(entry);
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // A failure to create the directory is not reported by itself; only the append's result
    // decides what is returned.
    if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), ec);
    if (auto written = append_private_file(path_, line); !written) {
        return tl::unexpected(BrokerError::io(fmt::format("cannot write the audit log {}: {}",
                                                          path_to_utf8(path_), written.error())));
    }
    return ok();
}

}  // namespace tessaline
