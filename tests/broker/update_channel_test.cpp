#include "core/broker/update_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace tessaline {
namespace {

using namespace std::chrono_literals;

StreamUpdate tick(std::string symbol, std::int64_t seq) {
    PriceUpdate p;
    p.symbol = std::move(symbol);
    p.time = seq;
    return update::Price{p};
}

// (symbol, seq) of a Price update, or nothing for any other result.
std::optional<std::pair<std::string, std::int64_t>> as_tick(
    const tl::expected<StreamUpdate, RecvError>& r) {
    if (!r) return std::nullopt;
    const auto* price = std::get_if<update::Price>(&*r);
    if (!price) return std::nullopt;
    return std::pair{price->price.symbol, price->price.time.value_or(-1)};
}

TEST(UpdateChannel, TryRecvTellsEmptyFromDisconnected) {
    auto [tx, rx] = make_update_channel();
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    ASSERT_TRUE(tx.send(tick("A", 1)));
    ASSERT_TRUE(tx.send(update::IdleTick{}));
    EXPECT_EQ(as_tick(rx.try_recv()), (std::pair<std::string, std::int64_t>{"A", 1}));
    {
        auto r = rx.try_recv();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->index(), 14u);
    }
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);

    // Queued values are still delivered after the last sender is gone.
    ASSERT_TRUE(tx.send(tick("A", 2)));
    { auto gone = std::move(tx); }
    EXPECT_EQ(as_tick(rx.try_recv()), (std::pair<std::string, std::int64_t>{"A", 2}));
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
}

TEST(UpdateChannel, RecvTimeout) {
    auto [tx, rx] = make_update_channel();
    // The short wait is the behaviour under test: nothing arrives, a sender is alive.
    EXPECT_EQ(rx.recv_timeout(20ms).error(), RecvError::TimedOut);
    ASSERT_TRUE(tx.send(tick("A", 1)));
    EXPECT_EQ(as_tick(rx.recv_timeout(1h)), (std::pair<std::string, std::int64_t>{"A", 1}));
}

TEST(UpdateChannel, RecvTimeoutReportsDisconnectedAtOnce) {
    auto [tx, rx] = make_update_channel();
    {
        auto copy = tx;
        auto gone = std::move(tx);
    }
    // With every sender gone this must not wait out the hour.
    EXPECT_EQ(rx.recv_timeout(1h).error(), RecvError::Disconnected);
}

TEST(UpdateChannel, WaitingReceiverWakesWhenTheLastSenderGoes) {
    auto [tx, rx] = make_update_channel();
    std::optional<UpdateSender> first(std::move(tx));
    std::optional<UpdateSender> second(*first);
    std::thread producer([&] {
        first.reset();
        second->send(tick("A", 1));
        second.reset();
    });
    EXPECT_EQ(as_tick(rx.recv_timeout(1h)), (std::pair<std::string, std::int64_t>{"A", 1}));
    EXPECT_EQ(rx.recv_timeout(1h).error(), RecvError::Disconnected);
    producer.join();
}

TEST(UpdateChannel, SendFailsOnceTheReceiverIsGone) {
    {
        auto [tx, rx] = make_update_channel();
        { auto gone = std::move(rx); }
        EXPECT_FALSE(tx.send(update::IdleTick{}));
    }
    {
        // A receiver moved onto another channel lets go of the old one too.
        auto [old_tx, rx] = make_update_channel();
        auto [new_tx, other_rx] = make_update_channel();
        rx = std::move(other_rx);
        EXPECT_FALSE(old_tx.send(update::IdleTick{}));
        EXPECT_TRUE(new_tx.send(update::IdleTick{}));
        EXPECT_TRUE(rx.try_recv());
    }
}

TEST(UpdateChannel, EachProducersOrderIsKept) {
    constexpr int k_producers = 4;
    constexpr std::int64_t k_per_producer = 2000;
    auto [tx, rx] = make_update_channel();
    std::vector<std::thread> producers;
    for (int p = 0; p < k_producers; ++p) {
        // Appended rather than "P" + to_string(p): GCC 12 warns (-Wrestrict) on the inlined
        // operator+ of a literal and a temporary string, a known false positive.
        std::string symbol = "P";
        symbol += std::to_string(p);
        producers.emplace_back([sender = tx, symbol] {
            for (std::int64_t i = 0; i < k_per_producer; ++i) {
                if (!sender.send(tick(symbol, i))) return;
            }
        });
    }
    { auto gone = std::move(tx); }

    std::map<std::string, std::int64_t> next;
    std::int64_t received = 0;
    for (;;) {
        auto r = rx.recv_timeout(1h);
        if (!r) {
            EXPECT_EQ(r.error(), RecvError::Disconnected);
            break;
        }
        const auto t = as_tick(r);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->second, next[t->first]) << t->first;
        next[t->first] = t->second + 1;
        ++received;
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(received, k_producers * k_per_producer);
    EXPECT_EQ(next.size(), static_cast<std::size_t>(k_producers));
}

}  // namespace
}  // namespace tessaline
