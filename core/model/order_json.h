// JSON form of an Order: keys "account" .. "timeInForce" in record order, absent values as
// null, legs as an array of leg objects. The four read-only fields (instruments, createdTime,
// modifiedTime, lastFillTime) are never written.
#pragma once

#include <string>

#include "core/model/json_writer.h"
#include "core/model/records.h"

namespace tessaline {

void write_order_leg_json(JsonWriter& writer, const OrderLeg& leg);
void write_order_json(JsonWriter& writer, const Order& order);

// Compact JSON text of one order.
std::string order_to_json(const Order& order);

}  // namespace tessaline
