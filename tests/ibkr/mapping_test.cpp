/*
 * Tests for the functions that turn TWS data into the app's model types: status, order type,
 * time-in-force and security-type codes, open orders with an optional status, position rows,
 * account summaries, contract descriptions and details, and order-id text. Each test builds the
 * TWS input by hand, calls one mapping function and compares the result with model values. Unknown
 * or odd inputs are included on purpose, so the tests also pin down each function's fallback.
 */
#include "core/ibkr/mapping.h"

#include <gtest/gtest.h>

#include "core/ibkr/orders.h"

namespace tessaline {
namespace {

TEST(IbkrMapping, StatusTypeAndTimeInForceTables) {
    // Known TWS states collapse to five model states. Any other text passes through unchanged,
    // including PendingCancel. Matching is case sensitive, so "submitted" is not mapped, and an
    // empty status stays empty.
    const std::pair<const char*, const char*> statuses[] = {
        {"ApiPending", "PENDING"},
        {"PendingSubmit", "PENDING"},
        {"PreSubmitted", "PENDING"},
        {"Submitted", "WORKING"},
        {"Filled", "FILLED"},
        {"Cancelled", "CANCELLED"},
        {"ApiCancelled", "CANCELLED"},
        {"Inactive", "REJECTED"},
        {"PendingCancel", "PendingCancel"},
        {"submitted", "submitted"},
        {"", ""},
    };
    for (const auto& [tws, model] : statuses) EXPECT_EQ(map_ibkr_status(tws), model) << tws;
    // The four known codes get model names, TRAIL keeps its own name, and a lowercase code passes
    // through unmapped.
    const std::pair<const char*, const char*> types[] = {
        {"MKT", "MARKET"},         {"LMT", "LIMIT"},   {"STP", "STOP"},
        {"STP LMT", "STOP_LIMIT"}, {"TRAIL", "TRAIL"}, {"mkt", "mkt"},
    };
    for (const auto& [tws, model] : types) EXPECT_EQ(map_ibkr_order_type(tws), model) << tws;
    // Unlike the status and type tables, an unknown time in force falls back to DAY instead of
    // passing through. OPG and lowercase "gtc" both become DAY.
    const std::pair<const char*, const char*> tifs[] = {
        {"GTC", "GTC"}, {"IOC", "IOC"}, {"GTD", "GTD"},
        {"DAY", "DAY"}, {"OPG", "DAY"}, {"gtc", "DAY"},
    };
    for (const auto& [tws, model] : tifs) EXPECT_EQ(map_ibkr_tif(tws), model) << tws;
}

// A filled, cancelled or inactive order is final and leaves the working orders; the status, when
// one came, speaks over the open order's own state.
TEST(IbkrMapping, FinalStatusesMakeAFinalOrder) {
    // A status of nullopt means no status message arrived. A final_status of nullopt means
    // finalStatus is left unset rather than false; no case here expects false.
    struct Case {
        const char* open_state;
        std::optional<const char*> status;
        std::optional<bool> final_status;
    };
    // The status message, when present, decides over the open state. Submitted with Filled is
    // final. Submitted with PendingCancel, and PendingSubmit with PreSubmitted, are not.
    const Case cases[] = {
        {"Filled", std::nullopt, true},
        {"Cancelled", std::nullopt, true},
        {"ApiCancelled", std::nullopt, true},
        {"Inactive", std::nullopt, true},
        {"Submitted", "Filled", true},
        {"Submitted", "Cancelled", true},
        {"Submitted", std::nullopt, std::nullopt},
        {"PreSubmitted", std::nullopt, std::nullopt},
        {"Submitted", "PendingCancel", std::nullopt},
        {"Submitted", "ApiPending", std::nullopt},
        {"PendingSubmit", "PreSubmitted", std::nullopt},
    };
    for (const Case& c : cases) {
        // Both messages carry id 5, as a real open order and its status would.
        tws::OpenOrder open;
        open.order_id = 5;
        open.status = c.open_state;
        std::optional<tws::OrderStatus> status;
        if (c.status) {
            status.emplace();
            status->order_id = 5;
            status->status = *c.status;
        }
        // The failure label prints "-" in place of an absent status.
        EXPECT_EQ(ibkr_order_to_model(open, status).finalStatus, c.final_status)
            << c.open_state << " / " << c.status.value_or("-");
    }
}

TEST(IbkrMapping, SecurityTypeTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {"STK", "Stock"},
        {"OPT", "Option"},
        {"FUT", "Future"},
        {"IND", "Index"},
        {"FOP", "FuturesOption"},
        {"CASH", "ForexPair"},
        {"BAG", "Spread"},
        {"WAR", "Warrant"},
        {"BOND", "Bond"},
        {"CMDTY", "Commodity"},
        {"NEWS", "News"},
        {"FUND", "MutualFund"},
        {"CRYPTO", "Crypto"},
        {"CFD", "CFD"},
        {"XYZ", "Other(\"XYZ\")"},
        {"stk", "Other(\"stk\")"},
        {"A\"B\\", "Other(\"A\\\"B\\\\\")"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(sec_type_text(code), text) << code;
}

// The fixture is a sell-short limit order whose state, PendingCancel, is not in the status table
// and so comes through unchanged.
tws::OpenOrder open_order() {
    tws::OpenOrder o;
    o.order_id = 42;
    o.contract.symbol = "AAPL";
    o.action = "SSHORT";
    o.total_quantity = 100;
    o.order_type = "LMT";
    o.limit_price = 187.25;
    o.tif = "GTC";
    o.account = "DU1";
    o.status = "PendingCancel";
    return o;
}

TEST(IbkrMapping, OrderWithAndWithoutStatus) {
    const Order bare = ibkr_order_to_model(open_order(), std::nullopt);
    // Every field left out stays default, so any extra field the mapping filled would break the
    // equality. Without a status, the filled, remaining and average-price fields stay unset.
    Order expected;
    expected.account = "DU1";
    // orderId and orderChainId are both the decimal text of the TWS order id.
    expected.orderId = "42";
    expected.orderChainId = "42";
    expected.type = "LIMIT";
    expected.instrument = "AAPL";
    expected.status = "PendingCancel";
    // SSHORT, the short-sale action, becomes the plain SELL side.
    expected.side = "SELL";
    expected.tif = "GTC";
    // The mapped time in force is written to both tif and timeInForce.
    expected.timeInForce = "GTC";
    expected.quantity = 100;
    expected.limitPrice = 187.25;
    EXPECT_EQ(bare, expected);

    tws::OrderStatus status;
    status.order_id = 42;
    status.status = "Filled";
    status.filled = 100;
    status.remaining = 0;
    status.avg_fill_price = 0.0;
    // With a status, the status text goes through the status table and the filled and remaining
    // quantities are copied.
    Order with = ibkr_order_to_model(open_order(), status);
    EXPECT_EQ(with.status, "FILLED");
    EXPECT_EQ(with.filledQuantity, 100.0);
    EXPECT_EQ(with.remainingQuantity, 0.0);
    // An average price of 0 means no fill price yet.
    EXPECT_EQ(with.averagePrice, std::nullopt);
    status.avg_fill_price = 187.5;
    EXPECT_EQ(ibkr_order_to_model(open_order(), status).averagePrice, 187.5);

    auto buy = open_order();
    buy.action = "BUY";
    // Without a limit price, limitPrice stays nullopt and does not become 0.
    buy.limit_price.reset();
    const Order b = ibkr_order_to_model(buy, std::nullopt);
    EXPECT_EQ(b.side, "BUY");
    EXPECT_EQ(b.limitPrice, std::nullopt);
}

TEST(IbkrMapping, ShortPositionAndSummaryMetrics) {
    tws::PositionRow row;
    row.account = "DU1";
    row.contract.con_id = 76792991;
    row.contract.symbol = "TSLA";
    row.position = -100;
    row.avg_cost = 12.5;
    const Position p = ibkr_position_to_model(row);
    // The uid joins the account and the contract id with a '-'.
    EXPECT_EQ(p.uid, "DU1-76792991");
    EXPECT_EQ(p.accountId, "DU1");
    EXPECT_EQ(p.quantity, -100.0);
    // The cost drops the short's sign: 100 × 12.5 = 1250, while the quantity keeps -100 and
    // costBasis keeps the per-share cost.
    EXPECT_EQ(p.cost, 1250.0);
    EXPECT_EQ(p.costBasis, 12.5);
    EXPECT_EQ(p.symbol, "TSLA");
    // The position key is the contract id as text, paired with the symbol.
    EXPECT_EQ(p.positionKey, (PositionKey{"76792991", "TSLA"}));
    EXPECT_EQ(p.openCost, std::nullopt);

    // An empty summary gives no metrics at all, not a zeroed set.
    EXPECT_EQ(metrics_from_summary({}), std::nullopt);
    const auto m = metrics_from_summary({{"AvailableFunds", 1},
                                         {"UnrealizedPnL", 2},
                                         {"EquityWithLoanValue", 3},
                                         {"InitMarginReq", 4},
                                         {"MaintMarginReq", 5},
                                         {"NetLiquidation", 6},
                                         {"TotalCashValue", 7},
                                         {"BuyingPower", 8},
                                         {"RealizedPnL", 9},
                                         {"SettledCash", 10}})
                       .value();
    // The struct is compared by position. The ninth, eleventh and twelfth slots stay unset, and
    // RealizedPnL lands in the tenth.
    EXPECT_EQ(
        m, (AccountMetrics{1, 2, 3, 4, 5, 6, 7, 8, std::nullopt, 9, std::nullopt, std::nullopt}));

    // A summary value must be a number from start to end. An exponent is accepted, while words,
    // empty text, trailing letters and "nan" give nullopt.
    const std::pair<const char*, std::optional<double>> values[] = {
        {"100000.00", 100000.0},      {"-3.5", -3.5},     {"1e3", 1000.0},
        {"INDIVIDUAL", std::nullopt}, {"", std::nullopt}, {"12abc", std::nullopt},
        {"nan", std::nullopt},
    };
    for (const auto& [text, value] : values) EXPECT_EQ(parse_summary_value(text), value) << text;
}

TEST(IbkrMapping, SymbolMatchAndInstrument) {
    tws::ContractDescription d;
    d.contract.con_id = 265598;
    d.contract.symbol = "AAPL";
    d.contract.sec_type = "STK";
    d.contract.primary_exchange = "NASDAQ";
    // Without a description, the first and fourth slots stay unset. STK is shown as Stock, and the
    // primary exchange fills the exchange slot.
    EXPECT_EQ(ibkr_symbol_match(d),
              (SymbolMatch{std::nullopt, "265598", "AAPL", std::nullopt, "Stock", "NASDAQ"}));
    d.contract.description = "APPLE INC";
    // An empty primary exchange becomes nullopt, and the unknown type takes the Other("XYZ") form.
    d.contract.primary_exchange = "";
    d.contract.sec_type = "XYZ";
    const auto m = ibkr_symbol_match(d);
    EXPECT_EQ(m.description, "APPLE INC");
    EXPECT_EQ(m.exchange, std::nullopt);
    EXPECT_EQ(m.type, "Other(\"XYZ\")");

    tws::ContractDetails details;
    details.contract.con_id = 265598;
    details.contract.symbol = "AAPL";
    details.contract.sec_type = "STK";
    details.contract.currency = "USD";
    details.long_name = "Apple Inc";
    // A min tick of 0 means no price increment, and no multiplier text means none. "A;B" comes
    // back as "A; B", with a space after each separator.
    details.min_tick = 0.0;
    details.trading_hours = "A;B";
    Instrument i = ibkr_instrument(details);
    EXPECT_EQ(i.id, "265598");
    EXPECT_EQ(i.description, "Apple Inc");
    EXPECT_EQ(i.type, "Stock");
    EXPECT_EQ(i.currency, "USD");
    EXPECT_EQ(i.priceIncrement, std::nullopt);
    EXPECT_EQ(i.multiplier, std::nullopt);
    EXPECT_EQ(i.tradingHours, "A; B");
    EXPECT_EQ(i.additionalFields, std::nullopt);
    details.min_tick = 0.01;
    // The multiplier text is parsed into a number: "100" gives 100.0.
    details.contract.multiplier = "100";
    // Empty trading hours give nullopt, not an empty string.
    details.trading_hours = "";
    i = ibkr_instrument(details);
    EXPECT_EQ(i.priceIncrement, 0.01);
    EXPECT_EQ(i.multiplier, 100.0);
    EXPECT_EQ(i.tradingHours, std::nullopt);
}

TEST(IbkrMapping, OrderIdTexts) {
    // An order id is an optional sign followed by digits, over the whole text, within 32-bit
    // range. Spaces, decimals, a lone or doubled sign and 2147483648 are rejected, while both ends
    // of the range are accepted.
    const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
        {"42", 42},
        {"+42", 42},
        {"-7", -7},
        {" 42", std::nullopt},
        {"42.0", std::nullopt},
        {"2147483648", std::nullopt},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"4 2", std::nullopt},
    };
    for (const auto& [text, id] : cases) EXPECT_EQ(parse_order_id(text), id) << text;
}

}  // namespace
}  // namespace tessaline
