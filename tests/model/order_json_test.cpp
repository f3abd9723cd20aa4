#include "core/model/order_json.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessaline {
namespace {

constexpr const char* k_all_null =
    R"({"account":null,"orderId":null,"orderCode":null,"version":null,"clientOrderId":null,)"
    R"("actionCode":null,"legCount":null,"type":null,"instrument":null,"status":null,)"
    R"("finalStatus":null,"side":null,"tif":null,"legs":null,"issueTime":null,)"
    R"("transactionTime":null,"orderChainId":null,"quantity":null,"limitPrice":null,)"
    R"("averagePrice":null,"filledQuantity":null,"remainingQuantity":null,"rejectReason":null,)"
    R"("timeInForce":null})";

TEST(OrderJson, AllAbsentIsTwentyFourNulls) { EXPECT_EQ(order_to_json(Order{}), k_all_null); }

TEST(OrderJson, ReadOnlyFieldsAreNeverWritten) {
    Order order;
    order.instruments = RawJson{R"([{"id":1}])"};
    order.createdTime = 1;
    order.modifiedTime = 2;
    order.lastFillTime = 3;
    EXPECT_EQ(order_to_json(order), k_all_null);
}

TEST(OrderJson, EveryFieldInOrder) {
    Order o;
    o.account = "ACC-1";
    o.orderId = "101";
    o.orderCode = "C\"1";
    o.version = 3;
    o.clientOrderId = "cl\n1";
    o.actionCode = "NEW";
    o.legCount = 1;
    o.type = "LIMIT";
    o.instrument = "AAPL";
    o.status = "WORKING";
    o.finalStatus = false;
    o.side = "BUY";
    o.tif = "DAY";
    OrderLeg leg;
    leg.instrument = "AAPL";
    leg.positionEffect = "OPEN";
    leg.price = 0.1;
    leg.legRatio = 1.0;
    leg.quantity = 1e300;
    leg.filledQuantity = std::numeric_limits<double>::quiet_NaN();
    o.legs = std::vector<OrderLeg>{leg, OrderLeg{}};
    o.issueTime = "2024-05-01T13:30:00Z";
    o.transactionTime = "2024-05-01T13:30:01Z";
    o.orderChainId = "chain";
    o.quantity = 100.0;
    o.limitPrice = 187.25;
    o.averagePrice = std::numeric_limits<double>::infinity();
    o.filledQuantity = 0.0;
    o.remainingQuantity = 100.0;
    o.rejectReason = "r\\x";
    o.timeInForce = "GTC";
    EXPECT_EQ(order_to_json(o),
              R"({"account":"ACC-1","orderId":"101","orderCode":"C\"1","version":3,)"
              R"("clientOrderId":"cl\n1","actionCode":"NEW","legCount":1,"type":"LIMIT",)"
              R"("instrument":"AAPL","status":"WORKING","finalStatus":false,"side":"BUY",)"
              R"("tif":"DAY","legs":[{"instrument":"AAPL","positionEffect":"OPEN","price":0.1,)"
              R"("legRatio":1.0,"quantity":1e300,"filledQuantity":null,"remainingQuantity":null,)"
              R"("averagePrice":null},{"instrument":null,"positionEffect":null,"price":null,)"
              R"("legRatio":null,"quantity":null,"filledQuantity":null,)"
              R"("remainingQuantity":null,"averagePrice":null}],)"
              R"("issueTime":"2024-05-01T13:30:00Z","transactionTime":"2024-05-01T13:30:01Z",)"
              R"("orderChainId":"chain","quantity":100.0,"limitPrice":187.25,)"
              R"("averagePrice":null,"filledQuantity":0.0,"remainingQuantity":100.0,)"
              R"("rejectReason":"r\\x","timeInForce":"GTC"})");
}

TEST(OrderJson, EmptyLegListIsAnEmptyArray) {
    Order o;
    o.legs = std::vector<OrderLeg>{};
    o.finalStatus = true;
    const std::string text = order_to_json(o);
    EXPECT_NE(text.find(R"("legs":[],)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("finalStatus":true,)"), std::string::npos) << text;
}

TEST(OrderJson, OrdersInAPrettyArray) {
    std::string out;
    JsonWriter w(out, JsonWriter::Style::Pretty);
    w.begin_array();
    Order o;
    o.legs = std::vector<OrderLeg>{OrderLeg{}};
    write_order_json(w, o);
    w.end_array();
    EXPECT_EQ(out.rfind("[\n  {\n    \"account\": null,\n    \"orderId\": null,\n", 0), 0u) << out;
    EXPECT_NE(out.find("    \"legs\": [\n      {\n        \"instrument\": null,\n"),
              std::string::npos)
        << out;
    const std::string tail = ",\n    \"timeInForce\": null\n  }\n]";
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

}  // namespace
}  // namespace tessaline
