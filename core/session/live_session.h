// LiveSession: one back end's connection kept up for as long as a front end runs. Its own
// thread connects, applies every update of the stream to a versioned account state, and on a
// drop reconnects with back-off, replaces the state with the fresh snapshot and asks for the
// quotes again. Front ends read copies of the state and the connection state from any thread,
// and enter orders through it: refused unless the session is live (and, when the order names
// the account it was made for, unless that account is still the current one), each with a
// client id and its audit lines, and tracked until the server's order list shows what became
// of it. Only the server's data or its answer to the back end's liveness probe keep the session
// live; a silence makes it stale and, longer, makes it reconnect.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/broker/broker.h"
#include "core/session/connection_state.h"
#include "core/state/versioned_state.h"

namespace tessaline {

struct LiveSessionOptions {
    // Silence (no data from the server, no answer to the back end's liveness probe) after
    // which the session counts as stale and refuses orders.
    std::chrono::milliseconds stale_after = LivenessBounds{}.stale_after;
    // Silence after which the session closes the connection and reconnects.
    std::chrono::milliseconds reconnect_after_silence = LivenessBounds{}.reconnect_after_silence;
    // After TWS reported its own link lost: how long the session waits, not live, for TWS to
    // report it restored before it reconnects.
    std::chrono::milliseconds link_restore_wait = LivenessBounds{}.link_restore_wait;
    BackoffPolicy backoff;
    // Empty: a generator seeded from the system's entropy.
    UnitRandom random;
    // The order audit log; empty: orders are not audited (tests of the session alone).
    std::filesystem::path audit_log;
    // Updates that arrive together are published as one version, at most this long after the
    // first of them arrived.
    std::chrono::milliseconds publish_delay = std::chrono::milliseconds(5);
};

// What the session knows of an order it sent.
enum class SentOrderStatus {
    Sending,   // the request is on its way
    Accepted,  // the server answered with an order id
    Rejected,  // the server refused it, or it never left
    Unknown,   // the request went out and no answer came: it may or may not exist
    Listed,    // the server's order list shows it (after an unknown outcome or a reconnect)
};

struct SentOrder {
    std::string client_id;
    OrderRequest request;
    SentOrderStatus status = SentOrderStatus::Sending;
    std::optional<std::string> order_id;  // the server's id, once its order list shows it
    // The back end's acknowledgement (Accepted) or the error (Rejected, Unknown).
    std::string detail;
};

std::string_view sent_order_status_text(SentOrderStatus status);

// Marks every sent order that the server's `orders` show by its client id as listed (with the
// server's order id), unless it was rejected. Returns how many changed.
std::size_t reconcile_sent_orders(std::vector<SentOrder>& sent, const std::vector<Order>& orders);

// When the bid and the ask of a symbol last arrived from the server (session clock); absent
// when that side has not arrived on this connection or was withdrawn.
struct QuoteTimes {
    std::optional<SessionTime> bid_at;
    std::optional<SessionTime> ask_at;
    bool operator==(const QuoteTimes&) const = default;
};

class LiveSession {
  public:
    // One connect attempt: log in (again), open the stream's connection, take the snapshot.
    using Connect = std::function<Result<ConnectResult>()>;

    LiveSession(Connect connect, LiveSessionOptions options = {});
    ~LiveSession();
    LiveSession(const LiveSession&) = delete;
    LiveSession& operator=(const LiveSession&) = delete;

    // Starts the session's thread, which makes the first attempt at once.
    void start();
    // Ends the thread and closes the connection. A connect attempt under way is waited for.
    void stop();

    VersionedAccountState::Snapshot state() const { return state_.read(); }
    std::optional<VersionedAccountState::Snapshot> state_if_changed(std::uint64_t known) const {
        return state_.read_if_changed(known);
    }
    ConnectionState connection() const;
    std::string describe(SessionTime now) const { return tessaline::describe(connection(), now); }
    // Successful connects so far.
    int connects() const;
    // Waits until `ready` holds for the connection state and the latest account state, or
    // `limit` has passed; true when it held. Every change of either wakes the wait.
    bool wait_until(const std::function<bool(const ConnectionState&, const AccountState&)>& ready,
                    std::chrono::milliseconds limit) const;

    // Order entry, refused unless the session is live. An order whose account_id is set, and a
    // cancel with a non-empty account id, are refused (nothing is sent) unless that account is
    // the state's current account. Orders and closes get their client id here (prepare_order,
    // client_id_for): a given one is checked and kept, a missing one is made.
    Result<std::string> place_order(OrderRequest order);
    Result<std::string> cancel_order(const std::string& account_id, const std::string& order_id);
    Result<std::string> close_position(const std::string& position_code, const std::string& symbol,
                                       const std::optional<std::string>& client_id = std::nullopt);
    std::vector<SentOrder> sent_orders() const;
    // The arrival times of the symbol's bid and ask, none before any quote of this connection
    // and none once both sides were withdrawn. A quote's other fields (trades, volume) do not
    // move them; a withdrawn side (PriceUpdate::bid_withdrawn / ask_withdrawn) clears its time.
    std::optional<QuoteTimes> quote_times(const std::string& symbol) const;

    // Quotes for these symbols, now when live and again after every reconnect.
    Result<void> subscribe_quotes(const std::vector<std::string>& symbols);
    // The current connection's broker for everything else (symbol search, instrument details);
    // an error while there is none.
    Result<std::shared_ptr<Broker>> broker() const;

  private:
    void run();
    // The thread's body ended by an exception: the session is failed.
    void thread_failed(const std::string& reason);
    // Refuses an order or cancel (`what`) made for another account than the current one.
    Result<void> check_account(const std::optional<std::string>& account_id,
                               std::string_view what) const;
    void perform(SessionActions actions);
    void handle(const SessionEvent& event);
    void attempt_connect();
    void close_connection();
    void refresh_snapshot();
    void resubscribe();
    // Takes one update of the stream; true when it is data that keeps the session live.
    bool take_update(StreamUpdate update, SessionTime now);
    void flush(SessionTime now);
    void note_quote_times(const PriceUpdate& price, SessionTime now);
    void publish_connection();
    void reconcile(const AccountState& state);
    Result<std::shared_ptr<Broker>> live_broker() const;
    void notify();

    Connect connect_;
    LiveSessionOptions options_;
    VersionedAccountState state_;

    // The session thread's own.
    std::unique_ptr<ConnectionStateMachine> machine_;
    std::optional<UpdateReceiver> receiver_;
    ThreadHandle stream_thread_;
    std::vector<StreamUpdate> pending_;
    std::optional<SessionTime> flush_at_;
    std::optional<SessionTime> next_try_;
    bool orders_changed_ = false;
    // What the batch being gathered did to each symbol's quote times: a side's time, or its
    // withdrawal (whichever came last in the batch).
    struct QuoteTimesChange {
        QuoteTimes times;
        bool bid_withdrawn = false;
        bool ask_withdrawn = false;
    };
    std::map<std::string, QuoteTimesChange> pending_quote_times_;

    mutable std::mutex mutex_;  // guards everything below
    mutable std::condition_variable changed_;
    ConnectionState connection_;
    std::shared_ptr<Broker> broker_;
    std::set<std::string> quotes_;
    std::map<std::string, QuoteTimes> quote_times_;
    std::vector<SentOrder> sent_;
    int connects_ = 0;
    bool stopping_ = false;
    std::uint64_t changes_ = 0;

    std::thread thread_;
};

}  // namespace tessaline
