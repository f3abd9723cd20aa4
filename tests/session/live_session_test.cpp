// The live session's thread against a back end held in the test: readers see whole versions
// while updates stream in, a lost stream brings a fresh snapshot that replaces the old state,
// and stop() ends the session while it waits for its next try.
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
    explicit HeldBroker(UpdateSender sender) : sender_(std::move(sender)) {}

    bool send(StreamUpdate update) {
        std::lock_guard lock(mutex_);
        return sender_ && sender_->send(std::move(update));
    }
    // The connection is lost: the stream ends.
    void drop() const {
        std::lock_guard lock(mutex_);
        sender_.reset();
    }

    Result<std::string> place_order(const OrderRequest&) const override { return refused(); }
    Result<std::string> cancel_order(const std::string&, const std::string&) const override {
        return refused();
    }
    Result<std::string> close_position(const std::string&, const std::string&,
                                       const std::optional<std::string>&) const override {
        return refused();
    }
    Result<std::vector<SymbolMatch>> search_symbols(const std::string&) const override {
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
    Result<std::string> new_client_id() const override { return std::string("c-1"); }

  private:
    static Result<std::string> refused() { return tl::unexpected(BrokerError::config("refused")); }
    mutable std::mutex mutex_;
    mutable std::optional<UpdateSender> sender_;
};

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
        AccountState state;
        state.apply(update::Accounts{{account}, account});
        state.apply(update::Positions{"A1", {position(fmt::format("S{}", ++connects))}});
        auto shared_receiver = std::make_shared<UpdateReceiver>(std::move(receiver));
        {
            std::lock_guard lock(mutex);
            current = broker;
        }
        return ConnectResult{std::move(state), broker, StreamStarter([shared_receiver] {
                                 return Result<EventStream>(
                                     EventStream{std::move(*shared_receiver), ThreadHandle()});
                             })};
    }
    std::shared_ptr<HeldBroker> broker() {
        std::lock_guard lock(mutex);
        return current;
    }

    std::mutex mutex;
    std::shared_ptr<HeldBroker> current;
    std::atomic<int> connects{0};
};

LiveSessionOptions quick() {
    LiveSessionOptions options;
    options.backoff.first = 10ms;
    options.backoff.cap = 20ms;
    options.random = [] { return 1.0; };
    return options;
}

bool live(const ConnectionState& state, const AccountState&) {
    return std::holds_alternative<conn::Live>(state);
}

TEST(LiveSession, ReadersSeeWholeVersionsAndAFreshSnapshotReplacesTheState) {
    HeldBackEnd back_end;
    LiveSession session([&] { return back_end.connect(); }, quick());
    session.start();
    ASSERT_TRUE(session.wait_until(live, 20s));

    // Readers run while the stream brings prices for one symbol, bid and ask always one apart.
    std::atomic<bool> done{false};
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
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(torn, 0);
    const auto state = session.state().state;
    ASSERT_EQ(state->positions.size(), 1u);
    EXPECT_EQ(state->positions[0].uid, "S2");
    EXPECT_TRUE(state->quotes.empty()) << "nothing of the old connection is merged in";
    session.stop();
}

TEST(LiveSession, StopEndsTheSessionWhileItWaitsForTheNextTry) {
    std::atomic<int> attempts{0};
    LiveSessionOptions options = quick();
    options.backoff.first = 1h;
    options.backoff.cap = 1h;
    LiveSession session(
        [&]() -> Result<ConnectResult> {
            ++attempts;
            return tl::unexpected(BrokerError::io("connection refused"));
        },
        options);
    session.start();
    ASSERT_TRUE(session.wait_until(
        [](const ConnectionState& state, const AccountState&) {
            return std::holds_alternative<conn::Reconnecting>(state);
        },
        20s));
    const auto placed = session.place_order(OrderRequest{});
    ASSERT_FALSE(placed.has_value());
    EXPECT_NE(placed.error().text().find("the session is not live (reconnecting (attempt 1)"),
              std::string::npos)
        << placed.error().text();
    session.stop();  // returns: the test would time out otherwise
    EXPECT_EQ(attempts, 1);
}

}  // namespace
}  // namespace tessaline
