// The live session's thread against a back end held in the test: readers see whole versions
// while updates stream in, a lost stream brings a fresh snapshot that replaces the old state,
// stop() ends the session while it waits for its next try, only the server's data or a
// peer's answer keeps it live, a thread that dies leaves it failed, orders made for another
// account are never sent, and each symbol's bid and ask carry their arrival times.
#include "core/session/live_session.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tessaline {
namespace {

using namespace std::chrono_literals;

// A back end whose stream the test feeds; disconnect() ends that stream.
class HeldBroker final : public Broker {
  public:
    // The broker owns the sending end of the update channel that `HeldBackEnd::connect` made, so
    // the test pushes stream updates through this object.
    explicit HeldBroker(UpdateSender sender) : sender_(std::move(sender)) {}

    // Returns false once `drop()` has reset the sender, or when the sender itself reports failure.
    // The loops in the tests use that false to learn that this connection's stream is gone. The
    // lock keeps a send from running while `drop()` resets the sender.
    bool send(StreamUpdate update) {
        std::lock_guard lock(mutex_);
        return sender_ && sender_->send(std::move(update));
    }
    // The connection is lost: the stream ends.
    void drop() const {
        std::lock_guard lock(mutex_);
        sender_.reset();
    }

    // Every successful order through this back end bumps the counter. The tests compare it before
    // and after a call to prove that a refused order never reached the broker.
    Result<std::string> place_order(const OrderRequest&) const override {
        ++orders_sent;
        return std::string("placed");
    }
    Result<std::string> cancel_order(const std::string&, const std::string&) const override {
        ++cancels_sent;
        return std::string("cancelled");
    }
    Result<std::string> close_position(const std::string&, const std::string&,
                                       const std::string&) const override {
        return refused();
    }
    Result<std::vector<SymbolMatch>> search_symbols(const std::string&) const override {
        // Symbol search and instrument lookup are not used by these tests, so they return a config
        // error.
        return tl::unexpected(BrokerError::config("not here"));
    }
    Result<Instrument> instrument_info(const std::string&) const override {
        return tl::unexpected(BrokerError::config("not here"));
    }
    Result<void> switch_account(const std::string&) const override { return ok(); }
    Result<void> subscribe_quotes(const std::vector<std::string>&) const override { return ok(); }
    Result<void> subscribe_depth(const std::vector<std::string>&,
                                 const std::vector<std::string>&) const override {
        return ok();
    }
    Result<void> subscribe_time_and_sales(const std::vector<std::string>&,
                                          const std::vector<std::string>&) const override {
        return ok();
    }
    Result<std::vector<Position>> fetch_positions() const override {
        return std::vector<Position>{};
    }
    Result<std::vector<Order>> fetch_orders() const override { return std::vector<Order>{}; }
    std::string_view name() const override { return "held"; }
    Result<void> request_order_history(std::int64_t, std::int64_t) const override { return ok(); }
    Result<void> request_short_locate(const std::string&, std::int64_t,
                                      const std::string&) const override {
        return ok();
    }
    Result<void> accept_short_locate(const std::string&) const override { return ok(); }
    Result<void> decline_short_locate(const std::string&) const override { return ok(); }
    void disconnect() const override { drop(); }
    // Each order gets the same client id, because these tests do not tell sent orders apart by id.
    Result<std::string> new_client_id() const override { return std::string("c-1"); }

    // These counters are atomic because the session's calls bump them while the test thread reads
    // them.
    mutable std::atomic<int> orders_sent{0};
    mutable std::atomic<int> cancels_sent{0};

