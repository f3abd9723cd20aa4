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
        case SessionFailure::SessionEnded:
            return "the session stopped on an internal error and no longer connects";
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

ConnectionStateMachine::ConnectionStateMachine(LivenessBounds bounds, Backoff backoff)
    : bounds_(bounds), backoff_(std::move(backoff)), state_(conn::Connecting{}) {}

ConnectionStateMachine::ConnectionStateMachine(std::chrono::milliseconds stale_after,
                                               Backoff backoff)
    : ConnectionStateMachine(LivenessBounds{.stale_after = stale_after}, std::move(backoff)) {}

SessionActions ConnectionStateMachine::on(const SessionEvent& event) {
    // A failed session stays failed: only the user can change what made it fail.
    if (std::holds_alternative<conn::Failed>(state_)) return {};
    return std::visit(
        Overloaded{
            [&](const session_event::Connected& e) { return connected(e.now); },
            [&](const session_event::DataReceived& e) {
                // While TWS's link is lost, TWS itself still answers: that is no sign of the
                // data the session needs.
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

SessionActions ConnectionStateMachine::schedule_retry(SessionTime now, int attempt) {
    const SessionTime next_try = now + backoff_.next_delay(now);
    state_ = conn::Reconnecting{attempt, next_try};
    SessionActions actions;
    actions.reconnect_at = next_try;
    return actions;
}

SessionActions ConnectionStateMachine::fail(SessionFailure reason, std::string detail) {
    state_ = conn::Failed{reason, std::move(detail)};
    return {};
}

void ConnectionStateMachine::come_up(SessionTime now) {
    if (link_lost_since_ && now < *link_lost_since_ + bounds_.link_restore_wait) {
        state_ = conn::LinkLost{*link_lost_since_, *link_lost_since_ + bounds_.link_restore_wait};
        return;
    }
    link_lost_since_.reset();
    state_ = conn::Live{now};
}

SessionActions ConnectionStateMachine::connected(SessionTime now) {
    if (!std::holds_alternative<conn::Connecting>(state_)) return {};
    // A new connection to TWS does not bring TWS's own link back: until TWS says it is back,
    // or the wait for that is over, the session is not live.
    come_up(now);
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
    std::optional<SessionTime> last_data;
    if (const auto* live = std::get_if<conn::Live>(&state_)) last_data = live->last_data;
    if (const auto* stale = std::get_if<conn::Stale>(&state_)) last_data = stale->last_data;
    if (last_data) {
        // A connection that stays open while nothing comes through it is as good as lost.
        if (now - *last_data > bounds_.reconnect_after_silence) return connection_lost(now);
        if (now - *last_data > bounds_.stale_after) state_ = conn::Stale{*last_data};
        return {};
    }
    if (const auto* lost = std::get_if<conn::LinkLost>(&state_)) {
        if (now < lost->give_up_at) return {};
        // TWS did not restore its link in time: a new connection may find it restored, and is
        // live when it comes up.
        link_lost_since_.reset();
        SessionActions actions;
        actions.close_connection = true;
        actions.connect = true;
        state_ = conn::Connecting{1};
        return actions;
    }
    if (const auto* waiting = std::get_if<conn::Reconnecting>(&state_)) {
        if (now < waiting->next_try) return {};
        SessionActions actions;
        actions.connect = true;
        state_ = conn::Connecting{waiting->attempt};
        return actions;
    }
    return {};
}

SessionActions ConnectionStateMachine::connection_lost(SessionTime now) {
    if (std::holds_alternative<conn::Live>(state_) || std::holds_alternative<conn::Stale>(state_) ||
        std::holds_alternative<conn::LinkLost>(state_)) {
        SessionActions actions = schedule_retry(now, 1);
        actions.close_connection = true;
        return actions;
    }
    // Already waiting for the next try: the try stays when it was.
    if (std::holds_alternative<conn::Reconnecting>(state_)) return {};
    // Connecting: the attempt failed.
    return schedule_retry(now, current_attempt() + 1);
}

SessionActions ConnectionStateMachine::connect_failed(SessionTime now, const BrokerError& error) {
    if (!std::holds_alternative<conn::Connecting>(state_)) return {};
    if (const auto failure = failure_of(error)) return fail(*failure, error.display());
    return schedule_retry(now, current_attempt() + 1);
}

SessionActions ConnectionStateMachine::client_id_refused(SessionTime now) {
    if (!std::holds_alternative<conn::Connecting>(state_)) return {};
    // On the first connect the configured id is taken by another client: only the user can
    // fix that. After a drop the old connection may still hold its id for a moment, so the
    // next attempt, with a fresh id, is worth making.
    if (!ever_live_ || ++client_id_refusals_ >= k_max_client_id_refusals) {
        return fail(SessionFailure::ClientIdRefused, {});
    }
    return schedule_retry(now, current_attempt() + 1);
}

SessionActions ConnectionStateMachine::tws_connectivity(SessionTime now, int code) {
    // Notices count only from a connection that is up; the reader of a closed one is gone.
    const bool up = std::holds_alternative<conn::Live>(state_) ||
                    std::holds_alternative<conn::Stale>(state_) ||
                    std::holds_alternative<conn::LinkLost>(state_);
    if (!up) return {};
    switch (code) {
        case 1100:
            // TWS lost its link but keeps the socket: wait for it to restore the link, and
            // reconnect if it has not by the end of the wait. A repeated 1100 does not extend it.
            if (!std::holds_alternative<conn::LinkLost>(state_)) {
                link_lost_since_ = now;
                state_ = conn::LinkLost{now, now + bounds_.link_restore_wait};
            }
            return {};
        case 1101: {
            link_lost_since_.reset();
            state_ = conn::Live{now};
            backoff_.connected(now);
            SessionActions actions;
            actions.take_snapshot = true;
            actions.resubscribe_quotes = true;
            return actions;
        }
        case 1102:
            // Subscriptions survived: ticks resume on the same request ids.
            link_lost_since_.reset();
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
            [&](const conn::LinkLost& l) -> std::string {
                const auto left =
                    l.give_up_at > now ? l.give_up_at - now : SessionClock::duration{};
                return fmt::format("TWS link lost, waiting {} s",
                                   std::chrono::ceil<seconds>(left).count());
            },
            [](const conn::Failed& f) -> std::string {
                if (f.detail.empty()) return fmt::format("failed: {}", failure_text(f.reason));
                return fmt::format("failed: {} ({})", failure_text(f.reason), f.detail);
            },
        },
        state);
}

}  // namespace tessaline
