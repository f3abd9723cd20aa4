/*
 * Tests the path of a push message from text to state. decode_message parses a JSON envelope with
 * a string type, an optional accountId and an optional body into a PushEvent: a typed update for
 * types it reads, or push::Unhandled otherwise. to_updates turns one event into StreamUpdates, and
 * apply_push_event applies them to an AccountState. A type that is read but whose body does not
 * decode becomes an Unhandled carrying a failure text, which to_updates reports as one Unreadable
 * update; an unknown type carries no failure and yields no updates.
 */
#include "core/dxtrade/push_decode.h"

#include <gtest/gtest.h>

#include <string>

#include "core/dxtrade/push_envelope.h"

namespace tessaline {
namespace {

// A text that does not decode fails the test, but a placeholder Unhandled is returned so the
// caller's own comparison still runs and reports a mismatch.
PushEvent decoded(const std::string& text) {
    auto event = decode_message(text);
    EXPECT_TRUE(event.has_value()) << text;
    return event ? std::move(*event) : PushEvent{push::Unhandled{"<none>", {}}};
}

TEST(PushDecode, TextsThatAreNotEnvelopesYieldNothing) {
    // Non-objects, a type that is missing or not a string, truncated or trailing text, a member
    // repeated anywhere in the envelope, and a bad literal in the body or in another member all
    // yield no event.
    const char* texts[] = {
        "X",
        "42",
        "",
        "[]",
        R"("ORDERS")",
        R"({"body":[]})",
        R"({"type":5,"body":[]})",
        R"({"type":null})",
        R"({"type":"ORDERS","body":[])",
        R"({"type":"ORDERS","body":[]} x)",
        R"({"type":"ORDERS","type":"ORDERS","body":[]})",
        R"({"type":"ORDERS","body":[],"body":[]})",
        R"({"type":"ORDERS","accountId":1,"accountId":2,"body":[]})",
        R"({"type":"ORDERS","body":[tru]})",
        R"({"type":"ORDERS","other":nul,"body":[]})",
    };
    for (const char* text : texts) EXPECT_FALSE(decode_message(text).has_value()) << text;
}

TEST(PushDecode, AccountIdTextForms) {
    struct Case {
        // A string accountId is kept without its quotes, null or missing gives empty text, and any
        // other JSON is kept in compact form, so spaces are dropped.
        const char* account_id;  // JSON text of the envelope's accountId, or null for none
        std::string text;
    };
    const Case cases[] = {
        {"12345", "12345"},
        {R"("A-1")", "A-1"},
        {"null", ""},
        {nullptr, ""},
        {"true", "true"},
        {"1.5", "1.5"},
        {R"([1, "a"])", R"([1,"a"])"},
        {R"({"k" : 1})", R"({"k":1})"},
        {"-3", "-3"},
    };
    for (const Case& c : cases) {
        std::string text = R"({"type":"ORDERS","body":[])";
        if (c.account_id) text += std::string(R"(,"accountId":)") + c.account_id;
        text += "}";
        // An empty body array still yields one Orders event, with no orders in it.
        EXPECT_EQ(decoded(text), PushEvent(update::Orders{c.text, {}})) << text;
    }
}

// A known type that does not decode says which member failed and what was expected, never the
// value, and yields one Unreadable update; a type that is not read yields nothing.
TEST(PushDecode, UnknownTypesAndBadBodiesAreUnhandled) {
    struct Case {
        const char* text;
        push::Unhandled expected;
    };
    // Each expected value holds the type, the body's compact raw text ("null" when there is none)
    // and the failure text. A lower-case "quote" is not the QUOTE type, so it is unknown and has
    // no failure. The QUOTE case fails as a whole because of its single non-object element 5.
    const Case cases[] = {
        {R"({"type":"quote","body":[{"symbol":"A"}]})", {"quote", {R"([{"symbol":"A"}])"}}},
        {R"({"type":"SOMETHING"})", {"SOMETHING", {"null"}}},
        {R"({"type":"ORDERS","body":{}})", {"ORDERS", {"{}"}, "orders: expected an array"}},
        {R"({"type":"ORDERS"})", {"ORDERS", {"null"}, "orders body: missing"}},
        {R"({"type":"ORDERS","body":[{"side":1}]})",
         {"ORDERS", {R"([{"side":1}])"}, "order side: expected a string"}},
        {R"({"type":"POSITIONS","body":[{"quantity":"100"}]})",
         {"POSITIONS", {R"([{"quantity":"100"}])"}, "position quantity: expected a number"}},
        // One bad element spoils the whole list.
        {R"({"type":"QUOTE","body":[{"symbol":"A","bid":1},5]})",
         {"QUOTE", {R"([{"symbol":"A","bid":1},5])"}, "quote: expected an object"}},
        {R"({"type":"TRADE","body":[{"symbol":"A","volume":1.5}]})",
         {"TRADE", {R"([{"symbol":"A","volume":1.5}])"}, "trade volume: expected an integer"}},
        {R"({"type":"SUMMARY","body":[{"dayHigh":"n/a"}]})",
         {"SUMMARY", {R"([{"dayHigh":"n/a"}])"}, "summary dayHigh: expected a decimal number"}},
        {R"({"type":"ACCOUNTS","body":{"availableAccounts":[{"accountCode":"X"}]}})",
         {"ACCOUNTS",
          {R"({"availableAccounts":[{"accountCode":"X"}]})"},
          "accounts availableAccounts.id: missing"}},
        {R"({"type":"USER_SETTINGS","body":{"settings":{"a":1}}})",
         {"USER_SETTINGS",
          {R"({"settings":{"a":1}})"},
          "user settings settings.*: expected a string"}},
        {R"({"type":"SHORT_LOCATE_UPDATE","body":{"symbol":"A"}})",
         {"SHORT_LOCATE_UPDATE", {R"({"symbol":"A"})"}, "short locate update id: missing"}},
        {R"({"type":"SHORT_LOCATE_QUOTE","body":{"id":7}})",
         {"SHORT_LOCATE_QUOTE", {R"({"id":7})"}, "short locate quote id: expected a string"}},
        {R"({"type":"SHORT_LOCATE_ORDER","body":[{"symbol":"A"}]})",
         {"SHORT_LOCATE_ORDER", {R"([{"symbol":"A"}])"}, "short locate order orderId: missing"}},
        {R"({"type":"INSTRUMENTS","body":{}})",
         {"INSTRUMENTS", {"{}"}, "instruments: expected an array"}},
        {R"({"type":"CMEG_DEFAULT_BROKERAGE_ROUTING","body":{}})",
         {"CMEG_DEFAULT_BROKERAGE_ROUTING", {"{}"}, "default routes defaultRoutes: missing"}},
        {R"({"type":"LADDER","body":[{"bids":[]}]})",
         {"LADDER", {R"([{"bids":[]}])"}, "ladder book orderBookSymbol: missing"}},
        {R"({"type":"TIME_AND_SALE","body":[{"list":[]}]})",
         {"TIME_AND_SALE", {R"([{"list":[]}])"}, "time and sale symbol: missing"}},
        {R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{"destinationCodes":[1]}})",
         {"SHORT_LOCATE_DESTINATIONS",
          {R"({"destinationCodes":[1]})"},
          "short locate destinations destinationCodes: expected a string"}},
        {R"({"type":"ACCOUNT_METRICS","body":{"allMetrics":{"equity":"1"}}})",
         {"ACCOUNT_METRICS",
          {R"({"allMetrics":{"equity":"1"}})"},
          "account metrics allMetrics.equity: expected a number"}},
        {R"({"type":"MESSAGE","body":{}})", {"MESSAGE", {"{}"}, "messages: expected an array"}},
        {R"({"type":"MESSAGE","body":[{"messageCategory":"OTHER"}]})",
         {"MESSAGE", {R"([{"messageCategory":"OTHER"}])"}}},
    };
    for (const Case& c : cases) {
        const PushEvent event = decoded(c.text);
        EXPECT_EQ(event, PushEvent(c.expected)) << c.text;
        std::vector<StreamUpdate> expected;
        // Only a failure text leads to an Unreadable update, which also carries the
        // account_data_kind of the type. Unknown types, and a MESSAGE of a category that is not
        // read, give an empty list.
        if (!c.expected.failure.empty())
            expected.emplace_back(update::Unreadable{
                c.expected.type, account_data_kind(c.expected.type), c.expected.failure});
        EXPECT_EQ(to_updates(event), expected) << c.text;
    }
}

