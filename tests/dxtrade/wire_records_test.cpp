/*
 * Exercises decode_json and decode_json_list on the wire record types, checking which JSON texts
 * each type accepts or refuses and what its fields hold after decoding. Field kinds differ:
 * lenient numbers turn bad values into nullopt, strict ones fail the whole decode, and raw fields
 * keep any JSON value as compact text. Duplicate keys fail and unknown keys are ignored. Errors
 * are JsonError values whose text names the key at fault.
 */
#include "core/dxtrade/wire_records.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaline {
namespace {

// Whether a JSON text decodes as T.
template <typename T>
bool decodes(const std::string& json) {
    // Only success matters here, so the error is dropped.
    return decode_json<T>(json).has_value();
}

// orderId keeps any JSON value. Strings lose their quotes, numbers stay as written even past 64
// bits, and other values become compact JSON text. null and absence both give nullopt.
TEST(WireRecords, OrderIdentifierForms) {
    struct Case {
        const char* json;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {R"({"orderId":123})", "123"},
        {R"({"orderId":"123"})", "123"},
        {R"({"orderId":1.5})", "1.5"},
        {R"({"orderId":-7})", "-7"},
        {R"({"orderId":18446744073709551615})", "18446744073709551615"},
        {R"({"orderId":null})", std::nullopt},
        {R"({"orderId":true})", "true"},
        {R"({"orderId":[1, "a", {"k" : 2.0}]})", R"([1,"a",{"k":2.0}])"},
        {R"({})", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto order = decode_json<Order>(c.json);
        ASSERT_TRUE(order.has_value()) << c.json;
        EXPECT_EQ(order->orderId, c.id) << c.json;
    }
}

// Order numbers never fail the decode: anything other than a JSON number reads as nullopt.
TEST(WireRecords, LenientOrderNumbersNeverFail) {
    struct Case {
        const char* json;
        std::optional<double> quantity;
    };
    const Case cases[] = {
        {R"({"quantity":100})", 100.0},          {R"({"quantity":-2.5})", -2.5},
        {R"({"quantity":"100"})", std::nullopt}, {R"({"quantity":null})", std::nullopt},
        {R"({"quantity":[1]})", std::nullopt},   {R"({"quantity":{"a":1}})", std::nullopt},
        {R"({"quantity":true})", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto order = decode_json<Order>(c.json);
        ASSERT_TRUE(order.has_value()) << c.json;
        EXPECT_EQ(order->quantity, c.quantity) << c.json;
    }
    // Leg numbers are lenient in the same way, and the integer 1 reads as 1.0.
    const auto leg = decode_json<OrderLeg>(R"({"price":"x","legRatio":1,"averagePrice":false})");
    ASSERT_TRUE(leg.has_value());
    EXPECT_EQ(leg->price, std::nullopt);
    EXPECT_EQ(leg->legRatio, 1.0);
    EXPECT_EQ(leg->averagePrice, std::nullopt);
}

TEST(WireRecords, AcceptsAndRefusesByKind) {
    struct Case {
        const char* json;
        bool ok;
    };
    // Position numbers are strict; texts must be strings; integers must be integral.
    const Case positions[] = {
        {R"({"quantity":"100"})", false},
        {R"({"quantity":100})", true},
        {R"({"quantity":null,"symbol":null,"positionKey":null})", true},
        {R"({"time":1.5})", false},
        {R"({"time":1e3})", false},
        {R"({"time":9223372036854775807})", true},
        {R"({"time":9223372036854775808})", false},
        {R"({"symbol":5})", false},
        {R"({"positionKey":{"instrumentId":7,"positionCode":"A"}})", true},
        {R"({"positionKey":{"positionCode":1}})", false},
        {R"({"positionKey":[]})", false},
        {R"({"uid":"a","uid":"b"})", false},
        {R"({"unknown":[1,{"x":null}],"other":"y"})", true},
        {R"([])", false},
    };
    // time takes only integer literals that fit a signed 64-bit value. 1e3 fails even though its
    // value is whole, and 9223372036854775808 is one past the maximum. positionKey must be an
    // object with a string positionCode, and a top-level array fails.
    for (const Case& c : positions) EXPECT_EQ(decodes<Position>(c.json), c.ok) << c.json;

    // A duplicate key fails even when its first value is null. finalStatus must be a bool, version
    // an integer, and legs either null or an array whose every element decodes.
    const Case orders[] = {
        {R"({"side":"BUY","side":"SELL"})", false},
        {R"({"side":null,"side":"SELL"})", false},
        {R"({"extra":[1,2,3],"side":"BUY"})", true},
        {R"({"finalStatus":1})", false},
        {R"({"finalStatus":false})", true},
        {R"({"legs":null})", true},
        {R"({"legs":{}})", false},
        {R"({"legs":[{"quantity":"1"},{"instrument":3}]})", false},
        {R"({"version":"1"})", false},
    };
    for (const Case& c : orders) EXPECT_EQ(decodes<Order>(c.json), c.ok) << c.json;

    // Precisions must fit a signed 32-bit int at both ends. additionalFields is null or an object
    // of strings, and open must be a bool.
    const Case instruments[] = {
        {R"({"precision":2147483647})", true},
        {R"({"precision":2147483648})", false},
        {R"({"quantityPrecision":-2147483649})", false},
        {R"({"additionalFields":{"a":"1","b":"2"}})", true},
        {R"({"additionalFields":{"a":1}})", false},
        {R"({"additionalFields":null})", true},
        {R"({"open":"true"})", false},
    };
    for (const Case& c : instruments) EXPECT_EQ(decodes<Instrument>(c.json), c.ok) << c.json;
}

TEST(WireRecords, DecodesAFullOrder) {
    const auto order = decode_json<Order>(
        R"({"account":"A1","orderId":9,"orderCode":"C9","version":3,"legCount":1,"type":"LIMIT",)"
        R"("instrument":"AAPL","status":"WORKING","finalStatus":false,"side":"BUY","tif":"DAY",)"
        R"("legs":[{"instrument":"AAPL","positionEffect":"OPEN","price":10.5,"legRatio":1,)"
        R"("quantity":5,"filledQuantity":0,"remainingQuantity":5}],"orderChainId":"9",)"
        R"("quantity":5,"limitPrice":10.5,"instruments":{"AAPL" : [1, 2]},"createdTime":1000})");
    // On failure the error text is printed along with the test failure.
    ASSERT_TRUE(order.has_value()) << order.error().text();
    EXPECT_EQ(order->account, "A1");
    EXPECT_EQ(order->orderId, "9");
    EXPECT_EQ(order->version, 3);
    EXPECT_EQ(order->finalStatus, false);
    ASSERT_TRUE(order->legs.has_value());
    ASSERT_EQ(order->legs->size(), 1u);
    EXPECT_EQ(order->legs->front().positionEffect, "OPEN");
    EXPECT_EQ(order->legs->front().price, 10.5);
    EXPECT_EQ(order->legs->front().averagePrice, std::nullopt);
    // instruments stays raw JSON, stored without the spaces of the input.
    EXPECT_EQ(order->instruments, RawJson{R"({"AAPL":[1,2]})"});
    EXPECT_EQ(order->createdTime, 1000);
    EXPECT_EQ(order->side, "BUY");
}

TEST(WireRecords, ErrorsNameTheKey) {
    const auto duplicate = decode_json<Order>(R"({"side":"BUY","side":"SELL"})");
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(duplicate.error().kind(), BrokerError::Kind::JsonError);
    // The duplicate message quotes the key in backticks.
    EXPECT_NE(duplicate.error().text().find("duplicate field `side`"), std::string::npos);

    const auto kind = decode_json<Position>(R"({"quantity":"100"})");
    ASSERT_FALSE(kind.has_value());
    EXPECT_NE(kind.error().text().find("quantity"), std::string::npos);

    // id is required for an account, and its absence is reported as a missing field.
    const auto missing = decode_json<DxTradeAccount>(R"({"accountCode":"X"})");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().text().find("missing field `id`"), std::string::npos);

    // Text that is not JSON fails as well.
    EXPECT_FALSE(decode_json<Order>("{not json").has_value());
}

TEST(WireRecords, DayPriceNumbers) {
    struct Case {
        const char* json;
        bool ok;
        std::optional<double> day_high;
    };
    // dayHigh takes a number, a numeric string (with an exponent or a leading plus), or NaN or
    // nan, which reads as nullopt. Other strings, including empty ones and those with trailing
    // characters, fail, as do bools, arrays and objects.
    const Case cases[] = {
        {R"({"dayHigh":12.5})", true, 12.5},
        {R"({"dayHigh":"12.5"})", true, 12.5},
        {R"({"dayHigh":"-3e2"})", true, -300.0},
        {R"({"dayHigh":"+4"})", true, 4.0},
        {R"({"dayHigh":"NaN"})", true, std::nullopt},
        {R"({"dayHigh":"nan"})", true, std::nullopt},
        {R"({"dayHigh":null})", true, std::nullopt},
        {R"({})", true, std::nullopt},
        {R"({"dayHigh":"n/a"})", false, std::nullopt},
        {R"({"dayHigh":""})", false, std::nullopt},
        {R"({"dayHigh":"12.5x"})", false, std::nullopt},
        {R"({"dayHigh":true})", false, std::nullopt},
        {R"({"dayHigh":[1]})", false, std::nullopt},
        {R"({"dayHigh":{}})", false, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto summary = decode_json<SummaryWire>(c.json);
        // Success or failure must match before the value is examined.
        ASSERT_EQ(summary.has_value(), c.ok) << c.json;
        if (c.ok) {
            EXPECT_EQ(summary->dayHigh, c.day_high) << c.json;
        }
    }
}

TEST(WireRecords, ShortLocateOrderDefaultsAndRequiredId) {
    // Only orderId is required, and it must be a number. Other fields take defaults, but an
    // explicit null for offerPrice or symbol fails rather than keeping the default.
    const auto only_id = decode_json<ShortLocateOrderWire>(R"({"orderId":5})");
    ASSERT_TRUE(only_id.has_value());
    ShortLocateOrderWire expected;
    expected.orderId = 5;
    EXPECT_EQ(*only_id, expected);
    EXPECT_FALSE(decodes<ShortLocateOrderWire>(R"({"symbol":"X"})"));
    EXPECT_FALSE(decodes<ShortLocateOrderWire>(R"({"orderId":5,"offerPrice":null})"));
    EXPECT_FALSE(decodes<ShortLocateOrderWire>(R"({"orderId":5,"symbol":null})"));
    EXPECT_FALSE(decodes<ShortLocateOrderWire>(R"({"orderId":"5"})"));
}

TEST(WireRecords, RequiredKeysOfLadderAndTimeAndSales) {
    struct Case {
        const char* json;
        bool ok;
    };
    // orderBookSymbol needs both symbol and modelFilter. Each bid or ask needs price and size,
    // each market maker entry needs an exchangeCode, and asks may not be null.
    const Case books[] = {
        {R"({"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"}})", true},
        {R"({"orderBookSymbol":{"symbol":"A"}})", false},
        {R"({"bids":[]})", false},
        {R"({"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"bids":[{"price":1}]})", false},
        {R"({"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"bids":[{"price":1,"size":2,)"
         R"("marketMakerTOs":[{"exchangeCode":"X"}]}]})",
         true},
        {R"({"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"asks":[{"price":1,"size":2,)"
         R"("marketMakerTOs":[{"size":3}]}]})",
         false},
        {R"({"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"asks":null})", false},
    };
    for (const Case& c : books) EXPECT_EQ(decodes<LadderBookWire>(c.json), c.ok) << c.json;

    // symbol is required and list may be absent, but each list entry needs both time and price.
    const Case sales[] = {
        {R"({"symbol":"A"})", true},
        {R"({"symbol":"A","list":[{"time":1,"price":2,"size":3}]})", true},
        {R"({"symbol":"A","list":[{"price":2,"size":3}]})", false},
        {R"({"symbol":"A","list":[{"time":1,"size":3}]})", false},
        {R"({"list":[]})", false},
    };
    for (const Case& c : sales) EXPECT_EQ(decodes<TimeAndSaleSymbolWire>(c.json), c.ok) << c.json;
}

TEST(WireRecords, SuggestResponses) {
    // A missing root and an empty root both give no suggests, but a null root fails.
    const auto no_root = decode_json<MultiAssetSuggestResponse>("{}");
    ASSERT_TRUE(no_root.has_value());
    EXPECT_TRUE(no_root->root.suggests.empty());
    const auto empty_root = decode_json<MultiAssetSuggestResponse>(R"({"root":{}})");
    ASSERT_TRUE(empty_root.has_value());
    EXPECT_TRUE(empty_root->root.suggests.empty());
    EXPECT_FALSE(decodes<MultiAssetSuggestResponse>(R"({"root":null})"));

    const auto one = decode_json<MultiAssetSuggestResponse>(
        R"({"root":{"suggests":[{"id":42,"name":"AAPL","tickSize":0.01,"x":1}]}})");
    ASSERT_TRUE(one.has_value());
    ASSERT_EQ(one->root.suggests.size(), 1u);
    // id is raw JSON, so the number 42 keeps the text "42"; the unknown key x is ignored.
    EXPECT_EQ(one->root.suggests[0].id, RawJson{"42"});
    EXPECT_EQ(one->root.suggests[0].name, "AAPL");
    EXPECT_EQ(one->root.suggests[0].tickSize, 0.01);
}

TEST(WireRecords, SettingsAndRoutesMaps) {
    // settings is required and must be an object of strings. Values are kept as given, including
    // empty ones and pipe characters.
    EXPECT_FALSE(decodes<UserSettingsBody>("{}"));
    EXPECT_FALSE(decodes<UserSettingsBody>(R"({"settings":{"a":1}})"));
    EXPECT_FALSE(decodes<UserSettingsBody>(R"({"settings":null})"));
    const auto settings = decode_json<UserSettingsBody>(R"({"settings":{"a":"x|y","b":""}})");
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->settings, (UserSettingsMap{{"a", "x|y"}, {"b", ""}}));

    // defaultRoutes is required and maps each account to a map from asset type to route text. An
    // account with no routes stays as an empty map.
    EXPECT_FALSE(decodes<DefaultRoutesBody>("{}"));
    EXPECT_FALSE(decodes<DefaultRoutesBody>(R"({"defaultRoutes":{"A1":{"STOCK":1}}})"));
    const auto routes =
        decode_json<DefaultRoutesBody>(R"({"defaultRoutes":{"A1":{"STOCK":"ARCA"},"A2":{}}})");
    ASSERT_TRUE(routes.has_value());
    EXPECT_EQ(routes->defaultRoutes, (DefaultRouteMap{{"A1", {{"STOCK", "ARCA"}}}, {"A2", {}}}));
}

TEST(WireRecords, AccountsAndTheirIds) {
    EXPECT_FALSE(decodes<DxTradeAccount>("{}"));
    struct Case {
        const char* json;
        std::string id;
    };
    // to_account_info renders id as text: strings lose their quotes and escapes, null becomes
    // empty, and other values become compact JSON text.
    const Case cases[] = {
        {R"({"id":12345})", "12345"},
        {R"({"id":"ACC-1"})", "ACC-1"},
        {R"({"id":"a\"b"})", "a\"b"},
        {R"({"id":null})", ""},
        {R"({"id":2.5})", "2.5"},
        {R"({"id":false})", "false"},
        {R"({"id":{"b":1, "a":[true]}})", R"({"b":1,"a":[true]})"},
    };
    for (const Case& c : cases) {
        const auto account = decode_json<DxTradeAccount>(c.json);
        ASSERT_TRUE(account.has_value()) << c.json;
        EXPECT_EQ(to_account_info(*account).id, c.id) << c.json;
    }
    const auto number = decode_json<DxTradeAccount>(R"({"id":12345})");
    // The decoded id itself keeps the raw JSON text.
    EXPECT_EQ(number->id, RawJson{"12345"});

