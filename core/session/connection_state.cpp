#include "core/session/connection_state.h"

#include <fmt/format.h>

#include <utility>

namespace tessaline {
namespace {

// A gateway that refuses this many fresh client ids in a row is not going to accept one.
constexpr int k_max_client_id_refusals = 3;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string_view failure_text(SessionFailure reason) {
    switch (reason) {
        case SessionFailure::BadCredentials:
            return "bad credentials";
        case SessionFailure::LiveAccountGuard:
            return "live-account guard";
        case SessionFailure::ClientIdRefused:
            return "the gateway refuses the client id";
        case SessionFailure::Configuration:
            return "configuration";
    }
    return "unknown";
}

}  // namespace

std::optional<SessionFailure> failure_of(const BrokerError& error) {
    // The TWS back end words an unreachable or refusing gateway as a configuration error: its
    // cause says a later attempt may succeed.
    if (error.kind() == BrokerError::Kind::ConfigError &&
        (error.cause() == BrokerError::Cause::Connection ||
         error.cause() == BrokerError::Cause::Refused)) {
        return std::nullopt;
    }
    switch (error.kind()) {
        case BrokerError::Kind::LoginError:
            return SessionFailure::BadCredentials;
        case BrokerError::Kind::LiveAccountGuard:
            return SessionFailure::LiveAccountGuard;
        case BrokerError::Kind::ConfigError:
            return SessionFailure::Configuration;
        case BrokerError::Kind::HttpError:
        case BrokerError::Kind::WebSocketError:
        case BrokerError::Kind::JsonError:
        case BrokerError::Kind::IoError:
            return std::nullopt;
    }
    return std::nullopt;
}

ConnectionStateMachine::ConnectionStateMachine(std::chrono::milliseconds stale_after,
                                               Backoff backoff)
    : stale_after_(stale_after), backoff_(std::move(backoff)), state_(conn::Connecting{}) {}

SessionActions ConnectionStateMachine::on(const SessionEvent& event) {
    // A failed session stays failed: only the user can change what made it fail.
    if (std::holds_alternative<conn::Failed>(state_)) return {};
    return std::visit(
        Overloaded{
            [&](const session_event::Connected& e) { return connected(e.now); },
            [&](const session_event::DataReceived& e) {
                if (std::holds_alternative<conn::Live>(state_) ||
                    std::holds_alternative<conn::Stale>(state_)) {
                    state_ = conn::Live{e.now};
                }
                return SessionActions{};
            },
            [&](const session_event::Tick& e) { return tick(e.now); },
            [&](const session_event::ConnectionLost& e) { return connection_lost(e.now); },
            [&](const session_event::ConnectFailed& e) { return connect_failed(e.now, e.error); },
            [&](const session_event::ClientIdRefused& e) { return client_id_refused(e.now); },
            [&](const session_event::TwsConnectivity& e) {
                return tws_connectivity(e.now, e.code);
            },
        },
        event);
}

int ConnectionStateMachine::current_attempt() const {
    if (const auto* c = std::get_if<conn::Connecting>(&state_)) return c->attempt;
    if (const auto* r = std::get_if<conn::Reconnecting>(&state_)) return r->attempt;
    return 0;
}

SessionActions ConnectionStateMachine::schedule_retry(SessionTime now, int attempt,
                                                      bool connection_open) {
    const SessionTime next_try = now + backoff_.next_delay(now);
    state_ = conn::Reconnecting{attempt, next_try, connection_open};
    SessionActions actions;
    actions.reconnect_at = next_try;
    return actions;
}

SessionActions ConnectionStateMachine::fail(SessionFailure reason, std::string detail) {
    state_ = conn::Failed{reason, std::move(detail)};
    return {};
}

SessionActions ConnectionStateMachine::connected(SessionTime now) {
    if (!std::holds_alternative<conn::Connecting>(state_)) return {};
    state_ = conn::Live{now};
    backoff_.connected(now);
    client_id_refusals_ = 0;
    SessionActions actions;
    // Whatever was known before the drop may be out of date: the snapshot replaces it, and
    // the quotes of the old connection are gone with it.
    actions.take_snapshot = true;
    actions.resubscribe_quotes = ever_live_;
    ever_live_ = true;
    return actions;
}

SessionActions ConnectionStateMachine::tick(SessionTime now) {
    if (const auto* live = std::get_if<conn::Live>(&state_)) {
        if (now - live->last_data > stale_after_) state_ = conn::Stale{live->last_data};
        return {};
    }
    if (const auto* waiting = std::get_if<conn::Reconnecting>(&state_)) {
        if (now < waiting->next_try) return {};
        SessionActions actions;
        actions.close_connection = waiting->connection_open;
        actions.connect = true;
        state_ = conn::Connecting{waiting->attempt};
        return actions;
    }
    return {};
}

SessionActions ConnectionStateMachine::connection_lost(SessionTime now) {
    if (std::holds_alternative<conn::Live>(state_) || std::holds_alternative<conn::Stale>(state_)) {
        SessionActions actions = schedule_retry(now, 1, false);
        actions.close_connection = true;
        return actions;
    }
    if (auto* waiting = std::get_if<conn::Reconnecting>(&state_)) {
        // The socket TWS kept open closed meanwhile; the try stays when it was.
        waiting->connection_open = false;
        return {};
    }
    // Connecting: the attempt failed.
    return schedule_retry(now, current_attempt() + 1, false);
}

SessionActions ConnectionStateMachine::connect_failed(SessionTime now, const BrokerError& error) {
    if (!std::holds_alternative<conn::Connecting>(state_)) return {};
    if (const auto failure = failure_of(error)) return fail(*failure, error.display());
    return schedule_retry(now, current_attempt() + 1, false);
}

SessionActions ConnectionStateMachine::client_id_refused(SessionTime now) {
    if (!std::holds_alternative<conn::Connecting>(state_)) return {};
    // On the first connect the configured id is taken by another client: only the user can
    // fix that. After a drop the old connection may still hold its id for a moment, so the
    // next attempt, with a fresh id, is worth making.
    if (!ever_live_ || ++client_id_refusals_ >= k_max_client_id_refusals) {
        return fail(SessionFailure::ClientIdRefused, {});
    }
    return schedule_retry(now, current_attempt() + 1, false);
}

SessionActions ConnectionStateMachine::tws_connectivity(SessionTime now, int code) {
    const bool connected_now =
        std::holds_alternative<conn::Live>(state_) || std::holds_alternative<conn::Stale>(state_);
    auto* waiting = std::get_if<conn::Reconnecting>(&state_);
    const bool restorable = waiting != nullptr && waiting->connection_open;
    if (!connected_now && !restorable) return {};
    switch (code) {
        case 1100:
            // TWS lost its link but keeps the socket: wait for it to restore the link, and
            // reconnect ourselves if it has not by the next try.
            if (connected_now) return schedule_retry(now, 1, true);
            return {};
        case 1101: {
            state_ = conn::Live{now};
            backoff_.connected(now);
            SessionActions actions;
            actions.take_snapshot = true;
            actions.resubscribe_quotes = true;
            return actions;
        }
        case 1102:
            // Subscriptions survived: ticks resume on the same request ids.
            state_ = conn::Live{now};
            backoff_.connected(now);
            return {};
        default:
            return {};
    }
}

std::string describe(const ConnectionState& state, SessionTime now) {
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    return std::visit(
        Overloaded{
            [](const conn::Connecting& c) -> std::string {
                if (c.attempt == 0) return "connecting";
                return fmt::format("reconnecting (attempt {})", c.attempt);
            },
            [](const conn::Live&) -> std::string { return "live"; },
            [&](const conn::Stale& s) -> std::string {
                return fmt::format("stale for {} s",
                                   duration_cast<seconds>(now - s.last_data).count());
            },
            [&](const conn::Reconnecting& r) -> std::string {
                const auto left = r.next_try > now ? r.next_try - now : SessionClock::duration{};
                // Rounded up: "in 0 s" only once the try is due.
                const auto whole = std::chrono::ceil<seconds>(left).count();
                return fmt::format("reconnecting (attempt {}) in {} s", r.attempt, whole);
            },
            [](const conn::Failed& f) -> std::string {
                if (f.detail.empty()) return fmt::format("failed: {}", failure_text(f.reason));
                return fmt::format("failed: {} ({})", failure_text(f.reason), f.detail);
            },
        },
        state);
}

}  // namespace tessaline
