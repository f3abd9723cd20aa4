/*
 * Gives each --json failure an exit status from an ordered table, and reports a command's failure
 * either as a plain stderr line or as a one-line JSON error object. report_failure ties the pieces
 * together: json_exit_status picks the status, kind_name names the error's kind, and error_object
 * builds the object that goes to stderr.
 */
#include "cli/exit_status.h"

#include <optional>

#include "cli/output.h"
#include "core/log/log.h"
#include "core/model/json_writer.h"

namespace tessaline {
namespace {

using Kind = BrokerError::Kind;
using Cause = BrokerError::Cause;

// The first row that matches an error gives its status; an empty kind or cause matches any.
// The live-account guard comes first: it is the program's own refusal, whatever its cause.
struct StatusRow {
    std::optional<Kind> kind;
    std::optional<Cause> cause;
    int status;
};

// Order decides overlaps. A LiveAccountGuard error with cause Credentials gets 7, not 4, and a
// LoginError with cause Connection gets 5, because the Connection row comes before the LoginError
// row.
constexpr StatusRow k_status_table[] = {
    {Kind::LiveAccountGuard, std::nullopt, exit_status::k_live_account_guard},
    {std::nullopt, Cause::Configuration, exit_status::k_configuration},
    {std::nullopt, Cause::Credentials, exit_status::k_credentials},
    {std::nullopt, Cause::Connection, exit_status::k_connection},
    {std::nullopt, Cause::Refused, exit_status::k_refused},
    // A login the server answered and refused, wherever it was built.
    {Kind::LoginError, std::nullopt, exit_status::k_refused},
};

}  // namespace

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::ConfigError:
            return "ConfigError";
        case Kind::LoginError:
            return "LoginError";
        case Kind::HttpError:
            return "HttpError";
        case Kind::WebSocketError:
            return "WebSocketError";
        case Kind::JsonError:
            return "JsonError";
        case Kind::IoError:
            return "IoError";
        case Kind::LiveAccountGuard:
            return "LiveAccountGuard";
    }
    // Reached only for a kind value that is none of the enumerators named above.
    return "Unknown";
}

// Walks the rows in order and returns the first match. With no match the status is k_other (1),
// e.g. an HttpError whose cause none of the four cause rows names.
int json_exit_status(const BrokerError& error) {
    for (const StatusRow& row : k_status_table) {
        if (row.kind && *row.kind != error.kind()) continue;
        if (row.cause && *row.cause != error.cause()) continue;
        return row.status;
    }
    return exit_status::k_other;
}

std::string error_object(std::string_view kind, std::string_view message, int exit_code) {
    std::string out;
    JsonWriter writer(out);
    writer.begin_object();
    writer.key("error");
    writer.begin_object();
    writer.key("kind");
    writer.string(kind);
    writer.key("message");
    writer.string(message);
    writer.key("exit_code");
    writer.integer(exit_code);
    writer.end_object();
    writer.end_object();
    // Ends the object with a line break so it stands on its own stderr line.
    out.push_back('\n');
    return out;
}

// The text form never looks at the error's kind or cause: the status stays 1.
int report_failure(ResultFormat format, std::string_view line, const BrokerError& error) {
    if (format == ResultFormat::Text) {
        report_line(line);
        return exit_status::k_other;
    }
    const int status = json_exit_status(error);
    write_stderr(error_object(kind_name(error.kind()), line, status));
    return status;
}

int report_failure(ResultFormat format, std::string_view line) {
    if (format == ResultFormat::Text) {
        report_line(line);
    } else {
        // A failure that is no BrokerError has no kind, so the object uses the fixed kind
        // "CommandError".
        write_stderr(error_object("CommandError", line, exit_status::k_other));
    }
    return exit_status::k_other;
}

void print_json_document(std::string_view json) {
    print_raw_text(json);
    print_raw_text("\n");
}

}  // namespace tessaline
