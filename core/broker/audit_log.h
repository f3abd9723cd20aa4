// The order audit log: one JSON line per order action in an append-only, owner-only file of
// the configuration directory.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/broker/broker_error.h"

namespace tessaline {

struct AuditEntry {
    std::chrono::system_clock::time_point time;
    std::string action;  // "place", "cancel", "close", "short_locate_request", ...
    std::string account;
    std::optional<std::string> symbol;
    std::optional<std::string> side;
    std::optional<std::string> type;
    std::optional<double> quantity;
    std::optional<double> limit_price;
    std::optional<double> stop_price;
    std::optional<std::string> client_id;
    // The back end's id of what the action is about: the order, position or locate.
    std::optional<std::string> order_id;
    // "sent" before the request goes out; "accepted", "rejected: <reason>" or
    // "unknown: <reason>" once it is answered.
    std::string outcome;
};

// The entry as one line of compact JSON ending in a line feed; the time in ISO 8601 UTC to the
// millisecond ("2026-05-01T13:05:07.004Z").
std::string audit_line(const AuditEntry& entry);

// The outcome text for a request's error: "unknown: ..." when the request may have been acted
// on, "rejected: ..." otherwise.
std::string failure_outcome(const BrokerError& error);

// "audit.log" beside the configuration file.
std::filesystem::path audit_log_path(const std::filesystem::path& config_path);

class AuditLog {
  public:
    explicit AuditLog(std::filesystem::path path) : path_(std::move(path)) {}

    // Appends the entry's line; an IoError names the file and why it could not be written.
    Result<void> append(const AuditEntry& entry);
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::mutex mutex_;
};

}  // namespace tessaline
