#include "core/dxtrade/json_read.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaline::json_read {
namespace {

// Every length a record key can have, with the texts differing in each single position: the
// word-wise comparison must see every byte, including those its overlapping last word covers.
TEST(SameBytes, SeesADifferenceAtEveryPosition) {
    for (std::size_t n = 0; n <= 24; ++n) {
        const std::string a(n, 'k');
        EXPECT_TRUE(same_bytes(a, std::string(n, 'k'))) << n;
        for (std::size_t at = 0; at < n; ++at) {
            std::string b = a;
            b[at] = 'K';
            EXPECT_FALSE(same_bytes(a, b)) << "length " << n << ", position " << at;
        }
    }
}

TEST(KeyTable, FindsListedKeysOnly) {
    static constexpr auto table =
        keys("id", "bid", "date", "symbol", "quantity", "orderChainId", "remainingQuantity");
    for (std::size_t i = 0; i < table.names.size(); ++i)
        EXPECT_EQ(table.find(table.names[i]), static_cast<int>(i)) << table.names[i];
    for (const char* other :
         {"", "i", "Id", "bids", "dat", "symbol ", "quantitY", "orderChainID", "remainingQuantitx"})
        EXPECT_EQ(table.find(other), -1) << other;
}

}  // namespace
}  // namespace tessaline::json_read
