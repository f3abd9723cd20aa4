// Exit statuses and the error object of --json, and the one place that reports a command's
// failure in either form.
#pragma once

#include <string>
#include <string_view>

#include "core/broker/broker_error.h"

namespace tessaline {

// How a command writes its result: text for people (tables, lines) or one JSON document.
enum class ResultFormat { Text, Json };

// Exit statuses under --json. Without it a failure is always 1 (and a usage error 2), as scripts
// written before --json expect.
namespace exit_status {
inline constexpr int k_success = 0;
inline constexpr int k_other = 1;
inline constexpr int k_usage = 2;
inline constexpr int k_configuration = 3;
inline constexpr int k_credentials = 4;
inline constexpr int k_connection = 5;
inline constexpr int k_refused = 6;
inline constexpr int k_live_account_guard = 7;
// An order or cancel went out and no answer came: it may or may not exist at the server.
inline constexpr int k_outcome_unknown = 8;
}  // namespace exit_status

// "ConfigError", "LoginError", ... as the error object's kind.
std::string_view kind_name(BrokerError::Kind kind);

// The --json exit status of an error, from its kind and cause.
int json_exit_status(const BrokerError& error);

// {"error":{"kind":…,"message":…,"exit_code":…}} and a line break.
std::string error_object(std::string_view kind, std::string_view message, int exit_code);

// Reports a failure and returns the exit status. Text: `line` on stderr, status 1. JSON: the
// error object on stderr with `line` as its message and the error's kind and status.
int report_failure(ResultFormat format, std::string_view line, const BrokerError& error);
// The same for a failure that is no BrokerError (an argument the command refuses, a missing
// time-zone database): kind "CommandError", status 1 in both forms.
int report_failure(ResultFormat format, std::string_view line);

// Writes one JSON document and a line break to stdout, byte for byte.
void print_json_document(std::string_view json);

}  // namespace tessaline
