/*
 * Drives ConnectionStateMachine with timed SessionEvent values and checks, for each event, the
 * SessionActions it returns and the text describe gives for the state at that event's time. run
 * builds a fresh machine for each scenario with fixed bounds and a backoff that always waits its
 * full ceiling, so every retry time is exact. The scenarios cover going stale, dropping and
 * reconnecting, failures that stop retries, long silence, connectivity notices with their wait,
 * and which errors end a session through failure_of.
 */
#include "core/session/connection_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaline {
namespace {

using std::chrono::milliseconds;
namespace ev = session_event;

const SessionTime t0{};
// Seconds are converted to whole milliseconds, so at(5.5) is 5500 ms; the fractional times used
// here convert exactly.
SessionTime at(double seconds) { return t0 + milliseconds(static_cast<int>(seconds * 1000)); }

// The jitter at its top: every wait is its full ceiling (1 s, 2 s, 4 s, ...). Stale after 15 s
// of silence, reconnecting after 40 s of it; a lost TWS link is waited for 30 s.
ConnectionStateMachine machine() {
    return ConnectionStateMachine(
        LivenessBounds{.stale_after = std::chrono::seconds(15),
                       .reconnect_after_silence = std::chrono::seconds(40),
                       .link_restore_wait = std::chrono::seconds(30)},
        Backoff([] { return 1.0; }));
}

// Default actions mean nothing to do.
SessionActions keep() { return {}; }
// close is set when a connection is still open and must be shut before the retry, as after a drop
// or a long silence; it is left unset after a failed connect.
SessionActions retry_at(double s, bool close = false) {
    SessionActions a;
    a.reconnect_at = at(s);
    a.close_connection = close;
    return a;
}
SessionActions connect_now(bool close = false) {
    SessionActions a;
    a.connect = true;
    a.close_connection = close;
    return a;
}
// resubscribe is false on the first connection and true on each later one, which must request the
// quotes again.
SessionActions snapshot(bool resubscribe) {
    SessionActions a;
    a.take_snapshot = true;
    a.resubscribe_quotes = resubscribe;
    return a;
}

struct Step {
    SessionEvent event;
    SessionActions actions;
    std::string described;  // at the event's time
};

// Every event type carries its time in now, so visiting the variant reads it whatever the type.
SessionTime time_of(const SessionEvent& event) {
    return std::visit([](const auto& e) { return e.now; }, event);
}

// Each scenario starts from a new machine, so no attempt count or timer carries over from the
// previous one.
void run(const char* name, const std::vector<Step>& steps) {
    ConnectionStateMachine m = machine();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const SessionActions actions = m.on(step.event);
        EXPECT_EQ(actions, step.actions) << name << ", step " << i;
        // The description depends on the time as well as the state, e.g. "stale for 16 s" or "in 1
        // s".
        EXPECT_EQ(describe(m.state(), time_of(step.event)), step.described)
            << name << ", step " << i;
    }
}

// One error for each kind of outcome: a login refusal and the live-account guard end the session,
// while an I/O error is retried.
const BrokerError k_refused_login = BrokerError::login("Login failed: wrong password");
const BrokerError k_guard = BrokerError::live_account_guard("U123", false);
const BrokerError k_io = BrokerError::io("connection refused");