  private:
    static Result<std::string> refused() { return tl::unexpected(BrokerError::config("refused")); }
    mutable std::mutex mutex_;
    // An empty optional means the stream has ended. `send` checks for this before using the
    // sender.
    mutable std::optional<UpdateSender> sender_;
};

// Builds a one-lot position on account A1, the account the snapshot makes current.
Position position(std::string uid) {
    Position p;
    p.uid = std::move(uid);
    p.accountId = "A1";
    p.quantity = 1;
    return p;
}

// Each connect hands out a state holding one position named after the connect's number.
struct HeldBackEnd {
    Result<ConnectResult> connect() {
        auto [sender, receiver] = make_update_channel();
        auto broker = std::make_shared<HeldBroker>(std::move(sender));
        AccountInfo account;
        account.id = "A1";
        account.paper = true;
        AccountInfo other = account;
        other.id = "A2";
        AccountState state;
        state.apply(update::Accounts{{account, other}, account});
        state.apply(update::Positions{"A1", {position(fmt::format("S{}", ++connects))}});
        // The receiver lives in a shared_ptr so the copyable starter lambda can hold it and move
        // it into the `EventStream` when the session starts the stream.
        auto shared_receiver = std::make_shared<UpdateReceiver>(std::move(receiver));
        {
            // The broker is swapped under the lock because the test thread reads it through
            // `broker()` while the session thread may be connecting.
            std::lock_guard lock(mutex);
            current = broker;
        }
        // The stream gets an empty `ThreadHandle`, so no thread feeds it; updates arrive only
        // through `HeldBroker::send`.
        return ConnectResult{std::move(state), broker, StreamStarter([shared_receiver] {
                                 return Result<EventStream>(
                                     EventStream{std::move(*shared_receiver), ThreadHandle()});
                             })};
    }
    // Returns the broker of the latest connect. The tests call it after `wait_until(live)` so that
    // they hold the connection the session is actually using.
    std::shared_ptr<HeldBroker> broker() {
        std::lock_guard lock(mutex);
        return current;
    }

    std::mutex mutex;
    std::shared_ptr<HeldBroker> current;
    std::atomic<int> connects{0};
};

// Retries start after 10 ms and are capped at 20 ms, which keeps reconnect tests fast. `random`
// always returns 1.0, so any value the session draws from it is fixed.
LiveSessionOptions quick() {
    LiveSessionOptions options;
    options.backoff.first = 10ms;
    options.backoff.cap = 20ms;
    options.random = [] { return 1.0; };
    return options;
}

// Matches the predicate signature `wait_until` takes; the account state is ignored.
bool live(const ConnectionState& state, const AccountState&) {
    return std::holds_alternative<conn::Live>(state);
}

TEST(LiveSession, ReadersSeeWholeVersionsAndAFreshSnapshotReplacesTheState) {
    HeldBackEnd back_end;
    // The session calls this factory for each connection attempt, including every reconnect.
    LiveSession session([&] { return back_end.connect(); }, quick());
    session.start();
    ASSERT_TRUE(session.wait_until(live, 20s));

    // Readers run while the stream brings prices for one symbol, bid and ask always one apart.
    std::atomic<bool> done{false};
    // A reader counts two kinds of tear. One is a version that goes backwards between two reads.
    // The other is a quote whose ask is not bid plus one, which would mean it saw an update half
    // applied.
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            std::uint64_t last = 0;
            while (!done) {
                const auto snapshot = session.state();
                if (snapshot.version < last) ++torn;
                last = snapshot.version;
                const auto quote = snapshot.state->quotes.find("S");
                if (quote != snapshot.state->quotes.end() &&
                    *quote->second.ask != *quote->second.bid + 1.0) {
                    ++torn;
                }
            }
        });
    }
    const auto broker = back_end.broker();
    // 2000 updates, each with bid i and ask i + 1, so the last has bid 1999. The wait below ends
    // only once that last update has been applied.
    for (int i = 0; i < 2000; ++i) {
        PriceUpdate price;
        price.symbol = "S";
        price.bid = i;
        price.ask = i + 1.0;
        ASSERT_TRUE(broker->send(update::Price{price}));
    }
    ASSERT_TRUE(session.wait_until(
        [](const ConnectionState&, const AccountState& state) {
            const auto quote = state.quotes.find("S");
            return quote != state.quotes.end() && quote->second.bid == 1999.0;
        },
        20s));

    // The connection is lost: the next connect's snapshot takes the old state's place.
    broker->drop();
    ASSERT_TRUE(session.wait_until(
        [&](const ConnectionState& state, const AccountState&) {
            return std::holds_alternative<conn::Live>(state) && session.connects() == 2;
        },
        20s));
    // The readers stop only after the reconnect, so their reads also span the switch from the old
    // state to the new snapshot.
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(torn, 0);
    const auto state = session.state().state;
    ASSERT_EQ(state->positions.size(), 1u);
    EXPECT_EQ(state->positions[0].uid, "S2");
    // The quotes are empty because `HeldBackEnd::connect` puts none in the snapshot, and the
    // prices from the first connection must not carry over.
    EXPECT_TRUE(state->quotes.empty()) << "nothing of the old connection is merged in";
    session.stop();
}

