// Orders packed into a few bytes each for keeping many of them: the fields of the order's JSON
// form (see order_json.h) without the record's padding and empty strings, and read back as views
// that the JSON writer writes exactly as the order they came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/model/records.h"

namespace tessaline {

struct OrderLegView {
    std::optional<std::string_view> instrument;
    std::optional<std::string_view> positionEffect;
    std::optional<double> price;
    std::optional<double> legRatio;
    std::optional<double> quantity;
    std::optional<double> filledQuantity;
    std::optional<double> remainingQuantity;
    std::optional<double> averagePrice;
};

// The written fields of an Order, the texts pointing into the packed bytes.
struct OrderView {
    std::optional<std::string_view> account;
    std::optional<std::string_view> orderId;
    std::optional<std::string_view> orderCode;
    std::optional<std::int64_t> version;
    std::optional<std::string_view> clientOrderId;
    std::optional<std::string_view> actionCode;
    std::optional<std::int64_t> legCount;
    std::optional<std::string_view> type;
    std::optional<std::string_view> instrument;
    std::optional<std::string_view> status;
    std::optional<bool> finalStatus;
    std::optional<std::string_view> side;
    std::optional<std::string_view> tif;
    std::optional<std::span<const OrderLegView>> legs;
    std::optional<std::string_view> issueTime;
    std::optional<std::string_view> transactionTime;
    std::optional<std::string_view> orderChainId;
    std::optional<double> quantity;
    std::optional<double> limitPrice;
    std::optional<double> averagePrice;
    std::optional<double> filledQuantity;
    std::optional<double> remainingQuantity;
    std::optional<std::string_view> rejectReason;
    std::optional<std::string_view> timeInForce;
};

// The bytes pack_order writes for `order`.
std::size_t packed_order_size(const Order& order);

// Writes the packed order at `out` and returns the end.
char* pack_order(char* out, const Order& order);

// The order packed at `in`. Its legs are kept in `legs` (cleared first), which the view's legs
// point into, so the view lasts as long as both the bytes and `legs` do.
OrderView unpack_order(const char* in, std::vector<OrderLegView>& legs);

}  // namespace tessaline