// The id is taken only from a string accountId inside the body. The envelope's accountId is
// ignored, and a numeric id, a missing body or a body that is not an object all give an empty id,
// still as exactly one update.
TEST(PushDecode, AccountSwitchedTakesTheBodysStringAccountId) {
    struct Case {
        const char* text;
        std::string id;
    };
    const Case cases[] = {
        {R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"A2"}})", "A2"},
        {R"({"type":"ACCOUNT_SWITCHED","accountId":"A9","body":{"accountId":42}})", ""},
        {R"({"type":"ACCOUNT_SWITCHED","accountId":"A9"})", ""},
        {R"({"type":"ACCOUNT_SWITCHED","body":"A2"})", ""},
        {R"({"type":"ACCOUNT_SWITCHED","body":[1]})", ""},
    };
    for (const Case& c : cases) {
        const PushEvent event = decoded(c.text);
        EXPECT_EQ(event, PushEvent(update::AccountSwitched{c.id})) << c.text;
        const auto updates = to_updates(event);
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(updates[0], StreamUpdate(update::AccountSwitched{c.id}));
    }
}

// The numeric id 7 becomes "7", and the current account is read on its own rather than looked up
// in the list. The live account has no code but has a currency.
TEST(PushDecode, AccountsBecomeAccountInfos) {
    const PushEvent event = decoded(
        R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":7,"accountCode":"C7",)"
        R"("paperMoney":true},"availableAccounts":[{"id":7,"accountCode":"C7","paperMoney":true},)"
        R"({"id":"L1","paperMoney":false,"currency":"USD"}]}})");
    const auto updates = to_updates(event);
    ASSERT_EQ(updates.size(), 1u);
    AccountInfo paper{"7", "C7", std::nullopt, std::nullopt, std::nullopt, true};
    AccountInfo live{"L1", std::nullopt, std::nullopt, std::nullopt, "USD", false};
    EXPECT_EQ(updates[0], StreamUpdate(update::Accounts{{paper, live}, paper}));

    // An empty body gives a default Accounts update, with no list and no current account.
    const auto no_current = to_updates(decoded(R"({"type":"ACCOUNTS","body":{}})"));
    ASSERT_EQ(no_current.size(), 1u);
    EXPECT_EQ(no_current[0], StreamUpdate(update::Accounts{}));
}