TEST(ConnectionState, LiveStaleAndDrops) {
    // Stale means more than 15 s without data: 15 s is still live and 16 s is stale, and data
    // makes the session live again.
    run("silence makes a live session stale, data makes it live again",
        {
            {ev::Connected{at(0)}, snapshot(false), "live"},
            {ev::Tick{at(15)}, keep(), "live"},
            {ev::Tick{at(16)}, keep(), "stale for 16 s"},
            {ev::DataReceived{at(20)}, keep(), "live"},
            {ev::Tick{at(34)}, keep(), "live"},
        });
    // Data while reconnecting changes nothing. A failed connect waits longer without closing
    // anything, and a drop during an attempt goes on with attempt 3 at 4 s.
    run("a drop backs off, a failed attempt backs off longer, success resubscribes",
        {
            {ev::Connected{at(0)}, snapshot(false), "live"},
            {ev::ConnectionLost{at(5)}, retry_at(6, true), "reconnecting (attempt 1) in 1 s"},
            {ev::Tick{at(5.5)}, keep(), "reconnecting (attempt 1) in 1 s"},
            {ev::DataReceived{at(5.6)}, keep(), "reconnecting (attempt 1) in 1 s"},
            {ev::Tick{at(6)}, connect_now(), "reconnecting (attempt 1)"},
            {ev::ConnectFailed{at(7), k_io}, retry_at(9), "reconnecting (attempt 2) in 2 s"},
            {ev::Tick{at(9)}, connect_now(), "reconnecting (attempt 2)"},
            {ev::ConnectionLost{at(9.5)}, retry_at(13.5), "reconnecting (attempt 3) in 4 s"},
            {ev::Tick{at(13.5)}, connect_now(), "reconnecting (attempt 3)"},
            {ev::Connected{at(14)}, snapshot(true), "live"},
        });
    run("a stale session that drops reconnects like a live one",
        {
            {ev::Connected{at(0)}, snapshot(false), "live"},
            {ev::Tick{at(20)}, keep(), "stale for 20 s"},
            {ev::ConnectionLost{at(21)}, retry_at(22, true), "reconnecting (attempt 1) in 1 s"},
        });
    // The connection at 3 s lasted only 1 s, so the next wait is 2 s. The one at 6 s lasted 34 s,
    // past the 30 s mark, so the wait starts at 1 s again.
    run("the wait starts from one second again only after a connection stayed up",
        {
            {ev::Connected{at(0)}, snapshot(false), "live"},
            {ev::ConnectionLost{at(1)}, retry_at(2, true), "reconnecting (attempt 1) in 1 s"},
            {ev::Tick{at(2)}, connect_now(), "reconnecting (attempt 1)"},
            {ev::Connected{at(3)}, snapshot(true), "live"},
            {ev::ConnectionLost{at(4)}, retry_at(6, true), "reconnecting (attempt 1) in 2 s"},
            {ev::Tick{at(6)}, connect_now(), "reconnecting (attempt 1)"},
            {ev::Connected{at(6)}, snapshot(true), "live"},
            {ev::DataReceived{at(39)}, keep(), "live"},
            {ev::ConnectionLost{at(40)}, retry_at(41, true), "reconnecting (attempt 1) in 1 s"},
        });
}

TEST(ConnectionState, FailuresThatNeedTheUserAreNotRetried) {
    const std::string bad_credentials =
        "failed: bad credentials (" + k_refused_login.display() + ")";
    // Once failed on credentials, every later event, even a connection, is answered with no
    // action.
    run("wrong credentials fail after one try and stay failed",
        {
            {ev::ConnectFailed{at(0), k_refused_login}, keep(), bad_credentials},
            {ev::Tick{at(100)}, keep(), bad_credentials},
            {ev::ConnectionLost{at(101)}, keep(), bad_credentials},
            {ev::Connected{at(102)}, keep(), bad_credentials},
        });
    run("the live-account guard on a reconnect ends the session",
        {
            {ev::Connected{at(0)}, snapshot(false), "live"},
            {ev::ConnectionLost{at(1)}, retry_at(2, true), "reconnecting (attempt 1) in 1 s"},
            {ev::Tick{at(2)}, connect_now(), "reconnecting (attempt 1)"},
            {ev::ConnectFailed{at(3), k_guard}, keep(),
             "failed: live-account guard (" + k_guard.display() + ")"},
            {ev::Tick{at(60)}, keep(), "failed: live-account guard (" + k_guard.display() + ")"},
        });
    run("a refused client id on the first connect is the user's to fix",
        {
            {ev::ClientIdRefused{at(0)}, keep(), "failed: the gateway refuses the client id"},
        });
    // Refused ids after a drop follow the usual backoff of 2 s and then 4 s; the third refusal in
    // a row fails the session.
    run("after a drop a refused id is retried with a fresh one, three in a row end it",
        {
            {ev::Connected{at(0)}, snapshot(false), "live"},
            {ev::ConnectionLost{at(1)}, retry_at(2, true), "reconnecting (attempt 1) in 1 s"},
            {ev::Tick{at(2)}, connect_now(), "reconnecting (attempt 1)"},
            {ev::ClientIdRefused{at(2)}, retry_at(4), "reconnecting (attempt 2) in 2 s"},
            {ev::Tick{at(4)}, connect_now(), "reconnecting (attempt 2)"},
            {ev::ClientIdRefused{at(4)}, retry_at(8), "reconnecting (attempt 3) in 4 s"},
            {ev::Tick{at(8)}, connect_now(), "reconnecting (attempt 3)"},
            {ev::ClientIdRefused{at(8)}, keep(), "failed: the gateway refuses the client id"},
        });
}

