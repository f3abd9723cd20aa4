// JSON form of an Order: keys "account" .. "timeInForce" in record order, absent values as
// null, legs as an array of leg objects. The four read-only fields (instruments, createdTime,
// modifiedTime, lastFillTime) are never written.
#pragma once

#include <cstddef>
#include <string>

#include "core/model/json_writer.h"
#include "core/model/packed_order.h"
#include "core/model/records.h"

namespace tessaline {

void write_order_leg_json(JsonWriter& writer, const OrderLeg& leg);
void write_order_json(JsonWriter& writer, const Order& order);

// For callers that keep a buffer of their own (the order history): the most bytes an order
// takes in the pretty style nested `depth` levels deep, and the order written there as
// write_order_json would (after the separator and indentation). Returns the end.
std::size_t pretty_order_json_room(const Order& order, std::size_t depth);
char* write_pretty_order_json(char* out, const Order& order, std::size_t depth);
// The same for a packed order read back.
std::size_t pretty_order_json_room(const OrderView& order, std::size_t depth);
char* write_pretty_order_json(char* out, const OrderView& order, std::size_t depth);

// Compact JSON text of one order.
std::string order_to_json(const Order& order);

}  // namespace tessaline