// The metrics take the envelope's accountId, the integer 7 is stored as 7.0, and the null
// dayOpenPl stays unset.
TEST(PushDecode, MetricsTakeTheEnvelopeAccount) {
    const auto updates = to_updates(decoded(
        R"({"type":"ACCOUNT_METRICS","accountId":"A1","body":{"allMetrics":{"equity":100.5,)"
        R"("cashWithoutLoan":7,"dayOpenPl":null}}})"));
    ASSERT_EQ(updates.size(), 1u);
    AccountMetrics metrics;
    metrics.equity = 100.5;
    metrics.cashWithoutLoan = 7.0;
    EXPECT_EQ(updates[0], StreamUpdate(update::Metrics{metrics, "A1"}));

    // With no allMetrics and no accountId, the update holds default metrics and an empty id.
    const auto empty = to_updates(decoded(R"({"type":"ACCOUNT_METRICS","body":{}})"));
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0], StreamUpdate(update::Metrics{AccountMetrics{}, ""}));
}

// The first order gets the envelope account "A1", SELL from quantity -3, tif from timeInForce, and
// its times formatted from epoch milliseconds. The second order keeps all its own fields,
// including its account OTHER. A numeric and a string orderId are both accepted.
TEST(PushDecode, OrdersAreCompleted) {
    const PushEvent event =
        decoded(R"({"type":"ORDERS","accountId":"A1","body":[)"
                R"({"orderId":1,"quantity":-3,"instruments":{"B":1,"A":2},"timeInForce":"GTC",)"
                R"("createdTime":1714555800000,"modifiedTime":1714555860000},)"
                R"({"orderId":"2","account":"OTHER","instrument":"X","side":"BUY","quantity":-1,)"
                R"("tif":"DAY","timeInForce":"GTC","issueTime":"t0","transactionTime":"t1",)"
                R"("lastFillTime":1714555800000}]})");
    const auto* orders = std::get_if<update::Orders>(&event);
    ASSERT_NE(orders, nullptr);
    EXPECT_EQ(orders->account_id, "A1");
    ASSERT_EQ(orders->orders.size(), 2u);
    const Order& first = orders->orders[0];
    EXPECT_EQ(first.account, "A1");
    EXPECT_EQ(first.instrument, "A");
    EXPECT_EQ(first.side, "SELL");
    EXPECT_EQ(first.tif, "GTC");
    EXPECT_EQ(first.issueTime, "2024-05-01T09:30:00Z");
    EXPECT_EQ(first.transactionTime, "2024-05-01T09:31:00Z");
    const Order& second = orders->orders[1];
    EXPECT_EQ(second.account, "OTHER");
    EXPECT_EQ(second.instrument, "X");
    EXPECT_EQ(second.side, "BUY");
    EXPECT_EQ(second.tif, "DAY");
    EXPECT_EQ(second.issueTime, "t0");
    EXPECT_EQ(second.transactionTime, "t1");

    const auto updates = to_updates(event);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(std::get<update::Orders>(updates[0]).orders, orders->orders);
}