TEST(ConnectionState, ALongSilenceClosesTheConnectionAndReconnects) {
    // Reconnecting starts only once silence exceeds 40 s: at exactly 40 s the session is still
    // stale, and at 40.5 s it closes and retries.
    run("stale first, then the connection is given up like a lost one",
        {
            {ev::Connected{at(0)}, snapshot(false), "live"},
            {ev::Tick{at(16)}, keep(), "stale for 16 s"},
            {ev::Tick{at(40)}, keep(), "stale for 40 s"},
            {ev::Tick{at(40.5)}, retry_at(41.5, true), "reconnecting (attempt 1) in 1 s"},
            {ev::Tick{at(41.5)}, connect_now(), "reconnecting (attempt 1)"},
            {ev::Connected{at(42)}, snapshot(true), "live"},
        });
    // The silence counts from the last data, so at 60 s it is 21 s long, and the close comes after
    // 79 s, which is 40 s past the data at 39 s.
    run("data during the stale time starts the silence again",
        {
            {ev::Connected{at(0)}, snapshot(false), "live"},
            {ev::Tick{at(30)}, keep(), "stale for 30 s"},
            {ev::DataReceived{at(39)}, keep(), "live"},
            {ev::Tick{at(60)}, keep(), "stale for 21 s"},
            {ev::Tick{at(79)}, keep(), "stale for 40 s"},
            {ev::Tick{at(79.5)}, retry_at(80.5, true), "reconnecting (attempt 1) in 1 s"},
        });
    // A single tick at 50 s passes the stale state and reconnects directly.
    run("a silence past both bounds between two ticks reconnects at once",
        {
            {ev::Connected{at(0)}, snapshot(false), "live"},
            {ev::Tick{at(50)}, retry_at(51, true), "reconnecting (attempt 1) in 1 s"},
        });
}

// After TWS reports its link lost (1100) the session is not live until TWS reports it back
// (1101, 1102) or 30 s have passed; a connection made meanwhile waits for the rest of the 30 s.
TEST(ConnectionState, TwsConnectivityNotices) {
    // The 30 s wait counts from the first 1100; a repeated 1100 at 21 s does not restart it,
    // leaving 14 s. Data does not end the wait, but 1101 does, with a snapshot and a
    // resubscription.
    run("1101 restores with data lost: fresh snapshot and quotes again",
        {
            {ev::Connected{at(0)}, snapshot(false), "live"},
            {ev::TwsConnectivity{at(5), 1100}, keep(), "TWS link lost, waiting 30 s"},
            {ev::DataReceived{at(6)}, keep(), "TWS link lost, waiting 29 s"},
            {ev::Tick{at(20)}, keep(), "TWS link lost, waiting 15 s"},
            {ev::TwsConnectivity{at(21), 1100}, keep(), "TWS link lost, waiting 14 s"},
            {ev::TwsConnectivity{at(22), 1101}, snapshot(true), "live"},
        });
    run("1102 restores with data kept: nothing to request",
        {
            {ev::Connected{at(0)}, snapshot(false), "live"},
            {ev::TwsConnectivity{at(5), 1100}, keep(), "TWS link lost, waiting 30 s"},
            {ev::TwsConnectivity{at(5.5), 1102}, keep(), "live"},
            {ev::Tick{at(20)}, keep(), "live"},
        });
    // A session that went stale at 17 s waits until 47 s, so at 46 s there is 1 s left.
    run("a stale session that hears 1100 waits for the link too",
        {
            {ev::Connected{at(0)}, snapshot(false), "live"},
            {ev::Tick{at(16)}, keep(), "stale for 16 s"},
            {ev::TwsConnectivity{at(17), 1100}, keep(), "TWS link lost, waiting 30 s"},
            {ev::Tick{at(46)}, keep(), "TWS link lost, waiting 1 s"},
            {ev::TwsConnectivity{at(46.5), 1102}, keep(), "live"},
        });
    // When the wait runs out with no restore, the still-open socket is closed and a new connect
    // starts at once; a late 1102 while reconnecting is ignored.
    run("no restore within the wait: the kept socket is closed and a new one is live",
        {
            {ev::Connected{at(0)}, snapshot(false), "live"},
            {ev::TwsConnectivity{at(5), 1100}, keep(), "TWS link lost, waiting 30 s"},
            {ev::Tick{at(34.5)}, keep(), "TWS link lost, waiting 1 s"},
            {ev::Tick{at(35)}, connect_now(true), "reconnecting (attempt 1)"},
            {ev::TwsConnectivity{at(35.5), 1102}, keep(), "reconnecting (attempt 1)"},
            {ev::Connected{at(36)}, snapshot(true), "live"},
        });
    // The 1102 at 6.5 s comes while reconnecting and is dropped, so the new connection at 8 s
    // still waits out the 30 s that began at 5 s (27 s left) until a 1102 arrives.
    run("a connection made during the wait is not live before 1102",
        {
            {ev::Connected{at(0)}, snapshot(false), "live"},
            {ev::TwsConnectivity{at(5), 1100}, keep(), "TWS link lost, waiting 30 s"},
            {ev::ConnectionLost{at(6)}, retry_at(7, true), "reconnecting (attempt 1) in 1 s"},
            {ev::TwsConnectivity{at(6.5), 1102}, keep(), "reconnecting (attempt 1) in 1 s"},
            {ev::Tick{at(7)}, connect_now(), "reconnecting (attempt 1)"},
            {ev::Connected{at(8)}, snapshot(true), "TWS link lost, waiting 27 s"},
            {ev::DataReceived{at(9)}, keep(), "TWS link lost, waiting 26 s"},
            {ev::TwsConnectivity{at(20), 1102}, keep(), "live"},
        });
    run("a connection made during the wait reconnects when the wait ends without a restore",
        {
            {ev::Connected{at(0)}, snapshot(false), "live"},
            {ev::TwsConnectivity{at(5), 1100}, keep(), "TWS link lost, waiting 30 s"},
            {ev::ConnectionLost{at(6)}, retry_at(7, true), "reconnecting (attempt 1) in 1 s"},
            {ev::Tick{at(7)}, connect_now(), "reconnecting (attempt 1)"},
            {ev::Connected{at(8)}, snapshot(true), "TWS link lost, waiting 27 s"},
            {ev::Tick{at(35)}, connect_now(true), "reconnecting (attempt 1)"},
            {ev::Connected{at(36)}, snapshot(true), "live"},
        });
    // The last attempt connects at 42 s, after the wait ending at 35 s, so the session is live at
    // once.
    run("a connection made after the wait is live at once",
        {
            {ev::Connected{at(0)}, snapshot(false), "live"},
            {ev::TwsConnectivity{at(5), 1100}, keep(), "TWS link lost, waiting 30 s"},
            {ev::ConnectionLost{at(6)}, retry_at(7, true), "reconnecting (attempt 1) in 1 s"},
            {ev::Tick{at(7)}, connect_now(), "reconnecting (attempt 1)"},
            {ev::ConnectFailed{at(8), k_io}, retry_at(10), "reconnecting (attempt 2) in 2 s"},
            {ev::Tick{at(10)}, connect_now(), "reconnecting (attempt 2)"},
            {ev::ConnectFailed{at(11), k_io}, retry_at(15), "reconnecting (attempt 3) in 4 s"},
            {ev::Tick{at(15)}, connect_now(), "reconnecting (attempt 3)"},
            {ev::ConnectFailed{at(16), k_io}, retry_at(24), "reconnecting (attempt 4) in 8 s"},
            {ev::Tick{at(24)}, connect_now(), "reconnecting (attempt 4)"},
            {ev::ConnectFailed{at(25), k_io}, retry_at(41), "reconnecting (attempt 5) in 16 s"},
            {ev::Tick{at(41)}, connect_now(), "reconnecting (attempt 5)"},
            {ev::Connected{at(42)}, snapshot(true), "live"},
        });
    // Notice codes other than 1100, 1101 and 1102 leave a live session as it is, and 1101 asks for
    // a snapshot and quotes even without an earlier 1100.
    run("a live session restored with data lost without a 1100 still resubscribes",
        {
            {ev::Connected{at(0)}, snapshot(false), "live"},
            {ev::TwsConnectivity{at(1), 2104}, keep(), "live"},
            {ev::TwsConnectivity{at(1), 2108}, keep(), "live"},
            {ev::TwsConnectivity{at(2), 1101}, snapshot(true), "live"},
        });
}

