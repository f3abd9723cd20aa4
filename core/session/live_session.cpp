/*
 * Runs a live broker session on its own thread. The thread connects through the given connect
 * function, reads stream updates in batches, applies them to the shared account state after a
 * publish delay, and feeds connection events into a ConnectionStateMachine whose returned actions
 * it carries out: connect, close, snapshot and resubscribe. Other threads read a published copy of
 * the connection state, the quote times and the sent orders under one mutex; each published change
 * bumps a counter and wakes waiters on the condition variable. Orders, cancels and position closes
 * go out only while the published state is Live, and sent orders are matched to the server's
 * listed orders by client order id.
 */
#include "core/session/live_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <utility>

#include "core/broker/audited_broker.h"
#include "core/broker/client_id.h"
#include "core/broker/thread_guard.h"
#include "core/log/log.h"

namespace tessaline {
namespace {

// TWS refuses a client id that another connection still holds with this error.
constexpr int k_client_id_in_use = 326;
// Updates taken in one go before the loop looks at the clock again.
constexpr std::size_t k_batch_limit = 4096;
// The loop wakes at least this often to move the connection state along (stale, next try).
constexpr auto k_tick = std::chrono::milliseconds(1000);

// Each call seeds its own 64-bit Mersenne Twister from std::random_device. The shared_ptr lets
// copies of the returned function share one engine, which draws values in [0, 1).
UnitRandom default_random() {
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

// Tells publish_connection whether readers would see a change, so it can skip publishing and
// waking waiters. For example, Live at t1 and Live at t2 count as the same, but Stale at t1 and
// Stale at t2 differ because Stale's last_data is compared.
bool same_for_readers(const ConnectionState& a, const ConnectionState& b) {
    // A live session's last-data time moves with every update; readers are not told of that.
    if (std::holds_alternative<conn::Live>(a) && std::holds_alternative<conn::Live>(b)) return true;
    return a == b;
}

}  // namespace

std::string_view sent_order_status_text(SentOrderStatus status) {
    switch (status) {
        case SentOrderStatus::Sending:
            return "sending";
        case SentOrderStatus::Accepted:
            return "accepted";
        case SentOrderStatus::Rejected:
            return "rejected";
        case SentOrderStatus::Unknown:
            return "outcome unknown";
        case SentOrderStatus::Listed:
            return "listed by the server";
    }
    return "unknown";
}

// Marks each sent order that the server's list carries under its client id as Listed, and takes
// the server's order id when one is given; returns how many changed. Rejected and Listed entries
// are skipped, so a second call with the same list returns 0. The first match ends the inner
// search.
std::size_t reconcile_sent_orders(std::vector<SentOrder>& sent, const std::vector<Order>& orders) {
    std::size_t changed = 0;
    for (auto& order : sent) {
        if (order.status == SentOrderStatus::Rejected || order.status == SentOrderStatus::Listed)
            continue;
        for (const auto& listed : orders) {
            if (!listed.clientOrderId || *listed.clientOrderId != order.client_id) continue;
            // Once the server lists the order, an Unknown outcome's error text no longer applies;
            // an Accepted entry keeps its detail.
            if (order.status == SentOrderStatus::Unknown) order.detail.clear();
            order.status = SentOrderStatus::Listed;
            if (listed.orderId) order.order_id = listed.orderId;
            ++changed;
            break;
        }
    }
    return changed;
}

// The options' stale, silence and link bounds feed the state machine. connection_ starts as the
// machine's first state, so readers see Connecting before the thread runs.
LiveSession::LiveSession(Connect connect, LiveSessionOptions options)
    : connect_(std::move(connect)), options_(std::move(options)) {
    // A missing random source is given a default, so Backoff always has one.
    if (!options_.random) options_.random = default_random();
    const LivenessBounds bounds{.stale_after = options_.stale_after,
                                .reconnect_after_silence = options_.reconnect_after_silence,
                                .link_restore_wait = options_.link_restore_wait};
    machine_ = std::make_unique<ConnectionStateMachine>(bounds,
                                                        Backoff(options_.random, options_.backoff));
    connection_ = machine_->state();
}

LiveSession::~LiveSession() { stop(); }

void LiveSession::start() {
    std::lock_guard lock(mutex_);
    // Allows at most one thread: a second start, or a start after stop, does nothing.
    if (thread_.joinable() || stopping_) return;
    thread_ = std::thread([this] {
        // Kept when the thrown object is not a std::exception and its text cannot be read.
        std::string reason = "an unknown error";
        const bool ended_well = run_guarded("[session] session thread ended", [&] {
            try {
                run();
            } catch (const std::exception& error) {
                reason = error.what();
                throw;
            }
        });
        if (!ended_well) thread_failed(reason);
    });
}

// Runs on the session thread itself after run() threw. changes_ is bumped so that wait_until
// callers wake and see Failed.
void LiveSession::thread_failed(const std::string& reason) {
    // Nothing reads the stream any more: the connection goes, and the session says it failed
    // instead of showing the last state it had as if it were current.
    run_guarded("[session] closing after the session thread ended", [&] { close_connection(); });
    {
        std::lock_guard lock(mutex_);
        connection_ = conn::Failed{SessionFailure::SessionEnded, reason};
        ++changes_;
    }
    changed_.notify_all();
}

// Can be called more than once, and is called by the destructor. The broker is copied under the
// lock and disconnected outside it.
void LiveSession::stop() {
    std::shared_ptr<Broker> broker;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        broker = broker_;
    }
    changed_.notify_all();
    // Ends the stream, so the thread's wait for the next update returns at once.
    if (broker) broker->disconnect();
    // Skipped when stop runs on the session thread, because a thread cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

ConnectionState LiveSession::connection() const {
    std::lock_guard lock(mutex_);
    return connection_;
}

int LiveSession::connects() const {
    std::lock_guard lock(mutex_);
    return connects_;
}

// Returns true as soon as ready accepts both states; otherwise it waits for changes_ to move past
// the count read with them, then tries again. At the deadline it checks once more with the latest
// values and returns that answer. Because the count is read together with the connection state, a
// change made while ready runs is not missed.
bool LiveSession::wait_until(
    const std::function<bool(const ConnectionState&, const AccountState&)>& ready,
    std::chrono::milliseconds limit) const {
    const auto deadline = SessionClock::now() + limit;
    for (;;) {
        // `ready` runs without the lock: it may call back into the session.
        ConnectionState connection;
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(mutex_);
            connection = connection_;
            seen = changes_;
        }
        if (ready(connection, *state_.read().state)) return true;
        std::unique_lock lock(mutex_);
        if (!changed_.wait_until(lock, deadline, [&] { return changes_ != seen; })) {
            lock.unlock();
            return ready(this->connection(), *state_.read().state);
        }
    }
}

// Wakes wait_until callers after the account state, quote times or sent orders moved, without
// touching connection_.
void LiveSession::notify() {
    {
        std::lock_guard lock(mutex_);
        ++changes_;
    }
    changed_.notify_all();
}

// The session thread's loop. Each turn wakes at the earliest of one tick, the open batch's flush
// time and the next try. It reads updates while a receiver exists; otherwise it sleeps until that
// time or a stop. After each turn it flushes a due or full batch, clears a passed try time and
// sends a Tick, so the machine's time-based steps run at least once a second. On stop, pending
// updates are applied before the connection closes.
void LiveSession::run() {
    SessionActions first;
    first.connect = true;  // the first attempt at once
    perform(first);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
        }
        auto now = SessionClock::now();
        auto wake = now + k_tick;
        if (flush_at_ && *flush_at_ < wake) wake = *flush_at_;
        if (next_try_ && *next_try_ < wake) wake = *next_try_;
        if (receiver_) {
            // Empty means neither data nor a disconnect, so this turn only ticks.
            tl::expected<StreamUpdate, RecvError> first = tl::unexpected(RecvError::Empty);
            if (flush_at_) {
                // A batch is open: let the rest of it arrive before taking it, so a fast stream
                // costs one wake-up per batch instead of one per update.
                if (*flush_at_ > now) std::this_thread::sleep_until(std::min(*flush_at_, wake));
                first = receiver_->try_recv();
            } else {
                // A wake time that has already passed gives a zero timeout rather than a negative
                // one.
                first = receiver_->recv_timeout(wake > now ? wake - now : SessionClock::duration{});
            }
            if (first) {
                const auto at = SessionClock::now();
                // Every update in one batch carries the time the first one was taken.
                bool data = take_update(std::move(*first), at);
                // Whatever else is queued goes into the same batch.
                for (std::size_t taken = 1; receiver_ && taken < k_batch_limit; ++taken) {
                    auto next = receiver_->try_recv();
                    if (!next) break;
                    data = take_update(std::move(*next), at) || data;
                }
                // Sends one DataReceived per batch, and only when some update showed life.
                if (data) handle(session_event::DataReceived{at});
            } else if (first.error() == RecvError::Disconnected) {
                // The stream's sending side is gone; dropping the receiver stops later turns from
                // reading it, and the machine decides what follows.
                receiver_.reset();
                handle(session_event::ConnectionLost{SessionClock::now()});
            }
        } else {
            std::unique_lock lock(mutex_);
            changed_.wait_until(lock, wake, [&] { return stopping_; });
        }
        now = SessionClock::now();
        // A batch is applied at its flush time, or sooner once k_batch_limit updates are waiting.
        if (flush_at_ && (now >= *flush_at_ || pending_.size() >= k_batch_limit)) flush(now);
        // next_try_ only shortens the loop's wait; the reconnect itself comes from the machine on
        // this Tick.
        if (next_try_ && now >= *next_try_) next_try_.reset();
        handle(session_event::Tick{now});
    }
    flush(SessionClock::now());
    close_connection();
}

