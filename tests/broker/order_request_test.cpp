/*
 * Checks that the text of each Side, OrderType and TimeInForce value parses back to that value.
 * Parsing ignores case and accepts a hyphen or space for STOP_LIMIT but refuses near misses. It
 * also checks which order types take a limit price or a stop price.
 */
#include "core/broker/order_request.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

// Each value's text reads back as that value, in any case; the audit log and the views show
// these texts.
TEST(OrderVocabulary, TextsReadBackAsTheirValues) {
    // A round trip over every listed value; a text that does not parse back fails here.
    for (const Side side : {Side::Buy, Side::Sell}) {
        EXPECT_EQ(parse_side(side_text(side)), side);
    }
    for (const OrderType type :
         {OrderType::Market, OrderType::Limit, OrderType::Stop, OrderType::StopLimit}) {
        EXPECT_EQ(parse_order_type(order_type_text(type)), type);
    }
    for (const TimeInForce tif : {TimeInForce::Day, TimeInForce::Gtc, TimeInForce::Ioc}) {
        EXPECT_EQ(parse_time_in_force(time_in_force_text(tif)), tif);
    }
    EXPECT_EQ(side_text(Side::Sell), "SELL");
    EXPECT_EQ(order_type_text(OrderType::StopLimit), "STOP_LIMIT");
    EXPECT_EQ(time_in_force_text(TimeInForce::Gtc), "GTC");
    EXPECT_EQ(position_effect_text(PositionEffect::Closing), "CLOSING");
    // Lower and mixed case parse, while the texts produced are upper case.
    EXPECT_EQ(parse_side("buy"), Side::Buy);
    EXPECT_EQ(parse_order_type("Limit"), OrderType::Limit);
    EXPECT_EQ(parse_order_type("stop-limit"), OrderType::StopLimit);
    EXPECT_EQ(parse_order_type("stop limit"), OrderType::StopLimit);
    EXPECT_EQ(parse_time_in_force("gtc"), TimeInForce::Gtc);
    // Trailing spaces, abbreviations and unrelated words give nullopt rather than a nearest match.
    for (const char* text : {"", "short", "BUY ", "b"}) EXPECT_EQ(parse_side(text), std::nullopt);
    // "stoplimit", with no separator, and the abbreviation "mkt" are refused, so only the listed
    // spellings of STOP_LIMIT parse.
    for (const char* text : {"", "mkt", "stop_market", "stoplimit"}) {
        EXPECT_EQ(parse_order_type(text), std::nullopt) << text;
    }
    for (const char* text : {"", "fok", "day "}) EXPECT_EQ(parse_time_in_force(text), std::nullopt);
}

TEST(OrderVocabulary, WhichTypesTakeWhichPrice) {
    // Market takes neither price and StopLimit takes both; Limit and Stop each take only their
    // own.
    EXPECT_FALSE(takes_limit_price(OrderType::Market) || takes_stop_price(OrderType::Market));
    EXPECT_TRUE(takes_limit_price(OrderType::Limit) && !takes_stop_price(OrderType::Limit));
    EXPECT_TRUE(!takes_limit_price(OrderType::Stop) && takes_stop_price(OrderType::Stop));
    EXPECT_TRUE(takes_limit_price(OrderType::StopLimit) && takes_stop_price(OrderType::StopLimit));
}

}  // namespace
}  // namespace tessaline