TEST(LiveSession, StopEndsTheSessionWhileItWaitsForTheNextTry) {
    std::atomic<int> attempts{0};
    LiveSessionOptions options = quick();
    // An hour-long backoff keeps the session waiting after its first failed attempt. `stop()` must
    // end that wait, or the test hangs.
    options.backoff.first = 1h;
    options.backoff.cap = 1h;
    LiveSession session(
        [&]() -> Result<ConnectResult> {
            ++attempts;
            // An io error leaves the session in `Reconnecting` rather than failed, as the wait
            // below shows.
            return tl::unexpected(BrokerError::io("connection refused"));
        },
        options);
    session.start();
    ASSERT_TRUE(session.wait_until(
        [](const ConnectionState& state, const AccountState&) {
            return std::holds_alternative<conn::Reconnecting>(state);
        },
        20s));
    // An order placed while reconnecting is refused, and its text names the state and attempt
    // number.
    const auto placed = session.place_order(OrderRequest{});
    ASSERT_FALSE(placed.has_value());
    EXPECT_NE(placed.error().text().find("the session is not live (reconnecting (attempt 1)"),
              std::string::npos)
        << placed.error().text();
    session.stop();  // returns: the test would time out otherwise
    // Only one attempt happened: stop came during the wait, before any second try.
    EXPECT_EQ(attempts, 1);
}

// A predicate for `wait_until` that matches one connection state type.
template <class State>
bool holds(const ConnectionState& state, const AccountState&) {
    return std::holds_alternative<State>(state);
}

// Sends `update` again and again until the session's connection state is `State`; false when
// 20 s pass first.
template <class State>
bool send_until(LiveSession& session, HeldBroker& broker, const StreamUpdate& update) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        // The state is checked before each send, so a state already reached returns at once. The
        // send's result is ignored because the loop ends on the state or on the deadline.
        if (std::holds_alternative<State>(session.connection())) return true;
        broker.send(update);
        std::this_thread::sleep_for(20ms);
    }
    return std::holds_alternative<State>(session.connection());
}

TEST(LiveSession, OnlyTheServersDataOrItsAnswerToAProbeKeepTheSessionLive) {
    HeldBackEnd back_end;
    LiveSessionOptions options = quick();
    options.stale_after = 300ms;
    options.reconnect_after_silence = 1h;
    LiveSession session([&] { return back_end.connect(); }, options);
    session.start();
    ASSERT_TRUE(session.wait_until(live, 20s));
    const auto broker = back_end.broker();

    struct Case {
        const char* name;
        StreamUpdate update;
    };
    // These updates arrive on the stream but must not count as life: a read timeout and a failed
    // background read.
    const Case not_life[] = {
        {"the back end's read timeout", update::IdleTick{}},
        {"a failed background read", update::ReadFailed{"A1", "failed to fetch positions"}},
    };
    for (const auto& c : not_life) {
        // Sent all along, yet the session goes stale; a peer's answer makes it live again.
        EXPECT_TRUE(send_until<conn::Stale>(session, *broker, c.update)) << c.name;
        // While stale, orders, cancels and closes are all refused. The counters checked after the
        // loop show that none reached the broker.
        const auto placed = session.place_order(OrderRequest{});
        ASSERT_FALSE(placed.has_value()) << c.name;
        EXPECT_NE(placed.error().text().find("the session is not live (stale for"),
                  std::string::npos)
            << placed.error().text();
        EXPECT_FALSE(session.cancel_order("A1", "1").has_value()) << c.name;
        EXPECT_FALSE(session.close_position("P1", "S").has_value()) << c.name;
        // A peer's answer brings the session back to live, ready for the next case.
        EXPECT_TRUE(send_until<conn::Live>(session, *broker, update::PeerAlive{})) << c.name;
    }
    EXPECT_EQ(broker->orders_sent, 0);
    EXPECT_EQ(broker->cancels_sent, 0);
    EXPECT_TRUE(session.sent_orders().empty());

    // Account data counts as life as well.
    ASSERT_TRUE(send_until<conn::Stale>(session, *broker, update::IdleTick{}));
    // A positions update counts as server data, so it makes a stale session live again.
    EXPECT_TRUE(send_until<conn::Live>(session, *broker, update::Positions{"A1", {}}));
    EXPECT_EQ(session.connects(), 1);
    session.stop();
}