// Sorts one stream update and returns whether it shows the connection carries data. Link notices
// and closes first apply the pending batch, so the updates that came before them reach the state
// before the machine acts on them.
bool LiveSession::take_update(StreamUpdate update, SessionTime now) {
    if (const auto* notice = std::get_if<update::LinkNotice>(&update)) {
        log_line(fmt::format("[session] TWS connectivity {}: {}", notice->code, notice->message));
        flush(now);
        handle(session_event::TwsConnectivity{now, notice->code});
        return false;
    }
    if (const auto* closed = std::get_if<update::ConnectionClosed>(&update)) {
        log_line(fmt::format("[session] {}", closed->reason));
        flush(now);
        handle(session_event::ConnectionLost{now});
        return false;
    }
    // Only the server's data or its answer to a probe shows the connection carries anything: a
    // read timeout of the back end's own, or a background read that failed, shows nothing.
    if (std::holds_alternative<update::IdleTick>(update)) return false;
    if (std::holds_alternative<update::PeerAlive>(update)) return true;
    // A ReadFailed update still joins the batch but does not count as life.
    const bool life = !std::holds_alternative<update::ReadFailed>(update);
    if (std::holds_alternative<update::Orders>(update) ||
        std::holds_alternative<update::OrderChanged>(update))
        orders_changed_ = true;
    if (const auto* price = std::get_if<update::Price>(&update))
        note_quote_times(price->price, now);
    pending_.push_back(std::move(update));
    // The first update of a batch sets its flush time and later ones join it. For example, with a
    // 50 ms publish delay, an update at t opens a batch that is applied at t+50 ms.
    if (!flush_at_) flush_at_ = now + options_.publish_delay;
    return life;
}

