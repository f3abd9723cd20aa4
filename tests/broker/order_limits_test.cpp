/*
 * Tests check_order_limits and order_limits. Each case starts from the limit buy below, the
 * default limits, a quote of 100 that is 1 s old and a multiplier of 1. Its lambda changes some of
 * these, and the result must be either no refusal (the empty string) or the text of the first
 * limit broken. The cases show that quantity is checked before price deviation and notional, and
 * that the deviation check needs a quote.
 */
#include "core/broker/order_limits.h"

#include <gtest/gtest.h>

#include <functional>

namespace tessaline {
namespace {

using std::chrono::milliseconds;

// BUY 10 AAPL limit 100 against an ask of 100 that is 1 s old, under the default limits.
OrderRequest limit_buy() {
    // Notional 10 × 100 = 1000 and deviation 0 %, inside the defaults of 100 shares, 10000
    // notional and 5 %.
    OrderRequest order;
    order.symbol = "AAPL";
    order.side = Side::Buy;
    order.order_type = OrderType::Limit;
    order.quantity = 10;
    order.limit_price = 100;
    return order;
}

TEST(OrderLimits, TheFirstLimitAnOrderBreaksIsItsRefusal) {
    struct Case {
        const char* name;
        std::function<void(OrderRequest&, OrderLimits&, std::optional<ReferenceQuote>&, double&)>
            change;
        const char* refusal;  // empty: within every limit
    };
    // Leaves the inputs as limit_buy and the loop built them.
    const auto same = [](OrderRequest&, OrderLimits&, std::optional<ReferenceQuote>&, double&) {};
    const Case cases[] = {
        {"WithinEveryLimit", same, ""},
        {"QuoteAtTheAgeLimit", [](auto&, auto&, auto& q, auto&) { q->age = milliseconds(5000); },
         ""},
        {"StaleAskForABuy", [](auto&, auto&, auto& q, auto&) { q->age = milliseconds(5001); },
         "the ask for AAPL is stale (5.0 s old, the limit is 5.0 s)"},
        {"StaleBidForASell",
         [](auto& o, auto& l, auto& q, auto&) {
             // A sell is held to the bid: 1300 ms against a 300 ms limit, printed with one decimal
             // as 1.3 s and 0.3 s.
             o.side = Side::Sell;
             l.max_quote_age = milliseconds(300);
             q->age = milliseconds(1300);
         },
         "the bid for AAPL is stale (1.3 s old, the limit is 0.3 s)"},
        {"QuantityAtTheLimit", [](auto& o, auto&, auto&, auto&) { o.quantity = 100; }, ""},
        {"QuantityOverTheLimit",
         [](auto& o, auto&, auto&, auto&) {
             // 100.5 is over 100. A limit of 1 is 99 % from the ask, so getting the quantity
             // refusal shows quantity is checked before deviation.
             o.quantity = 100.5;
             o.limit_price = 1;
         },
         "quantity 100.5 is over max_order_quantity 100"},
        {"QuantityNotANumber",
         [](auto& o, auto&, auto&, auto&) {
             // A NaN quantity is refused as over the limit, not passed because its comparison
             // fails.
             o.quantity = std::numeric_limits<double>::quiet_NaN();
         },
         "quantity NaN is over max_order_quantity 100"},
        {"LimitAtTheDeviation", [](auto& o, auto&, auto&, auto&) { o.limit_price = 105; }, ""},
        {"LimitTooFarAbove", [](auto& o, auto&, auto&, auto&) { o.limit_price = 105.02; },
         "limit 105.02 is 5.02 % from the ask 100 (max_price_deviation 5 %)"},
        {"SellLimitTooFarBelow",
         [](auto& o, auto&, auto&, auto&) {
             // For a sell the deviation runs below the bid: (100 − 94) / 100 = 6 %, over 5 %,
             // printed with two decimals.
             o.side = Side::Sell;
             o.limit_price = 94;
         },
         "limit 94 is 6.00 % from the bid 100 (max_price_deviation 5 %)"},
        // A stop is meant to be away from the market; its limit price is held to the quote.
        {"StopFarAwayIsFine",
         [](auto& o, auto&, auto&, auto&) {
             // A plain stop has no limit price, and its stop price of 50 is not held to the ask of
             // 100, so nothing is refused.
             o.order_type = OrderType::Stop;
             o.limit_price.reset();
             o.stop_price = 50;
         },
         ""},
        {"StopLimitsLimitIsChecked",
         [](auto& o, auto&, auto&, auto&) {
             // The stop of 120 is not compared, but the limit of 121 is: (121 − 100) / 100 = 21 %.
             o.order_type = OrderType::StopLimit;
             o.stop_price = 120;
             o.limit_price = 121;
         },
         "limit 121 is 21.00 % from the ask 100 (max_price_deviation 5 %)"},
        {"NotionalAtTheLimit", [](auto& o, auto&, auto&, auto&) { o.quantity = 100; }, ""},
        {"NotionalOverTheLimit",
         [](auto& o, auto&, auto&, auto&) {
             // 100 × 100.02 = 10002, over 10000, while the 0.02 % deviation stays inside 5 %.
             o.quantity = 100;
             o.limit_price = 100.02;
         },
         "notional 10002.00 is over max_order_notional 10000"},
        {"NotionalCountsTheMultiplier", [](auto&, auto&, auto&, auto& m) { m = 50; },
         "notional 50000.00 is over max_order_notional 10000"},
        {"MarketNotionalAtTheQuote",
         [](auto& o, auto&, auto& q, auto&) {
             // With no limit price the notional uses the quote: 60 × 200 = 12000.
             o.order_type = OrderType::Market;
             o.limit_price.reset();
             o.quantity = 60;
             q->price = 200;
         },
         "notional 12000.00 is over max_order_notional 10000"},
        {"NoQuoteLimitOrder",
         [](auto& o, auto&, auto& q, auto&) {
             // The limit of 1000 would be 900 % from a quote, so the notional refusal (11 × 1000 =
             // 11000) shows the deviation check is skipped without a quote.
             q.reset();
             o.limit_price = 1000;
             o.quantity = 11;
         },
         "notional 11000.00 is over max_order_notional 10000"},
        {"NoQuoteMarketOrder",
         [](auto& o, auto&, auto& q, auto&) {
             // No limit price and no quote leave nothing to price the order with, so it is
             // refused.
             q.reset();
             o.order_type = OrderType::Market;
             o.limit_price.reset();
         },
         "no quote for AAPL: the notional of an order without a limit price is not known"},
        {"ConfiguredLimits",
         [](auto&, auto& l, auto&, auto&) {
             // 10 shares break both limits (notional 1000 > 1), yet only the quantity refusal
             // comes back.
             l.max_quantity = 5;
             l.max_notional = 1;
         },
         "quantity 10 is over max_order_quantity 5"},
    };
    for (const Case& c : cases) {
        OrderRequest order = limit_buy();
        OrderLimits limits;
        // Rebuilt for every case so one case's change never reaches the next.
        std::optional<ReferenceQuote> quote = ReferenceQuote{100, milliseconds(1000)};
        double multiplier = 1;
        c.change(order, limits, quote, multiplier);
        // check_order_limits returns an optional refusal text; value_or("") turns "no refusal"
        // into the empty expected string.
        EXPECT_EQ(check_order_limits(order, limits, quote, multiplier).value_or(""), c.refusal)
            << c.name;
    }
}

TEST(OrderLimits, ConfiguredValuesReplaceTheDefaults) {
    TuiConfig tui;
    // A default TuiConfig gives the built-in limits, with the deviation held as a fraction (0.05
    // for 5 %).
    const OrderLimits defaults = order_limits(tui);
    EXPECT_EQ(defaults.max_quantity, 100);
    EXPECT_EQ(defaults.max_notional, 10000);
    EXPECT_EQ(defaults.max_price_deviation, 0.05);
    EXPECT_EQ(defaults.max_quote_age, milliseconds(5000));
    tui.max_order_quantity = 3;
    tui.max_order_notional = 7.5;
    tui.max_price_deviation = 0.01;
    // The config holds the quote age as a plain millisecond count; order_limits turns it into a
    // duration.
    tui.max_quote_age_ms = 900;
    const OrderLimits set = order_limits(tui);
    EXPECT_EQ(set.max_quantity, 3);
    EXPECT_EQ(set.max_notional, 7.5);
    EXPECT_EQ(set.max_price_deviation, 0.01);
    EXPECT_EQ(set.max_quote_age, milliseconds(900));
}

}  // namespace
}  // namespace tessaline
