#include "cli/watch_command.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "cli/output.h"
#include "cli/quote_format.h"
#include "cli/stop_request.h"
#include "cli/utf8_text.h"
#include "cli/watch_lines.h"
#include "core/session/live_session.h"

namespace tessaline {
namespace {

// How often the loop looks at the stop request and the end of --for while nothing changes.
constexpr auto k_poll = std::chrono::milliseconds(100);

// The error of the latest failed connect attempt: a session that gives up says only why in
// general, the exit status needs the error itself.
class LastConnectError {
  public:
    void note(const Result<ConnectResult>& attempt) {
        if (attempt) return;
        std::lock_guard lock(mutex_);
        error_ = attempt.error();
    }
    std::optional<BrokerError> get() const {
        std::lock_guard lock(mutex_);
        return error_;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<BrokerError> error_;
};

// Whether the user is told of the change from `before` to `after`: a new kind of state, or a
// new attempt while connecting. The moving last-data time of a live session is no change.
bool worth_a_line(const ConnectionState& before, const ConnectionState& after) {
    if (before.index() != after.index()) return true;
    if (const auto* connecting = std::get_if<conn::Connecting>(&after))
        return connecting->attempt != std::get<conn::Connecting>(before).attempt;
    if (const auto* reconnecting = std::get_if<conn::Reconnecting>(&after))
        return reconnecting->attempt != std::get<conn::Reconnecting>(before).attempt;
    return false;
}

void print_flushed(const std::string& line, ResultFormat format) {
    if (format == ResultFormat::Json) {
        print_raw_line(line);
    } else {
        print_line(line);
    }
    std::fflush(stdout);
}

int report_session_failure(const conn::Failed& failed, const LastConnectError& errors,
                           ResultFormat format) {
    if (failed.reason != SessionFailure::SessionEnded) {
        if (const auto error = errors.get()) {
            return report_failure(format, fmt::format("Connection failed: {}", error->display()),
                                  *error);
        }
    }
    return report_failure(format,
                          fmt::format("Connection failed: {}",
                                      describe(ConnectionState{failed}, SessionClock::now())));
}

}  // namespace

int run_watch(const Config& config, Result<ConnectResult> (*connect)(const Config& config),
              const command::Watch& args, ResultFormat format) {
    WatchView view;
    view.what = args.what;
    view.format = format;
    for (const std::string& symbol : args.symbols) view.symbols.push_back(to_upper_utf8(symbol));

    auto errors = std::make_shared<LastConnectError>();
    // Never destroyed: stopping would wait for a connect attempt under way, and the process
    // ends with the session's threads running, as with the terminal view.
    auto* session = new LiveSession([connect, config, errors] {
        auto attempt = connect(config);
        errors->note(attempt);
        return attempt;
    });
    if (!view.symbols.empty()) (void)session->subscribe_quotes(view.symbols);

    // The decimals of a symbol's prices, asked of the back end once, when its first quote
    // is shown.
    std::map<std::string, std::optional<int>> decimals;
    view.decimals = [&decimals, session](const std::string& symbol) -> std::optional<int> {
        if (const auto known = decimals.find(symbol); known != decimals.end()) return known->second;
        std::optional<int> found;
        if (auto broker = session->broker()) {
            if (auto instrument = (*broker)->instrument_info(symbol))
                found = price_decimals(*instrument);
        }
        decimals[symbol] = found;
        return found;
    };

    const StopRequest stop;
    session->start();
    ConnectionState shown = session->connection();
    bool ever_live = false;
    std::optional<std::chrono::steady_clock::time_point> ends_at;
    std::uint64_t version = 0;
    ChangedLines changes;
    for (;;) {
        if (stop.requested()) return exit_status::k_success;
        if (ends_at && std::chrono::steady_clock::now() >= *ends_at) return exit_status::k_success;

        const ConnectionState connection = session->connection();
        if (const auto* failed = std::get_if<conn::Failed>(&connection))
            return report_session_failure(*failed, *errors, format);
        if (worth_a_line(shown, connection)) {
            report_line(fmt::format("Connection: {}", describe(connection, SessionClock::now())));
            shown = connection;
        }
        if (!ever_live && std::holds_alternative<conn::Live>(connection)) {
            ever_live = true;
            // --for counts from the moment the stream is live.
            if (args.seconds) {
                ends_at = std::chrono::steady_clock::now() + std::chrono::seconds(*args.seconds);
            }
        }
        // Nothing is shown before the first snapshot of a live session.
        if (ever_live) {
            if (auto snapshot = session->state_if_changed(version)) {
                version = snapshot->version;
                for (const std::string& line : changes.take(watch_items(*snapshot->state, view)))
                    print_flushed(line, format);
            }
        }

        session->wait_until(
            [&](const ConnectionState& now, const AccountState&) {
                return stop.requested() || worth_a_line(shown, now) ||
                       std::holds_alternative<conn::Failed>(now) ||
                       (ever_live && session->state().version != version) ||
                       (!ever_live && std::holds_alternative<conn::Live>(now));
            },
            k_poll);
    }
}

}  // namespace tessaline