// Records, for each side of a symbol's quote, when it last got a value or was withdrawn. A value
// sets the time and clears the withdrawn mark; a withdrawal clears the time and sets the mark; a
// side with neither is left as it was. Within one batch, the last word for each side wins.
void LiveSession::note_quote_times(const PriceUpdate& price, SessionTime now) {
    if (!price.bid && !price.ask && !price.bid_withdrawn && !price.ask_withdrawn) return;
    QuoteTimesChange& change = pending_quote_times_[price.symbol];
    const auto side = [now](std::optional<SessionTime>& at, bool& withdrawn,
                            const std::optional<double>& value, bool gone) {
        if (value) {
            at = now;
            withdrawn = false;
        } else if (gone) {
            at.reset();
            withdrawn = true;
        }
    };
    side(change.times.bid_at, change.bid_withdrawn, price.bid, price.bid_withdrawn);
    side(change.times.ask_at, change.ask_withdrawn, price.ask, price.ask_withdrawn);
}

// Applies the open batch, then merges its quote times, then reconciles sent orders if the batch
// held an order update, then wakes readers. flush_at_ is reset even when the batch is empty, so
// the loop stops waking for it.
void LiveSession::flush(SessionTime) {
    flush_at_.reset();
    if (pending_.empty()) return;
    state_.apply(std::move(pending_));
    pending_.clear();
    // After the state: a reader may see a new price with its old time, never an old price with
    // a new time.
    if (!pending_quote_times_.empty()) {
        std::lock_guard lock(mutex_);
        for (auto& [symbol, change] : pending_quote_times_) {
            QuoteTimes& known = quote_times_[symbol];
            // A side that got no value and no withdrawal in this batch keeps its known time. A
            // symbol left with neither side is removed, so quote_times returns nullopt for it.
            if (change.times.bid_at || change.bid_withdrawn) known.bid_at = change.times.bid_at;
            if (change.times.ask_at || change.ask_withdrawn) known.ask_at = change.times.ask_at;
            if (!known.bid_at && !known.ask_at) quote_times_.erase(symbol);
        }
        pending_quote_times_.clear();
    }
    if (orders_changed_) {
        orders_changed_ = false;
        reconcile(*state_.read().state);
    }
    notify();
}

