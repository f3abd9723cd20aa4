/*
 * Checks that an Order packed into raw bytes reads back as an OrderView that prints the same
 * pretty JSON. pack_order writes exactly packed_order_size(order) bytes and returns the end
 * pointer. unpack_order takes the start of those bytes and a caller-owned vector of OrderLegView.
 * Because write_pretty_order_json accepts both Order and OrderView, comparing their pretty text
 * compares every member at once. The second test lays many packed orders end to end and steps
 * through them using packed_order_size as the stride.
 */
#include "core/model/packed_order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/model/order_json.h"

namespace tessaline {
namespace {

// The auto parameter lets the same helper print both an Order and an OrderView. The buffer is
// sized to the room and then trimmed to the returned end.
std::string pretty(const auto& order, std::size_t depth) {
    std::string text(pretty_order_json_room(order, depth), '\0');
    text.resize(
        static_cast<std::size_t>(write_pretty_order_json(text.data(), order, depth) - text.data()));
    return text;
}

// Fills each member with an edge value: the most negative int64, an empty string that is present,
// control and non-ASCII bytes, signed zero, NaN, infinity, the smallest subnormal, and a second
// leg that is all absent.
Order every_field() {
    Order o;
    o.account = "ACC-1";
    o.orderId = "101";
    o.orderCode = "C\"1";
    o.version = std::numeric_limits<std::int64_t>::min();
    o.clientOrderId = "gwt-uid-1234-7c9e6679-7425-40de-944b-e07fc1f90ae7\n\x01";
    o.actionCode = "";
    o.legCount = 2;
    o.type = "LIMIT";
    o.instrument = "\xc3\xa9tude";
    o.status = "COMPLETED";
    o.finalStatus = false;
    o.side = "SELL";
    o.tif = "GTC";
    OrderLeg full;
    full.instrument = "AAPL";
    full.positionEffect = "OPENING";
    full.price = 187.25;
    full.legRatio = 1;
    full.quantity = -std::numeric_limits<double>::infinity();
    full.filledQuantity = std::nan("");
    full.remainingQuantity = 1e300;
    full.averagePrice = -0.0;
    o.legs = std::vector<OrderLeg>{full, OrderLeg{}};
    o.issueTime = "2024-03-10T05:00:00Z";
    o.transactionTime = "2024-03-10T05:00:00.123Z";
    o.orderChainId = "52000001";
    o.quantity = -100;
    o.limitPrice = 0.1 + 0.2;
    o.averagePrice = 5e-324;
    o.filledQuantity = 0;
    o.remainingQuantity = 100;
    o.rejectReason = std::string(300, 'x');
    o.timeInForce = "DAY";
    // Not part of the JSON form, so not packed.
    o.instruments = RawJson{R"({"AAPL":{}})"};
    o.createdTime = 1;
    return o;
}

// A packed order reads back as a view that is written exactly as the order, whatever is
// present, and takes the bytes its size says.
TEST(PackedOrder, ReadsBackAsTheOrderIsWritten) {
    // The cases are an empty order, a full one, one with a present but empty leg list, and one
    // with only two texts, one of them empty.
    std::vector<Order> orders{Order{}, every_field()};
    Order empty_legs;
    empty_legs.legs.emplace();
    empty_legs.finalStatus = true;
    orders.push_back(empty_legs);
    Order texts_only;
    texts_only.transactionTime = "2024-05-01T14:30:00Z";
    texts_only.instrument = "";
    orders.push_back(texts_only);

    // One leg-view vector is handed to every unpack_order call and reused across the orders.
    std::vector<OrderLegView> legs;
    for (const Order& order : orders) {
        const std::size_t size = packed_order_size(order);
        // One extra byte holding 0x7f checks that packing writes no more than packed_order_size
        // reports.
        std::vector<char> bytes(size + 1, '\x7f');
        ASSERT_EQ(pack_order(bytes.data(), order), bytes.data() + size);
        EXPECT_EQ(bytes[size], '\x7f');
        const OrderView view = unpack_order(bytes.data(), legs);
        // Several depths also exercise the indentation the view's text gets when nested.
        for (const std::size_t depth : {0u, 1u, 3u}) {
            EXPECT_EQ(pretty(view, depth), pretty(order, depth)) << pretty(order, depth);
        }
        EXPECT_EQ(view.get<&Order::legs>().has_value(), order.legs.has_value());
    }
}

// Many orders packed one after another each read back from where the previous one ended.
TEST(PackedOrder, PackedOrdersFollowOneAnother) {
    std::vector<Order> orders;
    for (int i = 0; i < 50; ++i) {
        Order order = every_field();
        order.orderChainId = std::to_string(i);
        if (i % 3 == 0) order.legs.reset();
        if (i % 4 == 0) order.clientOrderId.reset();
        orders.push_back(order);
    }
    std::string bytes;
    for (const Order& order : orders) {
        const std::size_t at = bytes.size();
        // The string is resized before each pack, which can move its storage, so data() is read
        // again for each order.
        bytes.resize(at + packed_order_size(order));
        pack_order(bytes.data() + at, order);
    }
    std::vector<OrderLegView> legs;
    const char* at = bytes.data();
    for (const Order& order : orders) {
        // Each view starts where the previous packed order ended; the final check confirms that
        // all the bytes were consumed.
        const OrderView view = unpack_order(at, legs);
        EXPECT_EQ(view.get<&Order::orderChainId>(), order.orderChainId);
        EXPECT_EQ(pretty(view, 1), pretty(order, 1));
        at += packed_order_size(order);
    }
    EXPECT_EQ(at, bytes.data() + bytes.size());
}

}  // namespace
}  // namespace tessaline
