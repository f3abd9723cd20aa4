#include "core/dxtrade/order_entry.h"

#include <gtest/gtest.h>

namespace tessaline::dxtrade {
namespace {

OrderRequest order(std::string side, std::string type, double quantity) {
    OrderRequest request;
    request.symbol = "AAPL";
    request.side = std::move(side);
    request.order_type = std::move(type);
    request.quantity = quantity;
    request.time_in_force = "DAY";
    return request;
}

TEST(OrderBodyTest, SignedQuantityIsAnIntegerOnlyForNonZeroWholeNumbers) {
    struct Case {
        const char* side;
        double quantity;
        const char* json;
    } cases[] = {
        {"SELL", 100, "\"quantity\":-100,"},
        {"SELL", -100, "\"quantity\":-100,"},
        {"BUY", -100, "\"quantity\":100,"},
        {"BUY", 1.5, "\"quantity\":1.5,"},
        {"SELL", 1.5, "\"quantity\":-1.5,"},
        {"BUY", 0, "\"quantity\":0.0,"},
        {"sell", 100, "\"quantity\":100,"},
        {"BUY", 1e30, "\"quantity\":9223372036854775807,"},
        {"SELL", 1e30, "\"quantity\":-9223372036854775808,"},
        {"BUY", std::numeric_limits<double>::infinity(), "\"quantity\":null,"},
    };
    for (const auto& c : cases) {
        const std::string body = order_body(order(c.side, "MARKET", c.quantity), "", {}, "r");
        EXPECT_NE(body.find(c.json), std::string::npos) << c.side << " " << c.quantity << body;
    }
}

TEST(OrderBodyTest, PricesOnlyForTheOrderTypesThatTakeThem) {
    struct Case {
        const char* type;
        std::optional<double> limit;
        std::optional<double> stop;
        bool has_limit;
        bool has_stop;
    } cases[] = {
        {"MARKET", 10.5, 9.0, false, false},         {"LIMIT", std::nullopt, 9.0, false, false},
        {"LIMIT", 10.5, 9.0, true, false},           {"STOP_MARKET", 10.5, 9.0, false, true},
        {"STOP_LIMIT", 10.5, 9.0, true, true},       {"STOP_LIMIT", std::nullopt, 9.0, false, true},
        {"limit", 10.5, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        OrderRequest request = order("BUY", c.type, 1);
        request.limit_price = c.limit;
        request.stop_price = c.stop;
        const std::string body = order_body(request, "A", {}, "r");
        EXPECT_EQ(body.find("\"limitPrice\":10.5") != std::string::npos, c.has_limit) << body;
        EXPECT_EQ(body.find("\"stopPrice\":9.0") != std::string::npos, c.has_stop) << body;
    }
}

TEST(OrderBodyTest, FullBodyHasItsMembersInAscendingOrder) {
    OrderRequest request = order("SELL", "STOP_LIMIT", 100);
    request.limit_price = 12.5;
    request.stop_price = 12.0;
    request.position_effect = "CLOSING";
    request.instrument_id = "+42";
    EXPECT_EQ(order_body(request, "ACC1", std::string("ROUTE1"), "gwt-uid-1234-track"),
              R"({"accountId":"ACC1","additionalParameters":{"DXBRO_ROUTING":"ROUTE1"},)"
              R"("legs":[{"instrumentId":42,"positionEffect":"CLOSING","ratioQuantity":1,)"
              R"("symbol":"AAPL"}],"limitPrice":12.5,"orderSide":"SELL","orderType":"STOP_LIMIT",)"
              R"("quantity":-100,"requestId":"gwt-uid-1234-track","stopPrice":12.0,)"
              R"("timeInForce":"DAY"})");
}

TEST(OrderBodyTest, MinimalBodyHasNoRouteNoPricesAndOpeningEffect) {
    EXPECT_EQ(order_body(order("BUY", "MARKET", 5), "", std::nullopt, "gwt-uid-1000-"),
              R"({"accountId":"","legs":[{"positionEffect":"OPENING","ratioQuantity":1,)"
              R"("symbol":"AAPL"}],"orderSide":"BUY","orderType":"MARKET","quantity":5,)"
              R"("requestId":"gwt-uid-1000-","timeInForce":"DAY"})");
}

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

    OrderRequest request = order("BUY", "MARKET", 1);
    request.instrument_id = "42a";
    EXPECT_EQ(order_body(request, "", {}, "r").find("instrumentId"), std::string::npos);
}

TEST(ClosePositionBodyTest, KeepsDeclarationOrderAndLeavesOutAMissingAccount) {
    EXPECT_EQ(close_position_body(std::string("ACC1"), "P1", "AAPL", "gwt-uid-1-u"),
              R"({"positionKey":{"accountId":"ACC1","positionCode":"P1","symbol":"AAPL"},)"
              R"("requestId":"gwt-uid-1-u"})");
    EXPECT_EQ(close_position_body(std::nullopt, "P1", "AAPL", "gwt-uid-1-u"),
              R"({"positionKey":{"positionCode":"P1","symbol":"AAPL"},"requestId":"gwt-uid-1-u"})");
}

}  // namespace
}  // namespace tessaline::dxtrade
