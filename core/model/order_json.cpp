#include "core/model/order_json.h"

namespace tessaline {

void write_order_leg_json(JsonWriter& w, const OrderLeg& leg) {
    w.begin_object();
    w.key("instrument");
    w.string(leg.instrument);
    w.key("positionEffect");
    w.string(leg.positionEffect);
    w.key("price");
    w.number(leg.price);
    w.key("legRatio");
    w.number(leg.legRatio);
    w.key("quantity");
    w.number(leg.quantity);
    w.key("filledQuantity");
    w.number(leg.filledQuantity);
    w.key("remainingQuantity");
    w.number(leg.remainingQuantity);
    w.key("averagePrice");
    w.number(leg.averagePrice);
    w.end_object();
}

void write_order_json(JsonWriter& w, const Order& order) {
    w.begin_object();
    w.key("account");
    w.string(order.account);
    w.key("orderId");
    w.string(order.orderId);
    w.key("orderCode");
    w.string(order.orderCode);
    w.key("version");
    w.integer(order.version);
    w.key("clientOrderId");
    w.string(order.clientOrderId);
    w.key("actionCode");
    w.string(order.actionCode);
    w.key("legCount");
    w.integer(order.legCount);
    w.key("type");
    w.string(order.type);
    w.key("instrument");
    w.string(order.instrument);
    w.key("status");
    w.string(order.status);
    w.key("finalStatus");
    w.boolean(order.finalStatus);
    w.key("side");
    w.string(order.side);
    w.key("tif");
    w.string(order.tif);
    w.key("legs");
    if (order.legs) {
        w.begin_array();
        for (const OrderLeg& leg : *order.legs) write_order_leg_json(w, leg);
        w.end_array();
    } else {
        w.null();
    }
    w.key("issueTime");
    w.string(order.issueTime);
    w.key("transactionTime");
    w.string(order.transactionTime);
    w.key("orderChainId");
    w.string(order.orderChainId);
    w.key("quantity");
    w.number(order.quantity);
    w.key("limitPrice");
    w.number(order.limitPrice);
    w.key("averagePrice");
    w.number(order.averagePrice);
    w.key("filledQuantity");
    w.number(order.filledQuantity);
    w.key("remainingQuantity");
    w.number(order.remainingQuantity);
    w.key("rejectReason");
    w.string(order.rejectReason);
    w.key("timeInForce");
    w.string(order.timeInForce);
    w.end_object();
}

std::string order_to_json(const Order& order) {
    std::string out;
    out.reserve(512);
    JsonWriter writer(out);
    write_order_json(writer, order);
    return out;
}

}  // namespace tessaline