// Logs moves into Stale or LinkLost and moves out of Stale. It publishes the new state before
// performing the actions, so readers see it before a connect attempt runs.
void LiveSession::handle(const SessionEvent& event) {
    const ConnectionState before = machine_->state();
    const SessionActions actions = machine_->on(event);
    const ConnectionState& after = machine_->state();
    if (before.index() != after.index() && (std::holds_alternative<conn::Stale>(after) ||
                                            std::holds_alternative<conn::LinkLost>(after) ||
                                            std::holds_alternative<conn::Stale>(before))) {
        log_line(fmt::format("[session] {}", tessaline::describe(after, SessionClock::now())));
    }
    publish_connection();
    perform(actions);
}

void LiveSession::publish_connection() {
    const ConnectionState& now = machine_->state();
    {
        std::lock_guard lock(mutex_);
        if (same_for_readers(connection_, now)) return;
        connection_ = now;
        ++changes_;
    }
    changed_.notify_all();
}

void LiveSession::perform(SessionActions actions) {
    // No actions means nothing to do.
    if (actions == SessionActions{}) return;
    // Closing comes before connecting, so a reconnect starts with no connection left.
    if (actions.close_connection) close_connection();
    // Sets the loop's wake time; it stays set until the loop sees that time pass.
    if (actions.reconnect_at) next_try_ = actions.reconnect_at;
    if (actions.connect) {
        attempt_connect();
        return;  // the connect's own event brings the snapshot and the quotes
    }
    if (actions.take_snapshot) refresh_snapshot();
    if (actions.resubscribe_quotes) resubscribe();
}

// Makes one connect attempt on the session thread. On success the stream starts, the connect's
// snapshot replaces the state, the broker is published (wrapped for auditing when an audit log is
// set), and Connected goes to the machine. A failed connect or stream start becomes
// ClientIdRefused for peer code 326, and ConnectFailed otherwise.
void LiveSession::attempt_connect() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
    }
    // The old connection's pending updates are applied before the new snapshot replaces them.
    flush(SessionClock::now());
    const SessionTime started = SessionClock::now();
    auto connected = connect_();
    if (connected) {
        auto stream = std::move(connected->starter).start();
        if (!stream) {
            // The stream did not start, so the broker is dropped and the stream's error is handled
            // as a failed connect.
            connected->broker->disconnect();
            connected = tl::unexpected(stream.error());
        } else {
            std::shared_ptr<Broker> broker = connected->broker;
            if (!options_.audit_log.empty()) {
                broker = std::make_shared<AuditedBroker>(
                    connected->broker, options_.audit_log,
                    connected->state.current_account_id().value_or(""));
            }
            // Nothing known before the connect survives it.
            pending_.clear();
            pending_quote_times_.clear();
            {
                // Prices in the snapshot arrived at some time during the connect: counted from
                // its start, so their age is never understated.
                std::lock_guard lock(mutex_);
                quote_times_.clear();
                for (const auto& [symbol, quote] : connected->state.quotes) {
                    QuoteTimes& times = quote_times_[symbol];
                    if (quote.bid) times.bid_at = started;
                    if (quote.ask) times.ask_at = started;
                }
            }
            flush_at_.reset();
            orders_changed_ = false;
            state_.replace(std::move(connected->state));
            receiver_ = std::move(stream->receiver);
            stream_thread_ = std::move(stream->thread);
            bool stopping = false;
            {
                std::lock_guard lock(mutex_);
                broker_ = std::move(broker);
                ++connects_;
                stopping = stopping_;
            }
            // A stop that came during the connect did not see this broker.
            if (stopping) {
                close_connection();
                return;
            }
            reconcile(*state_.read().state);
            notify();
            // The connect brought the snapshot; the quotes asked for before the first connect
            // go out now, those of an earlier connection again.
            SessionActions actions = machine_->on(session_event::Connected{SessionClock::now()});
            publish_connection();
            actions.take_snapshot = false;
            actions.resubscribe_quotes = true;
            perform(actions);
            return;
        }
    }
    const BrokerError& error = connected.error();
    log_line(fmt::format("[session] connect failed: {}", error.display()));
    if (error.peer_code() == k_client_id_in_use) {
        handle(session_event::ClientIdRefused{SessionClock::now()});
    } else {
        handle(session_event::ConnectFailed{SessionClock::now(), error});
    }
}