    const auto full = decode_json<DxTradeAccount>(
        R"({"id":"A","accountCode":"C","paperMoney":true,"cashType":"MARGIN",)"
        R"("tradeAssetTypes":["STOCK","OPTION"],"currency":"USD"})");
    ASSERT_TRUE(full.has_value());
    const AccountInfo info = to_account_info(*full);
    // paper comes from paperMoney, and the asset types keep their order.
    EXPECT_EQ(info, (AccountInfo{"A", "C", "MARGIN", std::vector<std::string>{"STOCK", "OPTION"},
                                 "USD", true}));
    // Without paperMoney, paper is nullopt rather than false.
    EXPECT_EQ(to_account_info(*decode_json<DxTradeAccount>(R"({"id":"A"})")).paper, std::nullopt);

    // currentAccount may be null and an absent availableAccounts means empty. A null list, or any
    // element without an id, fails.
    const auto body = decode_json<AccountsBody>(R"({"currentAccount":null})");
    ASSERT_TRUE(body.has_value());
    EXPECT_FALSE(body->currentAccount.has_value());
    EXPECT_TRUE(body->availableAccounts.empty());
    EXPECT_FALSE(decodes<AccountsBody>(R"({"availableAccounts":null})"));
    EXPECT_FALSE(decodes<AccountsBody>(R"({"availableAccounts":[{"id":1},{"code":2}]})"));
}

