/*
 * Tests VersionedAccountState, which publishes AccountState snapshots under a version number that
 * starts at 1 and rises by one per published batch. Each apply builds on the latest snapshot, and
 * copies that readers already hold stay as they were. read_if_changed returns nothing when given
 * the current version and the latest snapshot when given an older one. replace installs a whole
 * new state as the next version. The last test runs three reader threads against one writer to
 * check that each snapshot seen is complete.
 */
#include "core/state/versioned_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tessaline {
namespace {

// With no current account, metrics for "A1" match, so the equity reaches state->metrics and not
// only the cache.
StreamUpdate equity(double value) {
    update::Metrics u;
    u.account_id = "A1";
    u.metrics.equity = value;
    return u;
}

StreamUpdate bid(std::string symbol, double value) {
    update::Price u;
    u.price.symbol = std::move(symbol);
    u.price.bid = value;
    return u;
}

// Returns nullopt both when the symbol has no quote and when its quote has no bid.
std::optional<double> bid_of(const AccountState& state, const std::string& symbol) {
    const auto it = state.quotes.find(symbol);
    if (it == state.quotes.end()) return std::nullopt;
    return it->second.bid;
}

TEST(VersionedAccountState, EachPublishIsANewVersionAndOldCopiesStayAsTheyWere) {
    VersionedAccountState holder;
    const auto first = holder.read();
    EXPECT_EQ(first.version, 1u);

    // Two updates in one call produce a single new version, 2.
    holder.apply({equity(10), bid("AAPL", 1.5)});
    const auto second = holder.read();
    EXPECT_EQ(second.version, 2u);
    EXPECT_EQ(second.state->metrics->equity, 10);
    EXPECT_EQ(bid_of(*second.state, "AAPL"), 1.5);
    EXPECT_FALSE(first.state->metrics.has_value());
    EXPECT_TRUE(first.state->quotes.empty());

    holder.apply(bid("AAPL", 2.5));
    EXPECT_EQ(bid_of(*second.state, "AAPL"), 1.5);
    // Asking with the current version gives nothing; asking with the previous one gives version 3.
    EXPECT_FALSE(holder.read_if_changed(3).has_value());
    const auto changed = holder.read_if_changed(2);
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->version, 3u);
    EXPECT_EQ(bid_of(*changed->state, "AAPL"), 2.5);
    // Applies build on the latest version, not on the first one.
    EXPECT_EQ(changed->state->metrics->equity, 10);

    // An empty batch publishes no version, so the number stays at 3.
    holder.apply(std::vector<StreamUpdate>{});
    EXPECT_EQ(holder.version(), 3u);
}

TEST(VersionedAccountState, AFreshSnapshotReplacesEverythingKnownBefore) {
    VersionedAccountState holder;
    holder.apply({equity(10), bid("AAPL", 1.5), bid("MSFT", 3)});
    AccountState fresh;
    fresh.quotes["MSFT"].symbol = "MSFT";
    fresh.quotes["MSFT"].ask = 4;
    // Replacing after version 2 gives version 3 and drops the metrics, their cache and the quote
    // for the other symbol, keeping only what the fresh state holds.
    holder.replace(fresh);

    const auto now = holder.read();
    EXPECT_EQ(now.version, 3u);
    EXPECT_FALSE(now.state->metrics.has_value());
    EXPECT_TRUE(now.state->metrics_by_account.empty());
    ASSERT_EQ(now.state->quotes.size(), 1u);
    EXPECT_EQ(now.state->quotes.at("MSFT"), fresh.quotes.at("MSFT"));
    // Later updates build on the snapshot.
    holder.apply(bid("AAPL", 9));
    EXPECT_EQ(bid_of(*holder.read().state, "AAPL"), 9);
    EXPECT_FALSE(holder.read().state->metrics.has_value());
}

// Each batch sets equity and a bid to the same value; version v holds value v - 1. A reader
// that sees the two differ, or a value that does not belong to its version, saw a
// half-published state.
TEST(VersionedAccountState, ReadersOnOtherThreadsSeeWholeVersionsOnly) {
    constexpr int k_batches = 3000;
    AccountState initial;
    initial.apply(equity(0));
    initial.apply(bid("X", 0));
    // The initial state holds 0 at version 1, which fits the rule that version v holds v - 1.
    VersionedAccountState holder(std::move(initial));

    std::atomic<bool> done = false;
    std::atomic<int> torn = 0;
    auto reader = [&] {
        // Starting from 0 makes the first read always return the current snapshot.
        std::uint64_t last_version = 0;
        while (!done.load()) {
            const auto maybe = holder.read_if_changed(last_version);
            if (!maybe) {
                std::this_thread::yield();
                continue;
            }
            const double value = static_cast<double>(maybe->version - 1);
            // A version lower than the last one seen would also be a fault, since versions only
            // rise.
            if (maybe->version < last_version || maybe->state->metrics->equity != value ||
                bid_of(*maybe->state, "X") != value) {
                ++torn;
            }
            last_version = maybe->version;
        }
    };
    std::thread readers[] = {std::thread(reader), std::thread(reader), std::thread(reader)};
    // Batch i publishes version i + 1, so the last version is k_batches + 1.
    for (int i = 1; i <= k_batches; ++i) holder.apply({equity(i), bid("X", i)});
    done = true;
    for (auto& r : readers) r.join();

    EXPECT_EQ(torn.load(), 0);
    const auto last = holder.read();
    EXPECT_EQ(last.version, static_cast<std::uint64_t>(k_batches + 1));
    EXPECT_EQ(last.state->metrics->equity, k_batches);
}

}  // namespace
}  // namespace tessaline
