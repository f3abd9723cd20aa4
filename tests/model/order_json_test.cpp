/*
 * Checks the exact JSON text that order_to_json and write_order_json produce for an Order. A
 * default Order gives null for each of its 24 members in a fixed order, and the instruments and
 * time fields are left out. Strings are escaped, NaN and infinities become null, and whole doubles
 * keep a ".0". write_member_by_member builds the same text with JsonWriter's general key, string,
 * number, integer and boolean calls. On the orders that varied_orders generates, the direct writer
 * must match it byte for byte in both styles and at several nesting depths. The last test checks
 * that write_pretty_order_json stays within the room that pretty_order_json_room reports.
 */
#include "core/model/order_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaline {
namespace {

// Expected compact text for an Order with nothing set: absent members are written as null rather
// than skipped, so the key set and key order never depend on which fields are present.
constexpr const char* k_all_null =
    R"({"account":null,"orderId":null,"orderCode":null,"version":null,"clientOrderId":null,)"
    R"("actionCode":null,"legCount":null,"type":null,"instrument":null,"status":null,)"
    R"("finalStatus":null,"side":null,"tif":null,"legs":null,"issueTime":null,)"
    R"("transactionTime":null,"orderChainId":null,"quantity":null,"limitPrice":null,)"
    R"("averagePrice":null,"filledQuantity":null,"remainingQuantity":null,"rejectReason":null,)"
    R"("timeInForce":null})";

// Counting the keys in k_all_null gives 24, one per member the JSON form carries.
TEST(OrderJson, AllAbsentIsTwentyFourNulls) { EXPECT_EQ(order_to_json(Order{}), k_all_null); }

// Sets only fields outside the JSON form, so the output must stay byte for byte the all-null text.
TEST(OrderJson, ReadOnlyFieldsAreNeverWritten) {
    Order order;
    order.instruments = RawJson{R"([{"id":1}])"};
    order.createdTime = 1;
    order.modifiedTime = 2;
    order.lastFillTime = 3;
    EXPECT_EQ(order_to_json(order), k_all_null);
}

// One order with each member present, so the expected text pins the key order, the string escaping
// and the formatting of integers, booleans, doubles and nested legs at the same time.
TEST(OrderJson, EveryFieldInOrder) {
    Order o;
    o.account = "ACC-1";
    o.orderId = "101";
    // The quote and the newline must come out escaped, as \" and \n in the expected text.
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
    // 0.1 must print as the short "0.1", 1.0 must keep a decimal point as "1.0", and 1e300 must
    // print in exponent form as "1e300".
    leg.price = 0.1;
    leg.legRatio = 1.0;
    leg.quantity = 1e300;
    // NaN has no JSON number form; the expected text shows it as null, as it does for infinity
    // further down.
    leg.filledQuantity = std::numeric_limits<double>::quiet_NaN();
    // The default second leg shows that each of the eight leg members is also written as null when
    // absent.
    o.legs = std::vector<OrderLeg>{leg, OrderLeg{}};
    o.issueTime = "2024-05-01T13:30:00Z";
    o.transactionTime = "2024-05-01T13:30:01Z";
    o.orderChainId = "chain";
    o.quantity = 100.0;
    o.limitPrice = 187.25;
    o.averagePrice = std::numeric_limits<double>::infinity();
    // Zero keeps its decimal point ("0.0"), in the same way 100.0 stays "100.0".
    o.filledQuantity = 0.0;
    o.remainingQuantity = 100.0;
    // In C++ this literal is r, one backslash, x; the JSON doubles the backslash.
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

// A present but empty leg list is written as [] and not as null, so "no legs" and "legs unknown"
// stay distinct.
TEST(OrderJson, EmptyLegListIsAnEmptyArray) {
    Order o;
    o.legs = std::vector<OrderLeg>{};
    o.finalStatus = true;
    const std::string text = order_to_json(o);
    EXPECT_NE(text.find(R"("legs":[],)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("finalStatus":true,)"), std::string::npos) << text;
}

// Pretty style: two spaces of indentation per level, ": " after each key, and one member per line.
// Because the order is written as an element of an array, it takes the array's indentation.
TEST(OrderJson, OrdersInAPrettyArray) {
    std::string out;
    JsonWriter w(out, JsonWriter::Style::Pretty);
    w.begin_array();
    Order o;
    o.legs = std::vector<OrderLeg>{OrderLeg{}};
    write_order_json(w, o);
    w.end_array();
    // rfind with position 0 acts as a starts-with test: the text must open with the array, then
    // the object, then its first members.
    EXPECT_EQ(out.rfind("[\n  {\n    \"account\": null,\n    \"orderId\": null,\n", 0), 0u) << out;
    EXPECT_NE(out.find("    \"legs\": [\n      {\n        \"instrument\": null,\n"),
              std::string::npos)
        << out;
    // The last member has no trailing comma, and the closing brace and bracket step back one
    // indentation level each.
    const std::string tail = ",\n    \"timeInForce\": null\n  }\n]";
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

// The records written member by member with the writer's general calls.
void write_member_by_member(JsonWriter& w, const OrderLeg& leg) {
    // Writes the leg keys in the same order that the expected text above shows for legs.
    w.begin_object();
    w.key(std::string_view("instrument"));
    w.string(leg.instrument);
    w.key(std::string_view("positionEffect"));
    w.string(leg.positionEffect);
    // The pairs are visited in list order, which fixes the order of the six numeric keys.
    for (const auto& [key, value] :
         {std::pair{"price", leg.price}, std::pair{"legRatio", leg.legRatio},
          std::pair{"quantity", leg.quantity}, std::pair{"filledQuantity", leg.filledQuantity},
          std::pair{"remainingQuantity", leg.remainingQuantity},
          std::pair{"averagePrice", leg.averagePrice}}) {
        w.key(std::string_view(key));
        w.number(value);
    }
    w.end_object();
}

// Rebuilds the whole order through the general calls, so that the comparison test can check the
// direct writer against it.
void write_member_by_member(JsonWriter& w, const Order& o) {
    w.begin_object();
    // The helpers capture the writer by reference, so every call appends to the same output and
    // nesting state.
    const auto text = [&](const char* key, const std::optional<std::string>& value) {
        w.key(std::string_view(key));
        w.string(value);
    };
    const auto number = [&](const char* key, const std::optional<double>& value) {
        w.key(std::string_view(key));
        w.number(value);
    };
    const auto integer = [&](const char* key, const std::optional<std::int64_t>& value) {
        w.key(std::string_view(key));
        w.integer(value);
    };
    text("account", o.account);
    text("orderId", o.orderId);
    text("orderCode", o.orderCode);
    integer("version", o.version);
    text("clientOrderId", o.clientOrderId);
    text("actionCode", o.actionCode);
    integer("legCount", o.legCount);
    text("type", o.type);
    text("instrument", o.instrument);
    text("status", o.status);
    // finalStatus is the only boolean member and goes through boolean(), which writes null when
    // the value is absent.
    w.key(std::string_view("finalStatus"));
    w.boolean(o.finalStatus);
    text("side", o.side);
    text("tif", o.tif);
    w.key(std::string_view("legs"));
    // An absent list becomes null while a present one, even an empty one, becomes an array,
    // matching the []/null split tested above.
    if (o.legs) {
        w.begin_array();
        for (const OrderLeg& leg : *o.legs) write_member_by_member(w, leg);
        w.end_array();
    } else {
        w.null();
    }
    text("issueTime", o.issueTime);
    text("transactionTime", o.transactionTime);
    text("orderChainId", o.orderChainId);
    number("quantity", o.quantity);
    number("limitPrice", o.limitPrice);
    number("averagePrice", o.averagePrice);
    number("filledQuantity", o.filledQuantity);
    number("remainingQuantity", o.remainingQuantity);
    text("rejectReason", o.rejectReason);
    text("timeInForce", o.timeInForce);
    w.end_object();
}

// Orders with texts of many lengths (some all escapes, the largest growth), numbers in every
// form, and no, empty or several legs.
std::vector<Order> varied_orders() {
    // Fifteen texts: absent, empty, short and long ASCII, non-ASCII UTF-8 bytes, mixed escapes,
    // runs of quotes and of a control byte, and 300 plain characters ending in a backslash.
    const std::optional<std::string> texts[] = {
        std::nullopt,
        "",
        "F",
        "BUY",
        "1058813",
        "52000000",
        "TSL-52000000",
        "2024-05-01T14:30:00Z",
        "2024-05-01T14:30:00.123456789Z",
        "gwt-uid-1234-7c9e6679-7425-40de-944b-e07fc1f90ae7",
        "caf\xc3\xa9 \xe2\x82\xac",
        "a\"b\\c\nd\te\x01",
        std::string(40, '"'),
        std::string(33, '\x02'),
        std::string(300, 'x') + "\\",
    };
    // Fifteen numbers: absent, both signed zeros, values with no exact binary form such as 0.1 +
    // 0.2, very small and very large magnitudes including the smallest subnormal, NaN and negative
    // infinity.
    const std::optional<double> numbers[] = {std::nullopt,
                                             0.0,
                                             -0.0,
                                             1.0,
                                             -250.0,
                                             187.25,
                                             187.2377,
                                             0.1 + 0.2,
                                             1e-7,
                                             1e300,
                                             1e16,
                                             5e-324,
                                             9999999999.9999,
                                             std::numeric_limits<double>::quiet_NaN(),
                                             -std::numeric_limits<double>::infinity()};
    std::vector<Order> orders;
    // Both tables hold 15 entries, so the loop below makes 2 * 15 * 15 / 3 = 150 orders.
    const std::size_t t = std::size(texts);
    const std::size_t n = std::size(numbers);
    for (std::size_t i = 0; i < 2 * t * n / 3; ++i) {
        Order o;
        // Each field reads the table at a different offset from i, so the fields of one order hold
        // different texts and every text reaches every field across the run.
        o.account = texts[i % t];
        o.orderId = texts[(i + 1) % t];
        o.orderCode = texts[(i + 2) % t];
        // version is absent for every fourth order; otherwise, for example, i = 1 gives 7919 - 100
        // = 7819.
        if (i % 4 != 0) o.version = static_cast<std::int64_t>(i * 7919) - 100;
        o.clientOrderId = texts[(i + 3) % t];
        o.actionCode = texts[(i + 4) % t];
        // Every fifth order takes the most negative int64, which has no positive counterpart.
        if (i % 5 == 0) o.legCount = std::numeric_limits<std::int64_t>::min();
        o.type = texts[(i + 5) % t];
        // i / t changes only once per 15 orders, so instrument varies more slowly than the fields
        // that rotate with each order.
        o.instrument = texts[(i / t) % t];
        o.status = texts[(i + 6) % t];
        // finalStatus is absent when i is a multiple of 3; otherwise it is true for even i and
        // false for odd i.
        if (i % 3 != 0) o.finalStatus = i % 2 == 0;
        o.side = texts[(i + 7) % t];
        o.tif = texts[(i + 8) % t];
        // Legs are absent when i % 4 == 1 and empty when i % 4 == 2; otherwise there are i % 3 + 1
        // of them, e.g. i = 8 gives three and i = 4 gives two.
        if (i % 4 != 1) {
            o.legs.emplace(i % 4 == 2 ? 0 : i % 3 + 1);
            for (std::size_t k = 0; k < o.legs->size(); ++k) {
                OrderLeg& leg = (*o.legs)[k];
                // The leg index k shifts each offset, so legs within one order differ from one
                // another.
                leg.instrument = texts[(i + k) % t];
                leg.positionEffect = texts[(i + k + 9) % t];
                leg.price = numbers[(i + k) % n];
                leg.legRatio = numbers[(i + k + 1) % n];
                leg.quantity = numbers[(i + k + 2) % n];
                leg.filledQuantity = numbers[(i + k + 3) % n];
                leg.remainingQuantity = numbers[(i + k + 4) % n];
                leg.averagePrice = numbers[(i + k + 5) % n];
            }
        }
        o.issueTime = texts[(i + 9) % t];
        o.transactionTime = texts[(i + 10) % t];
        o.orderChainId = texts[(i + 11) % t];
        o.quantity = numbers[i % n];
        // limitPrice steps once per 15 orders while quantity rotates each order, so the 150 orders
        // cover many pairings of the two.
        o.limitPrice = numbers[(i / n) % n];
        o.averagePrice = numbers[(i + 6) % n];
        o.filledQuantity = numbers[(i + 7) % n];
        o.remainingQuantity = numbers[(i + 8) % n];
        o.rejectReason = texts[(i + 12) % t];
        o.timeInForce = texts[(i + 13) % t];
        orders.push_back(o);
    }
    return orders;
}

// Comparing with write_member_by_member checks the direct writer against the writer's own comma,
// key and indentation rules instead of a hand-written expected text.
TEST(OrderJson, WritesWhatTheWritersGeneralCallsWrite) {
    // Both styles, as a value and nested in arrays and objects up to four levels deep.
    for (const auto style : {JsonWriter::Style::Compact, JsonWriter::Style::Pretty}) {
        // Depth 0 writes each order as a top-level value; depths 1 to 4 wrap it in nested
        // containers first.
        for (int depth = 0; depth <= 4; ++depth) {
            std::string fast;
            std::string general;
            JsonWriter a(fast, style);
            JsonWriter b(general, style);
            // Even levels open arrays and odd levels open objects, and an object needs a key
            // before its nested value. At depth 2, for example, the order sits inside an object
            // inside an array.
            for (int level = 0; level < depth; ++level) {
                if (level % 2 == 0) {
                    a.begin_array();
                    b.begin_array();
                } else {
                    a.begin_object();
                    b.begin_object();
                    a.key("k");
                    b.key("k");
                }
            }
            for (const Order& order : varied_orders()) {
                // At depth 0 both buffers are cleared before each order, so each comparison covers
                // one top-level order alone.
                if (depth == 0) {
                    fast.clear();
                    general.clear();
                }
                write_order_json(a, order);
                write_member_by_member(b, order);
                // With a nonzero even depth the innermost container is an object (level depth - 1
                // is odd), so the next value must be preceded by a key.
                if (depth != 0 && depth % 2 == 0) {
                    // In an object every order needs a key of its own.
                    a.key("k");
                    b.key("k");
                }
                // The last leg is also written alone through write_order_leg_json, which checks
                // the leg writer outside an enclosing order.
                if (order.legs && !order.legs->empty()) {
                    write_order_leg_json(a, order.legs->back());
                    write_member_by_member(b, order.legs->back());
                    if (depth != 0 && depth % 2 == 0) {
                        a.key("k");
                        b.key("k");
                    }
                }
                // At nonzero depths the buffers keep growing, so this compares all the output
                // written so far and stops at the first mismatch.
                ASSERT_EQ(fast, general) << "depth " << depth;
            }
        }
    }
}

TEST(OrderJson, PrettyOrderStaysInsideItsRoom) {
    // Bytes past the room are left alone (the writer may use the room beyond the text it
    // returns, but no more).
    for (const Order& order : varied_orders()) {
        // depth += 1 + depth gives the depths 0, 1, 3, 7 and 15.
        for (std::size_t depth = 0; depth <= 20; depth += 1 + depth) {
            // room is the number of bytes the caller must provide for this order at this nesting
            // depth.
            const std::size_t room = pretty_order_json_room(order, depth);
            // The 64 bytes of 0xa5 past the room act as a guard: any write beyond the room changes
            // them.
            std::string buffer(room + 64, '\xa5');
            const char* end = write_pretty_order_json(buffer.data(), order, depth);
            // The returned end pointer marks the end of the text and must not lie past the room.
            ASSERT_LE(end, buffer.data() + room);
            ASSERT_EQ(buffer.substr(room), std::string(64, '\xa5'));
            // The same text as the writer's, after its separator and indentation.
            std::string expected;
            JsonWriter w(expected, JsonWriter::Style::Pretty);
            // Opening depth arrays makes the pretty writer indent the order as if it were nested
            // at that depth.
            for (std::size_t level = 0; level < depth; ++level) w.begin_array();
            write_order_json(w, order);
            const std::string_view written(buffer.data(),
                                           static_cast<std::size_t>(end - buffer.data()));
            // The raw text lacks what the writer puts before the value, so it can never be longer,
            // and only the writer's suffix is compared.
            ASSERT_GE(expected.size(), written.size());
            EXPECT_EQ(expected.substr(expected.size() - written.size()), written);
        }
    }
}

}  // namespace
}  // namespace tessaline