TEST(WireRecords, MetricsBodyAndQuoteNulls) {
    // allMetrics may be null, but its values must be numbers, not numeric strings.
    const auto null_metrics = decode_json<AccountMetricsBody>(R"({"allMetrics":null})");
    ASSERT_TRUE(null_metrics.has_value());
    EXPECT_FALSE(null_metrics->allMetrics.has_value());
    EXPECT_FALSE(decodes<AccountMetricsBody>(R"({"allMetrics":{"equity":"1"}})"));

    // A null bid leaves nullopt, and the integer ask reads as 2.0.
    const auto quote = decode_json<QuoteWire>(R"({"symbol":"A","bid":null,"ask":2,"date":5})");
    ASSERT_TRUE(quote.has_value());
    EXPECT_EQ(quote->bid, std::nullopt);
    EXPECT_EQ(quote->ask, 2.0);
    EXPECT_EQ(quote->date, 5);
}

// A list decodes only when it is an array whose every element decodes. An empty object passes as a
// QuoteWire, but an array element does not.
TEST(WireRecords, ListsFailOnOneBadElement) {
    EXPECT_TRUE(decode_json_list<QuoteWire>(R"([{"symbol":"A"},{}])").has_value());
    EXPECT_FALSE(decode_json_list<QuoteWire>(R"([{"symbol":"A"},[]])").has_value());
    EXPECT_FALSE(decode_json_list<QuoteWire>(R"({})").has_value());
}

}  // namespace
}  // namespace tessaline