// Takes the broker out under the lock so readers stop getting it at once, then disconnects it
// outside the lock. The receiver and stream thread handle are dropped too; the connection state is
// left as it is.
void LiveSession::close_connection() {
    std::shared_ptr<Broker> broker;
    {
        std::lock_guard lock(mutex_);
        broker.swap(broker_);
    }
    if (broker) broker->disconnect();
    receiver_.reset();
    stream_thread_ = ThreadHandle();
}

// The connection stayed but its data did not (TWS restored its link and lost the
// subscriptions): the lists are read again and replace the old ones, and the old quotes go.
void LiveSession::refresh_snapshot() {
    // Does nothing unless the published state is Live and a broker is held.
    auto broker = live_broker();
    if (!broker) return;
    auto positions = (*broker)->fetch_positions();
    auto orders = (*broker)->fetch_orders();
    // Pending updates are applied first, so the copy holds them and a later flush does not lay
    // them over the fresh lists.
    flush(SessionClock::now());
    AccountState fresh = *state_.read().state;
    // A failed fetch keeps the old list, while the quotes are cleared in every case.
    if (positions) fresh.positions = std::move(*positions);
    if (orders) fresh.orders = std::move(*orders);
    fresh.quotes.clear();
    {
        std::lock_guard lock(mutex_);
        quote_times_.clear();
    }
    if (!positions || !orders) {
        // When both fetches failed, only the positions error is logged.
        log_line(fmt::format("[session] the fresh snapshot is incomplete: {}",
                             (!positions ? positions.error() : orders.error()).display()));
    }
    state_.replace(std::move(fresh));
    reconcile(*state_.read().state);
    notify();
}

// Asks again for every symbol subscribe_quotes has recorded. The set is copied under the lock and
// the call is made outside it; a failure is only logged.
void LiveSession::resubscribe() {
    std::shared_ptr<Broker> broker;
    std::vector<std::string> symbols;
    {
        std::lock_guard lock(mutex_);
        broker = broker_;
        symbols.assign(quotes_.begin(), quotes_.end());
    }
    if (!broker || symbols.empty()) return;
    if (auto subscribed = broker->subscribe_quotes(symbols); !subscribed) {
        log_line(fmt::format("[session] quotes could not be asked for again: {}",
                             subscribed.error().display()));
    }
}

// Wakes readers only when some sent order actually changed.
void LiveSession::reconcile(const AccountState& state) {
    std::size_t changed = 0;
    {
        std::lock_guard lock(mutex_);
        changed = reconcile_sent_orders(sent_, state.orders);
    }
    if (changed > 0) notify();
}

// Used for sending. It returns an error that names the current state unless the published state is
// Live and a broker is held, so Stale, LinkLost and Reconnecting all refuse.
Result<std::shared_ptr<Broker>> LiveSession::live_broker() const {
    std::lock_guard lock(mutex_);
    if (!std::holds_alternative<conn::Live>(connection_) || !broker_) {
        return tl::unexpected(BrokerError::config(
            fmt::format("the session is not live ({}): orders are not sent until it is",
                        tessaline::describe(connection_, SessionClock::now()))));
    }
    return broker_;
}

// Unlike live_broker, this returns any held broker whatever the state.
Result<std::shared_ptr<Broker>> LiveSession::broker() const {
    std::lock_guard lock(mutex_);
    if (!broker_) {
        return tl::unexpected(BrokerError::config(fmt::format(
            "not connected ({})", tessaline::describe(connection_, SessionClock::now()))));
    }
    return broker_;
}

