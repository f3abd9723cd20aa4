#include "core/model/order_json.h"

namespace tessaline {

namespace {

// Member names, quoted once.
struct LegKeys {
    const JsonKey instrument{"instrument"};
    const JsonKey positionEffect{"positionEffect"};
    const JsonKey price{"price"};
    const JsonKey legRatio{"legRatio"};
    const JsonKey quantity{"quantity"};
    const JsonKey filledQuantity{"filledQuantity"};
    const JsonKey remainingQuantity{"remainingQuantity"};
    const JsonKey averagePrice{"averagePrice"};
};

struct OrderKeys {
    const JsonKey account{"account"};
    const JsonKey orderId{"orderId"};
    const JsonKey orderCode{"orderCode"};
    const JsonKey version{"version"};
    const JsonKey clientOrderId{"clientOrderId"};
    const JsonKey actionCode{"actionCode"};
    const JsonKey legCount{"legCount"};
    const JsonKey type{"type"};
    const JsonKey instrument{"instrument"};
    const JsonKey status{"status"};
    const JsonKey finalStatus{"finalStatus"};
    const JsonKey side{"side"};
    const JsonKey tif{"tif"};
    const JsonKey legs{"legs"};
    const JsonKey issueTime{"issueTime"};
    const JsonKey transactionTime{"transactionTime"};
    const JsonKey orderChainId{"orderChainId"};
    const JsonKey quantity{"quantity"};
    const JsonKey limitPrice{"limitPrice"};
    const JsonKey averagePrice{"averagePrice"};
    const JsonKey filledQuantity{"filledQuantity"};
    const JsonKey remainingQuantity{"remainingQuantity"};
    const JsonKey rejectReason{"rejectReason"};
    const JsonKey timeInForce{"timeInForce"};
};

const LegKeys& leg_keys() {
    static const LegKeys keys;
    return keys;
}

const OrderKeys& order_keys() {
    static const OrderKeys keys;
    return keys;
}

}  // namespace

void write_order_leg_json(JsonWriter& w, const OrderLeg& leg) {
    const LegKeys& k = leg_keys();
    w.begin_object();
    w.key(k.instrument);
    w.string(leg.instrument);
    w.key(k.positionEffect);
    w.string(leg.positionEffect);
    w.key(k.price);
    w.number(leg.price);
    w.key(k.legRatio);
    w.number(leg.legRatio);
    w.key(k.quantity);
    w.number(leg.quantity);
    w.key(k.filledQuantity);
    w.number(leg.filledQuantity);
    w.key(k.remainingQuantity);
    w.number(leg.remainingQuantity);
    w.key(k.averagePrice);
    w.number(leg.averagePrice);
    w.end_object();
}

void write_order_json(JsonWriter& w, const Order& order) {
    const OrderKeys& k = order_keys();
    w.begin_object();
    w.key(k.account);
    w.string(order.account);
    w.key(k.orderId);
    w.string(order.orderId);
    w.key(k.orderCode);
    w.string(order.orderCode);
    w.key(k.version);
    w.integer(order.version);
    w.key(k.clientOrderId);
    w.string(order.clientOrderId);
    w.key(k.actionCode);
    w.string(order.actionCode);
    w.key(k.legCount);
    w.integer(order.legCount);
    w.key(k.type);
    w.string(order.type);
    w.key(k.instrument);
    w.string(order.instrument);
    w.key(k.status);
    w.string(order.status);
    w.key(k.finalStatus);
    w.boolean(order.finalStatus);
    w.key(k.side);
    w.string(order.side);
    w.key(k.tif);
    w.string(order.tif);
    w.key(k.legs);
    if (order.legs) {
        w.begin_array();
        for (const OrderLeg& leg : *order.legs) write_order_leg_json(w, leg);
        w.end_array();
    } else {
        w.null();
    }
    w.key(k.issueTime);
    w.string(order.issueTime);
    w.key(k.transactionTime);
    w.string(order.transactionTime);
    w.key(k.orderChainId);
    w.string(order.orderChainId);
    w.key(k.quantity);
    w.number(order.quantity);
    w.key(k.limitPrice);
    w.number(order.limitPrice);
    w.key(k.averagePrice);
    w.number(order.averagePrice);
    w.key(k.filledQuantity);
    w.number(order.filledQuantity);
    w.key(k.remainingQuantity);
    w.number(order.remainingQuantity);
    w.key(k.rejectReason);
    w.string(order.rejectReason);
    w.key(k.timeInForce);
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
