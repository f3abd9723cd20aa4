// The connection state of a live session and the rules that move it: what each event means and
// what the owner does next. No threads and no clock of its own: every event carries `now`, and
// the owner performs the returned actions (connect, close, schedule the next try, replace the
// state with a fresh snapshot, subscribe the quotes again).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "core/broker/broker_error.h"
#include "core/session/backoff.h"

namespace tessaline {

// Why a session gave up; each one needs the user, so none is retried.
enum class SessionFailure {
    BadCredentials,    // the login was refused
    LiveAccountGuard,  // the account is not a known paper account and live trading is off
    ClientIdRefused,   // the gateway keeps refusing the client id
    Configuration,     // the configuration cannot work (missing credentials, bad address, ...)
    // The session's own thread ended on an error it could not handle: nothing reads the
    // stream or reconnects any more.
    SessionEnded,
};

// How long a session waits on a connection that says nothing or whose far side lost its own
// link. Each bound can be set, so tests can use short ones.
struct LivenessBounds {
    // Silence after which a live session counts as stale. Only the server's data or an answer
    // to the back end's own liveness probe ends a silence; the back end's read timeouts and
    // failed background reads do not.
    std::chrono::milliseconds stale_after = std::chrono::seconds(20);
    // Silence after which the session gives the connection up and reconnects.
    std::chrono::milliseconds reconnect_after_silence = std::chrono::seconds(45);
    // After TWS reported its own link lost (1100): how long the session waits for 1101 or 1102
    // before it reconnects.
    std::chrono::milliseconds link_restore_wait = std::chrono::seconds(30);
};

namespace conn {
// An attempt is under way; attempt 0 is the first connect, 1 and up are reconnects.
struct Connecting {
    int attempt = 0;
    bool operator==(const Connecting&) const = default;
};
struct Live {
    SessionTime last_data;
    bool operator==(const Live&) const = default;
};
// Connected, but nothing arrived for longer than the back end's heartbeat allows.
struct Stale {
    SessionTime last_data;
    bool operator==(const Stale&) const = default;
};
// Waiting for the next try.
struct Reconnecting {
    int attempt = 1;
    SessionTime next_try;
    bool operator==(const Reconnecting&) const = default;
};
// Connected to TWS, but TWS reported its own link lost (1100) at `since` and has not reported
// it restored (1101, 1102): no data can be trusted and no order goes out. A connection made
// during the wait waits too. At `give_up_at` the session reconnects.
struct LinkLost {
    SessionTime since;
    SessionTime give_up_at;
    bool operator==(const LinkLost&) const = default;
};
struct Failed {
    SessionFailure reason;
    std::string detail;  // the error's display form, empty when there is none
    bool operator==(const Failed&) const = default;
};
}  // namespace conn

using ConnectionState = std::variant<conn::Connecting, conn::Live, conn::Stale, conn::Reconnecting,
                                     conn::LinkLost, conn::Failed>;

namespace session_event {
struct Connected {
    SessionTime now;
};
// Data from the server, or the peer's answer to the back end's liveness probe.
struct DataReceived {
    SessionTime now;
};
// Time passes; the owner sends one at least every second while a session runs.
struct Tick {
    SessionTime now;
};
// The push channel or the socket closed, or the stream ended.
struct ConnectionLost {
    SessionTime now;
};
// A connect attempt failed with this error.
struct ConnectFailed {
    SessionTime now;
    BrokerError error;
};
// The gateway refused the client id (it closes the socket after saying so).
struct ClientIdRefused {
    SessionTime now;
};
// A TWS connectivity notice: 1100 lost, 1101 restored with data lost, 1102 restored with data
// kept. Other codes change nothing.
struct TwsConnectivity {
    SessionTime now;
    int code;
};
}  // namespace session_event

using SessionEvent =
    std::variant<session_event::Connected, session_event::DataReceived, session_event::Tick,
                 session_event::ConnectionLost, session_event::ConnectFailed,
                 session_event::ClientIdRefused, session_event::TwsConnectivity>;

// What the owner does after an event; all false and empty means keep going as before.
struct SessionActions {
    bool close_connection = false;  // drop what is left of the connection
    bool connect = false;           // make a connect attempt now (a fresh client id for IBKR)
    std::optional<SessionTime> reconnect_at;  // a try is due then; send a Tick at that time
    bool take_snapshot = false;               // replace the account state with a fresh snapshot
    bool resubscribe_quotes = false;
    bool operator==(const SessionActions&) const = default;
};

// The failure that ends a session for this error, or none when a later attempt may succeed.
std::optional<SessionFailure> failure_of(const BrokerError& error);

class ConnectionStateMachine {
  public:
    // Starts in Connecting: the owner makes the first attempt at once.
    ConnectionStateMachine(LivenessBounds bounds, Backoff backoff);
    // The other bounds at their defaults.
    ConnectionStateMachine(std::chrono::milliseconds stale_after, Backoff backoff);

    SessionActions on(const SessionEvent& event);
    const ConnectionState& state() const { return state_; }

  private:
    SessionActions schedule_retry(SessionTime now, int attempt);
    SessionActions fail(SessionFailure reason, std::string detail);
    SessionActions connected(SessionTime now);
    SessionActions connection_lost(SessionTime now);
    SessionActions tick(SessionTime now);
    SessionActions connect_failed(SessionTime now, const BrokerError& error);
    SessionActions client_id_refused(SessionTime now);
    SessionActions tws_connectivity(SessionTime now, int code);
    int current_attempt() const;

    // Live, or LinkLost while TWS's link is still reported lost.
    void come_up(SessionTime now);

    LivenessBounds bounds_;
    Backoff backoff_;
    ConnectionState state_;
    bool ever_live_ = false;
    // When TWS reported its link lost; kept across reconnects until 1101 or 1102 arrives or
    // the wait for them is over.
    std::optional<SessionTime> link_lost_since_;
    int client_id_refusals_ = 0;  // in a row
};

// One line for the user: "connecting", "live", "stale for 12 s", "reconnecting (attempt 3) in
// 4 s", "TWS link lost, waiting 25 s", "failed: login refused: ...".
std::string describe(const ConnectionState& state, SessionTime now);

}  // namespace tessaline