TEST(LiveSession, ALongSilenceClosesTheConnectionAndConnectsAgain) {
    HeldBackEnd back_end;
    LiveSessionOptions options = quick();
    // Stale after 200 ms of silence, and the connection is closed and reopened after 600 ms.
    options.stale_after = 200ms;
    options.reconnect_after_silence = 600ms;
    LiveSession session([&] { return back_end.connect(); }, options);
    session.start();
    ASSERT_TRUE(session.wait_until(live, 20s));
    const auto first = back_end.broker();
    // Read timeouts alone do not hold the connection up.
    while (session.connects() < 2 && first->send(update::IdleTick{})) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(session.wait_until(
        [&](const ConnectionState& state, const AccountState&) {
            return session.connects() >= 2 && std::holds_alternative<conn::Live>(state);
        },
        20s))
        << session.describe(SessionClock::now());
    EXPECT_FALSE(first->send(update::PeerAlive{})) << "the silent connection was closed";
    session.stop();
}

TEST(LiveSession, AThreadEndedByAnExceptionLeavesTheSessionFailedAndRefusingOrders) {
    // The connect factory throws instead of returning an error. The session thread ends, and the
    // exception's message becomes the failure detail.
    LiveSession session([]() -> Result<ConnectResult> { throw std::runtime_error("boom"); },
                        quick());
    session.start();
    ASSERT_TRUE(session.wait_until(holds<conn::Failed>, 20s));
    // The wait above has already seen `Failed`, so `std::get` finds that alternative.
    const auto failed = std::get<conn::Failed>(session.connection());
    EXPECT_EQ(failed.reason, SessionFailure::SessionEnded);
    EXPECT_EQ(failed.detail, "boom");
    EXPECT_EQ(session.describe(SessionClock::now()),
              "failed: the session stopped on an internal error and no longer connects (boom)");
    const auto placed = session.place_order(OrderRequest{});
    ASSERT_FALSE(placed.has_value());
    EXPECT_NE(placed.error().text().find("the session is not live (failed: the session stopped"),
              std::string::npos)
        << placed.error().text();
    session.stop();
}

TEST(LiveSession, AnOrderOrCancelForAnotherAccountThanTheCurrentOneIsNotSent) {
    HeldBackEnd back_end;
    LiveSession session([&] { return back_end.connect(); }, quick());
    session.start();
    ASSERT_TRUE(session.wait_until(live, 20s));
    const auto broker = back_end.broker();

    const auto order_for = [](std::optional<std::string> account) {
        OrderRequest order;
        order.symbol = "S";
        order.account_id = std::move(account);
        return order;
    };
    struct Case {
        // Each case first makes this account current through the stream, then places an order.
        const char* current;  // the account the server makes current first
        std::optional<std::string> order_account;
        std::string refusal;  // empty: sent
    };
    const Case cases[] = {
        {"A1", "A1", ""},
        {"A1", std::nullopt, ""},
        {"A1", "A2",
         "the order is for account A2, but the session now trades on account A1: nothing was "
         "sent"},
        {"A2", "A1",
         "the order is for account A1, but the session now trades on account A2: nothing was "
         "sent"},
        {"A2", "A2", ""},
    };
    for (const auto& c : cases) {
        // The switch comes from the server's stream. The test waits until the state shows it
        // before ordering, so the check compares against the new current account.
        ASSERT_TRUE(broker->send(update::AccountSwitched{c.current}));
        ASSERT_TRUE(session.wait_until(
            [&](const ConnectionState&, const AccountState& state) {
                return state.current_account_id() == c.current;
            },
            20s));
        // The counters are read before the order, so each case checks its own change.
        const int orders_before = broker->orders_sent;
        const auto sent_before = session.sent_orders().size();
        const auto placed = session.place_order(order_for(c.order_account));
        const std::string label = fmt::format("current {}, order for {}", c.current,
                                              c.order_account.value_or("no account"));
        if (c.refusal.empty()) {
            EXPECT_TRUE(placed.has_value()) << label;
            EXPECT_EQ(broker->orders_sent, orders_before + 1) << label;
            continue;
        }
        ASSERT_FALSE(placed.has_value()) << label;
        EXPECT_EQ(placed.error().text(), c.refusal) << label;
        EXPECT_EQ(broker->orders_sent, orders_before) << label;
        // A refused order is not added to the session's sent orders.
        EXPECT_EQ(session.sent_orders().size(), sent_before) << label << ": not tracked";

        // A cancel for the account the order named is refused the same way.
        const auto cancelled = session.cancel_order(*c.order_account, "7");
        ASSERT_FALSE(cancelled.has_value()) << label;
        EXPECT_NE(cancelled.error().text().find("the cancel is for account " + *c.order_account),
                  std::string::npos)
            << cancelled.error().text();
        // All cancels in the loop are refused, so the count stays zero throughout.
        EXPECT_EQ(broker->cancels_sent, 0) << label;
    }
    // A2 is current after the last case, so this cancel goes through and the count becomes one.
    EXPECT_TRUE(session.cancel_order("A2", "7").has_value());
    EXPECT_EQ(broker->cancels_sent, 1);
    session.stop();
}