// Only the login, live-account-guard and configuration kinds map to a SessionFailure. A cause of
// Connection or Refused turns a configuration error into a retry, but a login error stays
// BadCredentials whatever its cause.
TEST(ConnectionState, OnlyLoginGuardAndConfigurationErrorsEndTheSession) {
    struct Case {
        BrokerError error;
        std::optional<SessionFailure> failure;
    } cases[] = {
        {BrokerError::login("x"), SessionFailure::BadCredentials},
        {BrokerError::live_account_guard("U1", std::nullopt), SessionFailure::LiveAccountGuard},
        {BrokerError::config("x"), SessionFailure::Configuration},
        {BrokerError::http("x"), std::nullopt},
        {BrokerError::websocket("x"), std::nullopt},
        {BrokerError::json("x"), std::nullopt},
        {BrokerError::io("x"), std::nullopt},
        // An unreachable or refusing gateway worded as a configuration error is retried; a
        // configuration error of the configuration itself is not.
        {BrokerError::config("x").with_cause(BrokerError::Cause::Connection), std::nullopt},
        {BrokerError::config("x").with_cause(BrokerError::Cause::Refused), std::nullopt},
        {BrokerError::config("x").with_cause(BrokerError::Cause::Configuration),
         SessionFailure::Configuration},
        {BrokerError::login("x").with_cause(BrokerError::Cause::Refused),
         SessionFailure::BadCredentials},
    };
    // display() names the failing case in the message.
    for (const auto& c : cases) EXPECT_EQ(failure_of(c.error), c.failure) << c.error.display();
}

}  // namespace
}  // namespace tessaline