// With no account id there is no check; otherwise the id must equal the current account, and an
// absent current account never matches.
Result<void> LiveSession::check_account(const std::optional<std::string>& account_id,
                                        std::string_view what) const {
    if (!account_id) return ok();
    const std::optional<std::string> current = state_.read().state->current_account_id();
    if (current == account_id) return ok();
    return tl::unexpected(BrokerError::config(fmt::format(
        "the {} is for account {}, but the session now trades on {}: nothing was sent", what,
        *account_id, current ? fmt::format("account {}", *current) : std::string("no account"))));
}

// Records the order as Sending before it goes out, so sent_orders shows it during the call; its
// index stays valid because sent_ only grows. Afterwards the entry is updated only if it is still
// Sending, since a reconcile meanwhile may have marked it Listed and the call's outcome does not
// overwrite that.
Result<std::string> LiveSession::place_order(OrderRequest order) {
    auto broker = live_broker();
    if (!broker) return tl::unexpected(broker.error());
    // The account may have changed since the front end showed the one the order was made for
    // (a switch, or the server making another account current).
    if (auto same = check_account(order.account_id, "order"); !same)
        return tl::unexpected(same.error());
    auto prepared = prepare_order(**broker, std::move(order));
    if (!prepared) return tl::unexpected(prepared.error());
    order = std::move(*prepared);
    const std::string client_id = order.client_id;
    std::size_t index = 0;
    {
        std::lock_guard lock(mutex_);
        index = sent_.size();
        sent_.push_back(SentOrder{client_id, order, SentOrderStatus::Sending, std::nullopt, {}});
    }
    auto placed = (*broker)->place_order(order);
    {
        std::lock_guard lock(mutex_);
        SentOrder& sent = sent_[index];
        if (sent.status == SentOrderStatus::Sending) {
            if (placed) {
                sent.status = SentOrderStatus::Accepted;
                sent.detail = *placed;
            } else {
                // An error whose outcome is unknown becomes Unknown; any other error becomes
                // Rejected.
                sent.status = placed.error().outcome_unknown() ? SentOrderStatus::Unknown
                                                               : SentOrderStatus::Rejected;
                sent.detail = placed.error().display();
            }
        }
        ++changes_;
    }
    changed_.notify_all();
    return placed;
}

Result<std::string> LiveSession::cancel_order(const std::string& account_id,
                                              const std::string& order_id) {
    auto broker = live_broker();
    if (!broker) return tl::unexpected(broker.error());
    // An empty account id skips the account check.
    if (!account_id.empty()) {
        if (auto same = check_account(account_id, "cancel"); !same)
            return tl::unexpected(same.error());
    }
    return (*broker)->cancel_order(account_id, order_id);
}

Result<std::string> LiveSession::close_position(const std::string& position_code,
                                                const std::string& symbol,
                                                const std::optional<std::string>& client_id) {
    auto broker = live_broker();
    if (!broker) return tl::unexpected(broker.error());
    // The client id comes from client_id_for with this broker, whether or not one was given.
    auto id = client_id_for(**broker, client_id);
    if (!id) return tl::unexpected(id.error());
    return (*broker)->close_position(position_code, symbol, *id);
}

std::vector<SentOrder> LiveSession::sent_orders() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

// Returns a copy made under the lock, or nullopt for a symbol with no known side time.
std::optional<QuoteTimes> LiveSession::quote_times(const std::string& symbol) const {
    std::lock_guard lock(mutex_);
    const auto found = quote_times_.find(symbol);
    if (found == quote_times_.end()) return std::nullopt;
    return found->second;
}

// The symbols are recorded even while not connected, so resubscribe asks for them after each
// connect. When a broker is held they are asked for at once, and its result is returned.
Result<void> LiveSession::subscribe_quotes(const std::vector<std::string>& symbols) {
    std::shared_ptr<Broker> broker;
    {
        std::lock_guard lock(mutex_);
        quotes_.insert(symbols.begin(), symbols.end());
        broker = broker_;
    }
    if (!broker) return ok();  // asked for once the session connects
    return broker->subscribe_quotes(symbols);
}

}  // namespace tessaline
