/*
 * Checks how a live quote becomes one text line and how many price decimals an instrument implies.
 * A known decimal count fixes every price's digits; without one prices print in their shortest
 * form, absent sides print "-", sizes follow as "x N", and a delayed quote is marked at the end.
 */
#include "cli/quote_format.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

// Builds an AAPL update with only the three prices set, so sizes and the delayed flag stay at
// their defaults.
PriceUpdate quote(std::optional<double> bid, std::optional<double> ask,
                  std::optional<double> last) {
    PriceUpdate update;
    update.symbol = "AAPL";
    update.bid = bid;
    update.ask = ask;
    update.last = last;
    return update;
}

TEST(QuoteText, PricesWithTheInstrumentsDecimalsAndNeverBinaryNoise) {
    PriceUpdate sized = quote(187.2, 187.25, 187.22);
    sized.bid_size = 300;
    sized.ask_size = 200;
    sized.last_size = 100;
    // 100.01 + 0.01 is not exactly 100.02 in binary, which the shortest form must still print as
    // 100.02.
    PriceUpdate delayed = quote(100.01 + 0.01, std::nullopt, 100.03);
    delayed.delayed = true;
    delayed.bid_size = 5;
    const struct {
        PriceUpdate quote;
        std::optional<int> decimals;
        std::string text;
    } cases[] = {
        {sized, 2, "AAPL  bid 187.20 x 300  ask 187.25 x 200  last 187.22"},
        // Unknown decimals: the shortest form, without the sum's noise (100.02000000000001).
        {delayed, std::nullopt, "AAPL  bid 100.02 x 5  ask -  last 100.03  delayed"},
        {quote(std::nullopt, 0.5, std::nullopt), 4, "AAPL  bid -  ask 0.5000  last -"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_text("AAPL", c.quote, c.decimals), c.text);
}

// A precision wins when present. Otherwise the decimals of the increment are used, counted on its
// shortest form, so 0.1 * 3 (0.30000000000000004) still counts as one decimal. A precision of -1
// together with a zero increment gives no count.
TEST(QuoteText, DecimalsComeFromThePrecisionElseTheIncrement) {
    const auto instrument = [](std::optional<std::int64_t> precision,
                               std::optional<double> increment) {
        Instrument i;
        i.precision = precision;
        i.priceIncrement = increment;
        return i;
    };
    const struct {
        Instrument instrument;
        std::optional<int> decimals;
    } cases[] = {
        {instrument(4, 0.01), 4},
        {instrument(std::nullopt, 0.01), 2},
        {instrument(std::nullopt, 0.25), 2},
        {instrument(std::nullopt, 0.1 * 3), 1},
        {instrument(std::nullopt, 5), 0},
        {instrument(-1, 0.0), std::nullopt},
        {instrument(std::nullopt, std::nullopt), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(price_decimals(c.instrument), c.decimals);
}

}  // namespace
}  // namespace tessaline