// The numeric instrumentId 99 is kept as the text "99", takeProfit is kept as compact raw JSON,
// and the null stopLoss stays unset.
TEST(PushDecode, PositionsKeepTheirRawFields) {
    const auto updates = to_updates(
        decoded(R"({"type":"POSITIONS","accountId":"A1","body":[{"uid":"p1","quantity":-5,)"
                R"("positionKey":{"instrumentId":99,"positionCode":"AAPL"},)"
                R"("takeProfit":{"price": 12.0,"on":true},"stopLoss":null}]})"));
    ASSERT_EQ(updates.size(), 1u);
    Position position;
    position.uid = "p1";
    position.quantity = -5.0;
    position.positionKey = PositionKey{"99", "AAPL"};
    position.takeProfit = RawJson{R"({"price":12.0,"on":true})"};
    EXPECT_EQ(updates[0], StreamUpdate(update::Positions{"A1", {position}}));
}

TEST(PushDecode, QuotesTradesAndSummaries) {
    struct Case {
        const char* text;
        std::vector<PriceUpdate> prices;
    };
    // Quote and trade entries without a symbol are dropped, and a null bid stays unset. A trade's
    // quantity and lastDirection are not carried into the price. A SUMMARY, even one with a "NaN"
    // dayHigh, and an empty QUOTE list both give no price updates.
    const Case cases[] = {
        {R"({"type":"QUOTE","body":[{"symbol":"A","bid":1.5,"ask":1.6,"markPrice":1.55,)"
         R"("date":1700000000000},{"bid":9},{"symbol":"B","bid":null}]})",
         {PriceUpdate{1.5, 1.6, 1.55, 1700000000000, std::nullopt, "A"},
          PriceUpdate{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "B"}}},
        {R"({"type":"TRADE","body":[{"symbol":"A","last":2.5,"time":5,"volume":100,)"
         R"("quantity":3,"lastDirection":1},{"last":1}]})",
         {PriceUpdate{std::nullopt, std::nullopt, 2.5, 5, 100, "A"}}},
        {R"({"type":"SUMMARY","body":[{"symbol":"A","dayHigh":"NaN","dayLow":"1.5"}]})", {}},
        {R"({"type":"QUOTE","body":[]})", {}},
    };
    for (const Case& c : cases) {
        std::vector<StreamUpdate> expected;
        for (const PriceUpdate& price : c.prices) expected.emplace_back(update::Price{price});
        EXPECT_EQ(to_updates(decoded(c.text)), expected) << c.text;
    }
}