TEST(LiveSession, QuoteTimesMoveOnlyWithTheSideAnUpdateCarriesAndGoWithTheConnection) {
    HeldBackEnd back_end;
    LiveSession session([&] { return back_end.connect(); }, quick());
    session.start();
    ASSERT_TRUE(session.wait_until(live, 20s));
    const auto broker = back_end.broker();

    // Sends a quote for S and waits until the state shows its `last`, which marks it.
    const auto quote = [&](std::optional<double> bid, std::optional<double> ask, double last,
                           bool bid_withdrawn = false, bool ask_withdrawn = false) {
        PriceUpdate price;
        price.symbol = "S";
        price.bid = bid;
        price.ask = ask;
        price.last = last;
        price.bid_withdrawn = bid_withdrawn;
        price.ask_withdrawn = ask_withdrawn;
        const auto before = SessionClock::now();
        EXPECT_TRUE(broker->send(update::Price{price}));
        EXPECT_TRUE(session.wait_until(
            [&](const ConnectionState&, const AccountState& state) {
                const auto found = state.quotes.find("S");
                return found != state.quotes.end() && found->second.last == last;
            },
            20s));
        return before;
    };
    // Before any price arrives the symbol has no times.
    EXPECT_EQ(session.quote_times("S"), std::nullopt);

    const auto bid_sent = quote(10.0, std::nullopt, 1);
    auto times = session.quote_times("S");
    ASSERT_TRUE(times && times->bid_at);
    EXPECT_GE(*times->bid_at, bid_sent);
    EXPECT_EQ(times->ask_at, std::nullopt);
    const SessionTime bid_at = *times->bid_at;

    const auto ask_sent = quote(std::nullopt, 11.0, 2);
    times = session.quote_times("S");
    ASSERT_TRUE(times && times->ask_at);
    EXPECT_GE(*times->ask_at, ask_sent);
    // The ask-only update set `ask_at` and kept the earlier `bid_at` unchanged.
    EXPECT_EQ(times->bid_at, bid_at) << "an update without a bid leaves its time";

    // With no bid or ask, only `last` changes, so both recorded times stay as they were.
    quote(std::nullopt, std::nullopt, 3);
    EXPECT_EQ(session.quote_times("S"), times) << "a trade alone moves neither";
    EXPECT_EQ(session.quote_times("OTHER"), std::nullopt);

    // A withdrawn side has no time; when both are gone the symbol has none.
    quote(std::nullopt, std::nullopt, 4, true, false);
    times = session.quote_times("S");
    ASSERT_TRUE(times);
    EXPECT_EQ(times->bid_at, std::nullopt);
    EXPECT_TRUE(times->ask_at);
    // Once the ask is withdrawn too, neither side has a time, so the symbol has none.
    quote(std::nullopt, std::nullopt, 5, false, true);
    EXPECT_EQ(session.quote_times("S"), std::nullopt);
    // A new bid brings back a bid time at or after the send, while the ask stays without one.
    const auto back = quote(12.0, std::nullopt, 6);
    times = session.quote_times("S");
    ASSERT_TRUE(times && times->bid_at);
    EXPECT_GE(*times->bid_at, back);
    EXPECT_EQ(times->ask_at, std::nullopt);

    // A new connection's snapshot replaces the state, and the times with it.
    broker->drop();
    ASSERT_TRUE(session.wait_until(
        [&](const ConnectionState& state, const AccountState&) {
            return std::holds_alternative<conn::Live>(state) && session.connects() == 2;
        },
        20s));
    EXPECT_EQ(session.quote_times("S"), std::nullopt);
    session.stop();
}

}  // namespace
}  // namespace tessaline
