/*
 * Tests order_body, which writes an OrderRequest with an account, an optional route and a request
 * id as a JSON object whose members are in ascending key order. It also tests close_position_body
 * and parse_instrument_id, which decides whether an instrument id can be written as a number. The
 * order() helper builds the base request, and each case changes one field. Most checks look for a
 * substring that includes the neighbouring members, so they pin both the wire name and its place
 * in the sorted body.
 */
#include "core/dxtrade/order_entry.h"

#include <gtest/gtest.h>

#include <functional>

namespace tessaline::dxtrade {
namespace {

// The base request is a Day order for AAPL with no prices, no position effect and no instrument
// id.
OrderRequest order(Side side, OrderType type, double quantity) {
    OrderRequest request;
    request.symbol = "AAPL";
    request.side = side;
    request.order_type = type;
    request.quantity = quantity;
    request.time_in_force = TimeInForce::Day;
    return request;
}

// Every value of the order vocabulary has its wire name; a stop order is the type the server
// takes a stop price with.
TEST(OrderBodyTest, EveryValueHasItsWireName) {
    // change is applied after both prices are set, so the json text shows which prices that order
    // type keeps alongside its name.
    struct Case {
        const char* name;
        std::function<void(OrderRequest&)> change;
        const char* json;
    };
    const Case cases[] = {
        {"Buy", [](OrderRequest& o) { o.side = Side::Buy; }, R"("orderSide":"BUY",)"},
        {"Sell", [](OrderRequest& o) { o.side = Side::Sell; }, R"("orderSide":"SELL",)"},
        {"Market", [](OrderRequest& o) { o.order_type = OrderType::Market; },
         R"("orderType":"MARKET",)"},
        {"Limit", [](OrderRequest& o) { o.order_type = OrderType::Limit; },
         R"("limitPrice":10.5,"orderSide":"BUY","orderType":"LIMIT",)"},
        {"Stop", [](OrderRequest& o) { o.order_type = OrderType::Stop; },
         R"("orderType":"STOP_MARKET","quantity":1,"requestId":"r","stopPrice":9.0,)"},
        {"StopLimit", [](OrderRequest& o) { o.order_type = OrderType::StopLimit; },
         R"("limitPrice":10.5,"orderSide":"BUY","orderType":"STOP_LIMIT","quantity":1,)"
         R"("requestId":"r","stopPrice":9.0,)"},
        {"Day", [](OrderRequest& o) { o.time_in_force = TimeInForce::Day; },
         R"("timeInForce":"DAY"})"},
        {"Gtc", [](OrderRequest& o) { o.time_in_force = TimeInForce::Gtc; },
         R"("timeInForce":"GTC"})"},
        {"Ioc", [](OrderRequest& o) { o.time_in_force = TimeInForce::Ioc; },
         R"("timeInForce":"IOC"})"},
        {"NoEffectOpens", [](OrderRequest& o) { o.position_effect.reset(); },
         R"("positionEffect":"OPENING",)"},
        {"Opening", [](OrderRequest& o) { o.position_effect = PositionEffect::Opening; },
         R"("positionEffect":"OPENING",)"},
        {"Closing", [](OrderRequest& o) { o.position_effect = PositionEffect::Closing; },
         R"("positionEffect":"CLOSING",)"},
    };
    for (const Case& c : cases) {
        OrderRequest request = order(Side::Buy, OrderType::Market, 1);
        // Both prices are set for every case; only the order type decides whether they appear, and
        // a Stop shows up on the wire as STOP_MARKET.
        request.limit_price = 10.5;
        request.stop_price = 9.0;
        c.change(request);
        // Account "A", no route and request id "r", so "requestId":"r" can anchor the expected
        // substrings.
        const std::string body = order_body(request, "A", {}, "r");
        EXPECT_NE(body.find(c.json), std::string::npos) << c.name << ": " << body;
    }
}

// The sign of the quantity follows the side and not its input sign: Sell with 100 or -100 gives
// -100, and Buy with -100 gives 100. Non-zero whole numbers print as integers and 1.5 stays a
// decimal. Zero prints as 0.0, 1e30 clamps to the int64 bounds, and infinity becomes null.
TEST(OrderBodyTest, SignedQuantityIsAnIntegerOnlyForNonZeroWholeNumbers) {
    struct Case {
        Side side;
        double quantity;
        const char* json;
    } cases[] = {
        {Side::Sell, 100, "\"quantity\":-100,"},
        {Side::Sell, -100, "\"quantity\":-100,"},
        {Side::Buy, -100, "\"quantity\":100,"},
        {Side::Buy, 1.5, "\"quantity\":1.5,"},
        {Side::Sell, 1.5, "\"quantity\":-1.5,"},
        {Side::Buy, 0, "\"quantity\":0.0,"},
        {Side::Buy, 1e30, "\"quantity\":9223372036854775807,"},
        {Side::Sell, 1e30, "\"quantity\":-9223372036854775808,"},
        {Side::Buy, std::numeric_limits<double>::infinity(), "\"quantity\":null,"},
    };
    for (const auto& c : cases) {
        const std::string body =
            order_body(order(c.side, OrderType::Market, c.quantity), "", {}, "r");
        EXPECT_NE(body.find(c.json), std::string::npos)
            << side_text(c.side) << " " << c.quantity << body;
    }
}

// Market takes no price, Limit only limitPrice, Stop only stopPrice, and StopLimit both. Even a
// price the type takes is written only when it is set.
TEST(OrderBodyTest, PricesOnlyForTheOrderTypesThatTakeThem) {
    struct Case {
        OrderType type;
        std::optional<double> limit;
        std::optional<double> stop;
        bool has_limit;
        bool has_stop;
    } cases[] = {
        {OrderType::Market, 10.5, 9.0, false, false},
        {OrderType::Limit, std::nullopt, 9.0, false, false},
        {OrderType::Limit, 10.5, 9.0, true, false},
        {OrderType::Stop, 10.5, 9.0, false, true},
        {OrderType::Stop, 10.5, std::nullopt, false, false},
        {OrderType::StopLimit, 10.5, 9.0, true, true},
        {OrderType::StopLimit, std::nullopt, 9.0, false, true},
    };
    for (const auto& c : cases) {
        OrderRequest request = order(Side::Buy, c.type, 1);
        request.limit_price = c.limit;
        request.stop_price = c.stop;
        const std::string body = order_body(request, "A", {}, "r");
        EXPECT_EQ(body.find("\"limitPrice\":10.5") != std::string::npos, c.has_limit) << body;
        EXPECT_EQ(body.find("\"stopPrice\":9.0") != std::string::npos, c.has_stop) << body;
    }
}

// The route goes inside additionalParameters under DXBRO_ROUTING, the instrument id "+42" is
// written as the number 42, and the leg always has ratioQuantity 1.
TEST(OrderBodyTest, FullBodyHasItsMembersInAscendingOrder) {
    OrderRequest request = order(Side::Sell, OrderType::StopLimit, 100);
    request.limit_price = 12.5;
    request.stop_price = 12.0;
    request.position_effect = PositionEffect::Closing;
    request.instrument_id = "+42";
    EXPECT_EQ(order_body(request, "ACC1", std::string("ROUTE1"), "gwt-uid-1234-track"),
              R"({"accountId":"ACC1","additionalParameters":{"DXBRO_ROUTING":"ROUTE1"},)"
              R"("legs":[{"instrumentId":42,"positionEffect":"CLOSING","ratioQuantity":1,)"
              R"("symbol":"AAPL"}],"limitPrice":12.5,"orderSide":"SELL","orderType":"STOP_LIMIT",)"
              R"("quantity":-100,"requestId":"gwt-uid-1234-track","stopPrice":12.0,)"
              R"("timeInForce":"DAY"})");
}

// With no route, additionalParameters is left out entirely, while an empty account is still
// written as "".
TEST(OrderBodyTest, MinimalBodyHasNoRouteNoPricesAndOpeningEffect) {
    EXPECT_EQ(order_body(order(Side::Buy, OrderType::Market, 5), "", std::nullopt, "gwt-uid-1000-"),
              R"({"accountId":"","legs":[{"positionEffect":"OPENING","ratioQuantity":1,)"
              R"("symbol":"AAPL"}],"orderSide":"BUY","orderType":"MARKET","quantity":5,)"
              R"("requestId":"gwt-uid-1000-","timeInForce":"DAY"})");
}

// An optional single sign followed only by digits is accepted if it fits in int64. One past
// INT64_MAX, trailing letters, a lone sign, empty text, two signs and a leading space are all
// rejected.
TEST(OrderBodyTest, InstrumentIdOnlyWhenItReadsAsA64BitInteger) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> id;
    } cases[] = {
        {"+42", 42},
        {"-7", -7},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"42a", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"+-7", std::nullopt},
        {" 42", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_instrument_id(c.text), c.id) << c.text;

    // An id that does not parse leaves instrumentId out of the body instead of writing it as text.
    OrderRequest request = order(Side::Buy, OrderType::Market, 1);
    request.instrument_id = "42a";
    EXPECT_EQ(order_body(request, "", {}, "r").find("instrumentId"), std::string::npos);
}

// Unlike order_body, positionKey keeps the order accountId, positionCode, symbol rather than
// sorting by key, and a missing account drops accountId.
TEST(ClosePositionBodyTest, KeepsDeclarationOrderAndLeavesOutAMissingAccount) {
    EXPECT_EQ(close_position_body(std::string("ACC1"), "P1", "AAPL", "gwt-uid-1-u"),
              R"({"positionKey":{"accountId":"ACC1","positionCode":"P1","symbol":"AAPL"},)"
              R"("requestId":"gwt-uid-1-u"})");
    EXPECT_EQ(close_position_body(std::nullopt, "P1", "AAPL", "gwt-uid-1-u"),
              R"({"positionKey":{"positionCode":"P1","symbol":"AAPL"},"requestId":"gwt-uid-1-u"})");
}

}  // namespace
}  // namespace tessaline::dxtrade