TEST(PushDecode, ShortLocateMessages) {
    const auto destinations = to_updates(decoded(
        R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{"destinationCodes":["LOC1","LOC2"]}})"));
    ASSERT_EQ(destinations.size(), 1u);
    EXPECT_EQ(destinations[0], StreamUpdate(update::ShortLocateDestinations{{"LOC1", "LOC2"}}));

    // All four types read the same body into one ShortLocateRequest. requestId becomes the id,
    // createdTime 0 becomes epoch text, QUOTED becomes Quoted, and total_cost is derived as 100
    // shares times 0.05 = 5.0.
    for (const char* type : {"SHORT_LOCATE_UPDATE", "SHORT_LOCATE_QUOTE", "SHORT_LOCATE_STATUS",
                             "SHORT_LOCATE_REQUEST"}) {
        const std::string text = std::string(R"({"type":")") + type +
                                 R"(","body":{"requestId":"r1","symbol":"GME","status":"QUOTED",)"
                                 R"("availableQuantity":100,"rate":0.05,"createdTime":0,)"
                                 R"("expiresAt":"soon"}})";
        const auto updates = to_updates(decoded(text));
        ASSERT_EQ(updates.size(), 1u) << type;
        ShortLocateRequest expected;
        expected.id = "r1";
        expected.symbol = "GME";
        expected.created_at = "1970-01-01T00:00:00Z";
        expected.expires_at = "soon";
        expected.available_quantity = 100;
        expected.rate_per_share = 0.05;
        expected.total_cost = 5.0;
        expected.status = ShortLocateStatus::Quoted;
        EXPECT_EQ(updates[0], StreamUpdate(update::ShortLocate{expected})) << type;
    }

    // Each locate order becomes its own update. The numeric orderId -4 becomes "-4" and provider
    // becomes the destination. EXPIRED maps to Expired with no expiry, while LOCATE_OFFER_RECEIVED
    // maps to Quoted with an empty expiry and with offerQuantity as the available quantity.
    const auto orders = to_updates(decoded(
        R"({"type":"SHORT_LOCATE_ORDER","body":[{"orderId":-4,"symbol":"A","provider":"P",)"
        R"("createdTime":1000,"state":"EXPIRED","requestedQuantity":10},)"
        R"({"orderId":5,"createdTime":2000,"state":"LOCATE_OFFER_RECEIVED","offerQuantity":50,)"
        R"("offerPrice":0.1,"totalPrice":5.0}]})"));
    ASSERT_EQ(orders.size(), 2u);
    const auto& first = std::get<update::ShortLocate>(orders[0]).request;
    EXPECT_EQ(first.id, "-4");
    EXPECT_EQ(first.destination, "P");
    EXPECT_EQ(first.status, ShortLocateStatus::Expired);
    EXPECT_EQ(first.expires_at, std::nullopt);
    const auto& second = std::get<update::ShortLocate>(orders[1]).request;
    EXPECT_EQ(second.id, "5");
    EXPECT_EQ(second.created_at, "1970-01-01T00:00:02Z");
    EXPECT_EQ(second.status, ShortLocateStatus::Quoted);
    EXPECT_EQ(second.expires_at, "");
    EXPECT_EQ(second.available_quantity, 50);
}

// A numeric instrument id becomes text, and an entry without an id, like MSFT, is still kept.
// Default routes are keyed by account and then by kind, and user settings keep their keys and
// values verbatim.
TEST(PushDecode, InstrumentsRoutesAndSettings) {
    const auto instruments = to_updates(
        decoded(R"({"type":"INSTRUMENTS","body":[{"id":10,"symbol":"AAPL","precision":2,)"
                R"("additionalFields":{"etb":"true"}},{"symbol":"MSFT"}]})"));
    ASSERT_EQ(instruments.size(), 1u);
    const auto& list = std::get<update::Instruments>(instruments[0]).instruments;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "10");
    EXPECT_EQ(list[0].precision, 2);
    EXPECT_EQ(list[0].additionalFields, (std::map<std::string, std::string>{{"etb", "true"}}));
    EXPECT_EQ(list[1].symbol, "MSFT");

    const auto routes = to_updates(decoded(
        R"({"type":"CMEG_DEFAULT_BROKERAGE_ROUTING","body":{"defaultRoutes":{"A1":{"STOCK":"R"}}}})"));
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0], StreamUpdate(update::DefaultRoutes{{{"A1", {{"STOCK", "R"}}}}}));

    const auto settings = to_updates(decoded(
        R"({"type":"USER_SETTINGS","body":{"settings":{"DEFAULT_ORDER_ROUTE_A1 STOCK":"R|1"}}})"));
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0],
              StreamUpdate(update::UserSettings{{{"DEFAULT_ORDER_ROUTE_A1 STOCK", "R|1"}}}));
}

