/*
 * Tests complete_order, which fills only the absent fields of an Order from an account id, an
 * optional instrument and the order's own fields. The side comes from the quantity's sign, tif
 * from timeInForce, issueTime from createdTime, and transactionTime from lastFillTime or else
 * modifiedTime. It also tests timestamp_text, which turns epoch milliseconds into whole-second UTC
 * text, and which complete_order uses for both times. Fields that are already set are never
 * overwritten.
 */
#include "core/dxtrade/order_completion.h"

#include <gtest/gtest.h>

#include "core/dxtrade/timestamp_text.h"

namespace tessaline {
namespace {

// A negative quantity gives SELL, while zero and positive both give BUY; with no quantity there is
// no side.
TEST(OrderCompletion, SideFromQuantitySign) {
    const std::pair<std::optional<double>, std::optional<std::string>> cases[] = {
        {-3.0, "SELL"}, {0.0, "BUY"}, {2.0, "BUY"}, {std::nullopt, std::nullopt}};
    for (const auto& [quantity, side] : cases) {
        Order order;
        order.quantity = quantity;
        // An empty account and no instrument, so only the side can change.
        complete_order(order, "", std::nullopt);
        EXPECT_EQ(order.side, side);
    }
}

TEST(OrderCompletion, FillsOnlyAbsentFields) {
    Order order;
    complete_order(order, "", std::nullopt);
    // A default Order has no quantity, times or timeInForce, so there is nothing to derive and it
    // stays equal to a default one.
    EXPECT_EQ(order, Order{});  // nothing to fill from

    order.timeInForce = "GTC";
    order.createdTime = 0;
    order.modifiedTime = 60000;
    // createdTime 0 gives the epoch itself, and modifiedTime 60000 ms is one minute later.
    complete_order(order, "A1", std::string_view("AAPL"));
    EXPECT_EQ(order.account, "A1");
    EXPECT_EQ(order.instrument, "AAPL");
    EXPECT_EQ(order.tif, "GTC");
    EXPECT_EQ(order.issueTime, "1970-01-01T00:00:00Z");
    EXPECT_EQ(order.transactionTime, "1970-01-01T00:01:00Z");

    Order kept;
    kept.account = "B";
    kept.instrument = "X";
    kept.side = "BUY";
    kept.quantity = -1.0;
    kept.tif = "DAY";
    kept.timeInForce = "GTC";
    kept.issueTime = "i";
    kept.transactionTime = "t";
    kept.createdTime = 1;
    kept.lastFillTime = 2;
    // Every target field is already set, so the call must change nothing, even though quantity -1
    // would give SELL and the account and instrument passed in differ.
    const Order before = kept;
    complete_order(kept, "A1", std::string_view("Y"));
    EXPECT_EQ(kept, before);
}

TEST(OrderCompletion, LastFillTimeWinsOverModifiedTime) {
    Order order;
    // With both times present, lastFillTime 1000 ms wins and gives 00:00:01; modifiedTime would
    // have given 00:00:02.
    order.lastFillTime = 1000;
    order.modifiedTime = 2000;
    complete_order(order, "", std::nullopt);
    EXPECT_EQ(order.transactionTime, "1970-01-01T00:00:01Z");
}

TEST(TimestampText, FormatsWholeUtcSeconds) {
    // Milliseconds round down to the earlier second, also below zero: -1 gives 23:59:59 of the day
    // before. Years above 9999 get a '+' and five digits, years before year 0 a '-', and the int64
    // extremes give empty text.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1714555807999, "2024-05-01T09:30:07Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {951782400000, "2000-02-29T00:00:00Z"},
        {253402300799000, "9999-12-31T23:59:59Z"},
        {253402300800000, "+10000-01-01T00:00:00Z"},
        {-62167219200001, "-0001-12-31T23:59:59Z"},
        {INT64_MAX, ""},
        {INT64_MIN, ""},
        // The same day again, the next day and back, and a far year twice in a row: the date
        // kept from one call to the next is only ever the date of the call's own day.
        {1714555807999, "2024-05-01T09:30:07Z"},
        {1714555808000, "2024-05-01T09:30:08Z"},
        {1714608000000, "2024-05-02T00:00:00Z"},
        {1714607999999, "2024-05-01T23:59:59Z"},
        {253402300800000, "+10000-01-01T00:00:00Z"},
        {253402300800000, "+10000-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
    };
    // The rows run in order on one thread, so the repeated and neighbouring dates check that a
    // date kept between calls never leaks into another day.
    for (const auto& [millis, text] : cases) EXPECT_EQ(timestamp_text(millis), text) << millis;
}

}  // namespace
}  // namespace tessaline