// Only books whose modelFilter is exactly "ORDER" become Depth updates; "MM" and a lower-case
// "order" are dropped. A market maker without a size gets 0, and a book with no bids or asks gets
// empty sides.
TEST(PushDecode, LadderKeepsOrderBooksOnly) {
    const auto updates = to_updates(decoded(
        R"({"type":"LADDER","body":[)"
        R"({"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"bids":[{"price":10.5,)"
        R"("size":3,"marketMakerTOs":[{"exchangeCode":"ARCA","size":2},{"exchangeCode":"NSDQ"}]}],)"
        R"("asks":[{"price":10.6,"size":1}]},)"
        R"({"orderBookSymbol":{"symbol":"B","modelFilter":"MM"},"bids":[{"price":1,"size":1}]},)"
        R"({"orderBookSymbol":{"symbol":"C","modelFilter":"order"}},)"
        R"({"orderBookSymbol":{"symbol":"D","modelFilter":"ORDER"}}]})"));
    DepthBook a{"A", {DepthLevel{10.5, 3, {{"ARCA", 2}, {"NSDQ", 0}}}}, {DepthLevel{10.6, 1, {}}}};
    DepthBook d{"D", {}, {}};
    EXPECT_EQ(updates, (std::vector<StreamUpdate>{update::Depth{a}, update::Depth{d}}));

    // When no book qualifies, the LADDER event gives no updates at all.
    EXPECT_TRUE(
        to_updates(
            decoded(
                R"({"type":"LADDER","body":[{"orderBookSymbol":{"symbol":"B","modelFilter":"MM"}}]})"))
            .empty());
}

// Each list entry becomes its own update with its book's symbol, in list order. A missing exchange
// code becomes empty, a fractional size is kept, and an empty list adds nothing.
TEST(PushDecode, TimeAndSalesFlattenInOrder) {
    const auto updates = to_updates(decoded(
        R"({"type":"TIME_AND_SALE","body":[)"
        R"({"symbol":"A","list":[{"time":1,"price":2.5,"size":100,"exchangeCode":"Q","type":"T"},)"
        R"({"time":2,"price":2.6,"size":0.5}]},{"symbol":"B","list":[]},)"
        R"({"symbol":"C","list":[{"time":3,"price":1,"size":1}]}]})"));
    EXPECT_EQ(updates, (std::vector<StreamUpdate>{
                           update::TimeAndSales{TimeAndSale{"A", "Q", 1, 2.5, 100.0}},
                           update::TimeAndSales{TimeAndSale{"A", "", 2, 2.6, 0.5}},
                           update::TimeAndSales{TimeAndSale{"C", "", 3, 1.0, 1.0}},
                       }));
}

// Accounts set the current account, and the A1 order is filled in with the envelope account. The
// empty B2 list leaves A1's order in place. QUOTE and TRADE merge into one quotes entry for X, the
// bid from the quote and last from the trade. The unknown NOPE type changes nothing that is
// checked.
TEST(PushDecode, ApplyChangesTheStateThroughUpdates) {
    AccountState state;
    apply_push_event(state, decoded(R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":"A1"},)"
                                    R"("availableAccounts":[{"id":"A1"}]}})"));
    apply_push_event(state,
                     decoded(R"({"type":"ORDERS","accountId":"A1","body":[{"orderId":1}]})"));
    apply_push_event(state, decoded(R"({"type":"ORDERS","accountId":"B2","body":[]})"));
    apply_push_event(state, decoded(R"({"type":"QUOTE","body":[{"symbol":"X","bid":1}]})"));
    apply_push_event(state, decoded(R"({"type":"TRADE","body":[{"symbol":"X","last":2}]})"));
    apply_push_event(state, decoded(R"({"type":"NOPE","body":[]})"));
    ASSERT_TRUE(state.current_account.has_value());
    EXPECT_EQ(state.current_account->id, "A1");
    ASSERT_EQ(state.orders.size(), 1u);
    EXPECT_EQ(state.orders[0].orderId, "1");
    EXPECT_EQ(state.orders[0].account, "A1");
    ASSERT_EQ(state.quotes.count("X"), 1u);
    EXPECT_EQ(state.quotes["X"].bid, 1.0);
    EXPECT_EQ(state.quotes["X"].last, 2.0);
}

}  // namespace
}  // namespace tessaline
