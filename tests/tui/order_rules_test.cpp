/*
 * Checks order_for, which takes a hotkey, an OrderContext and OrderLimits and returns either an
 * order ticket or a refusal message. The context holds the symbol, quote and quote ages,
 * instrument increments, position, closing quantity and in-flight state. Each parameterised Case
 * starts from base_context and default limits, applies its change, and compares describe() of the
 * ticket, or the refusal text, with one expected string. Further tests check that order_request
 * turns tickets into day orders, marking closes as closing with no limit price on a market close,
 * and that cancels_for picks order ids to cancel or refuses.
 */
#include "cli/tui/order_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace tessaline::tui {
namespace {

using std::chrono::milliseconds;

// AAPL at 100.00 x 100.02, a cent and one share as increments, the session live, no position.
OrderContext base_context() {
    OrderContext context;
    context.symbol = "AAPL";
    context.session_live = true;
    context.quote = PriceUpdate{.bid = 100.00, .ask = 100.02, .symbol = "AAPL"};
    // Both quote sides are 200 ms old, well inside the age limit of default OrderLimits, which
    // QuoteJustAtTheAgeLimit shows accepting 5000 ms.
    context.bid_age = milliseconds(200);
    context.ask_age = milliseconds(200);
    // A price increment of 0.01 keeps every limit in whole cents, and a quantity increment of 1
    // keeps quantities to whole units.
    context.instrument =
        Instrument{.symbol = "AAPL", .quantityIncrement = 1.0, .priceIncrement = 0.01};
    return context;
}

// The chord plays no part in these cases; only the action, quantity and offset vary.
Hotkey key(HotkeyAction action, std::optional<double> quantity = std::nullopt,
           std::optional<double> offset = std::nullopt) {
    return Hotkey{"k", KeyChord{'k'}, action, quantity, offset};
}

struct Case {
    const char* name;
    Hotkey hotkey;
    // change edits the copy of base_context and the default limits that a case starts from. same
    // leaves both as they are.
    std::function<void(OrderContext&, OrderLimits&)> change;
    const char* expected;  // describe() of the ticket, or "refused: " and part of the reason
};

// Lets gtest name a failing parameter by its case name instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const auto same = [](OrderContext&, OrderLimits&) {};

// A buy is priced at the ask plus the offset, rounded down to the increment; a sell at the bid
// minus the offset, rounded up. So 100.02 + 0.053 = 100.073 gives 100.07, and 100.00 - 0.053 =
// 99.947 gives 99.95. A quantity of 2.7 becomes 2 at increment 1 and 2.5 at increment 0.5. With no
// quantity increment, 1.9 becomes 1. Closing a long sells and closing a short buys, at market
// unless an offset is given.
const Case k_cases[] = {
    // What is sent.
    {"BuyAtTheAsk", key(HotkeyAction::LimitBuy, 2.0), same, "BUY 2 AAPL limit 100.02"},
    {"BuyOffsetRoundsDown", key(HotkeyAction::LimitBuy, 1.0, 0.053), same,
     "BUY 1 AAPL limit 100.07"},
    {"SellOffsetRoundsUp", key(HotkeyAction::LimitSell, 1.0, 0.053), same,
     "SELL 1 AAPL limit 99.95"},
    {"OnTheGridStaysPut", key(HotkeyAction::LimitSell, 3.0, 0.05),
     [](OrderContext& c, OrderLimits&) { c.quote->bid = 100.1; }, "SELL 3 AAPL limit 100.05"},
    {"QuantityRoundsDown", key(HotkeyAction::LimitBuy, 2.7), same, "BUY 2 AAPL limit 100.02"},
    {"QuantityOnAFinerIncrement", key(HotkeyAction::LimitBuy, 2.7),
     [](OrderContext& c, OrderLimits&) { c.instrument->quantityIncrement = 0.5; },
     "BUY 2.5 AAPL limit 100.02"},
    {"NoQuantityIncrementMeansWholeUnits", key(HotkeyAction::LimitBuy, 1.9, 0.005),
     [](OrderContext& c, OrderLimits&) { c.instrument->quantityIncrement.reset(); },
     "BUY 1 AAPL limit 100.02"},
    {"CloseHalfOfALongSellsAtMarket", key(HotkeyAction::CloseHalf),
     [](OrderContext& c, OrderLimits&) { c.position = 7; }, "SELL 3 AAPL at market"},
    {"CloseHalfOfAShortBuysWithTheOffset", key(HotkeyAction::CloseHalf, std::nullopt, 0.05),
     [](OrderContext& c, OrderLimits&) { c.position = -7; }, "BUY 3 AAPL limit 100.07"},
    {"CloseHalfOnAFinerIncrement", key(HotkeyAction::CloseHalf),
     [](OrderContext& c, OrderLimits&) {
         // Half of 5 is 2.5, which the 0.1 increment keeps as it is. At increment 1, half of 7
         // becomes 3, and half of 1 rounds to 0 and is refused.
         c.position = 5;
         c.instrument->quantityIncrement = 0.1;
     },
     "SELL 2.5 AAPL at market"},
    {"ClosePositionTakesAllOfIt", key(HotkeyAction::ClosePosition),
     [](OrderContext& c, OrderLimits&) { c.position = -7.5; }, "BUY 7.5 AAPL at market"},
    {"QuoteJustAtTheAgeLimit", key(HotkeyAction::LimitBuy, 1.0),
     [](OrderContext& c, OrderLimits&) { c.ask_age = milliseconds(5000); },
     "BUY 1 AAPL limit 100.02"},
    {"DeviationJustAtTheLimit", key(HotkeyAction::LimitSell, 1.0, 0.05),
     [](OrderContext& c, OrderLimits& l) {
         // The sell limit 1.0 - 0.05 = 0.95 is exactly 5 % from the bid, and a deviation equal to
         // the limit is allowed.
         c.quote->bid = 1.0;
         l.max_price_deviation = 0.05;
     },
     "SELL 1 AAPL limit 0.95"},
    {"NotionalJustAtTheLimit", key(HotkeyAction::LimitBuy, 100.0),
     [](OrderContext& c, OrderLimits&) { c.quote->ask = 100; }, "BUY 100 AAPL limit 100"},

    // What is refused.
    {"NoSymbol", key(HotkeyAction::LimitBuy, 1.0),
     [](OrderContext& c, OrderLimits&) { c.symbol.clear(); }, "refused: no symbol selected"},
    {"SessionNotLive", key(HotkeyAction::LimitBuy, 1.0),
     [](OrderContext& c, OrderLimits&) { c.session_live = false; },
     "refused: the session is not live"},
    {"OrderInFlight", key(HotkeyAction::LimitSell, 1.0),
     [](OrderContext& c, OrderLimits&) { c.order_in_flight = true; },
     "refused: an order for AAPL is still in flight"},
    {"NoQuote", key(HotkeyAction::LimitBuy, 1.0),
     [](OrderContext& c, OrderLimits&) { c.quote.reset(); }, "refused: no quote for AAPL"},
    {"NoAskForABuy", key(HotkeyAction::LimitBuy, 1.0),
     [](OrderContext& c, OrderLimits&) { c.quote->ask.reset(); }, "refused: no ask for AAPL"},
    {"ZeroBidForACloseOfALong", key(HotkeyAction::ClosePosition),
     [](OrderContext& c, OrderLimits&) {
         // A long is closed by selling, so the bid prices it, and a bid of 0 counts as no bid at
         // all.
         c.position = 3;
         c.quote->bid = 0;
     },
     "refused: no bid for AAPL"},
    {"StaleAsk", key(HotkeyAction::LimitBuy, 1.0),
     [](OrderContext& c, OrderLimits& l) {
         // One millisecond over the limit is enough to refuse, even though the message rounds both
         // figures to 2.5 s.
         c.ask_age = milliseconds(2501);
         l.max_quote_age = milliseconds(2500);
     },
     "refused: the ask for AAPL is stale (2.5 s old, the limit is 2.5 s)"},
    // A sell is priced off the bid: only the bid's age counts.
    {"StaleAskDoesNotStopASell", key(HotkeyAction::LimitSell, 1.0),
     [](OrderContext& c, OrderLimits&) { c.ask_age = milliseconds(60000); },
     "SELL 1 AAPL limit 100"},
    {"WithdrawnBid", key(HotkeyAction::LimitSell, 1.0),
     [](OrderContext& c, OrderLimits&) { c.bid_age.reset(); }, "refused: no bid for AAPL"},
    {"DelayedQuote", key(HotkeyAction::LimitBuy, 1.0),
     [](OrderContext& c, OrderLimits&) { c.quote->delayed = true; },
     "refused: the quote for AAPL is delayed: it prices no order"},
    {"NoInstrumentYet", key(HotkeyAction::LimitBuy, 1.0),
     [](OrderContext& c, OrderLimits&) { c.instrument.reset(); },
     "refused: the details of AAPL are not known yet"},
    {"NoPriceIncrement", key(HotkeyAction::LimitBuy, 1.0),
     [](OrderContext& c, OrderLimits&) { c.instrument->priceIncrement.reset(); },
     "refused: no price increment is known for AAPL"},
    {"Blocked", key(HotkeyAction::LimitBuy, 1.0),
     [](OrderContext& c, OrderLimits&) { c.blocked = "AAPL is blocked"; },
     "refused: AAPL is blocked"},
    {"CloseLeavesWhatIsClosing", key(HotkeyAction::ClosePosition),
     [](OrderContext& c, OrderLimits&) {
         // Quantity already closing is taken off the position first: 10 - 4 leaves 6 to sell.
         c.position = 10;
         c.closing = 4;
     },
     "SELL 6 AAPL at market"},
    {"CloseHalfOfWhatIsLeft", key(HotkeyAction::CloseHalf),
     [](OrderContext& c, OrderLimits&) {
         // A short of 10 with 6 closing leaves 4, and half of that, 2, is bought back.
         c.position = -10;
         c.closing = 6;
     },
     "BUY 2 AAPL at market"},
    {"EverythingIsClosing", key(HotkeyAction::ClosePosition),
     [](OrderContext& c, OrderLimits&) {
         // With more closing than held, nothing is left, and the refusal names the whole position.
         c.position = 10;
         c.closing = 12;
     },
     "refused: all of 10 AAPL is already being closed"},
    {"NoPositionToClose", key(HotkeyAction::CloseHalf), same, "refused: no position in AAPL"},
    {"HalfOfOneShareIsNothing", key(HotkeyAction::CloseHalf),
     [](OrderContext& c, OrderLimits&) { c.position = 1; },
     "refused: quantity 0.5 rounds to 0 at the increment 1"},
    {"OverTheQuantityLimit", key(HotkeyAction::LimitBuy, 11.0),
     [](OrderContext&, OrderLimits& l) { l.max_quantity = 10; },
     "refused: quantity 11 is over max_order_quantity 10"},
    {"FlattenOverTheQuantityLimit", key(HotkeyAction::ClosePosition),
     [](OrderContext& c, OrderLimits&) { c.position = -101; },
     "refused: quantity 101 is over max_order_quantity 100"},
    {"OverTheNotionalLimit", key(HotkeyAction::LimitBuy, 100.0), same,
     "refused: notional 10002.00 is over max_order_notional 10000"},
    {"NotionalCountsTheMultiplier", key(HotkeyAction::LimitBuy, 1.0),
     [](OrderContext& c, OrderLimits&) {
         // Notional is quantity times price times multiplier: 1 x 5000 x 50 = 250000, far over the
         // default 10000. The 0.25 increment keeps 5000 on the price grid.
         c.quote->ask = 5000;
         c.instrument->multiplier = 50;
         c.instrument->priceIncrement = 0.25;
     },
     "refused: notional 250000.00 is over max_order_notional 10000"},
    {"MarketCloseNotionalAtTheBid", key(HotkeyAction::ClosePosition),
     [](OrderContext& c, OrderLimits&) {
         // A market close has no limit price, so its notional is taken at the bid: 60 x 200 =
         // 12000. Its quantity of 60 stays under the quantity limit.
         c.position = 60;
         c.quote->bid = 200;
     },
     "refused: notional 12000.00 is over max_order_notional 10000"},
    {"PriceTooFarFromTheQuote", key(HotkeyAction::LimitBuy, 1.0, 6.0), same,
     "refused: limit 106.02 is 6.00 % from the ask 100.02 (max_price_deviation 5 %)"},
    {"SellPriceBelowZero", key(HotkeyAction::LimitSell, 1.0, 0.2),
     [](OrderContext& c, OrderLimits&) { c.quote->bid = 0.1; },
     "refused: limit price -0.1 is not above 0"},
    {"CancelIsNoOrder", key(HotkeyAction::Cancel), same, "refused: cancel sends no order"},
};

class OrderRulesTest : public ::testing::TestWithParam<Case> {};

TEST_P(OrderRulesTest, TicketOrRefusal) {
    const Case& c = GetParam();
    OrderContext context = base_context();
    // Default limits, as the cases show, allow 100 units and a notional of 10000 per order and a 5
    // % price deviation. So 100 x 100.02 = 10002 is refused while 100 x 100 passes, and a limit 6
    // above 100.02 is refused as about 6 % off.
    OrderLimits limits;
    c.change(context, limits);
    auto ticket = order_for(c.hotkey, context, limits);
    // A ticket is compared through describe(), and a refusal through its error text prefixed with
    // "refused: ", so both outcomes fit one expected string.
    const std::string got = ticket ? describe(*ticket) : "refused: " + ticket.error();
    EXPECT_EQ(got, c.expected);
}

// Each case's name becomes its test name, so the names must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, OrderRulesTest, ::testing::ValuesIn(k_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OrderRequestTest, TicketsBecomeDayOrdersThatCloseWhenTheyClose) {
    OrderContext context = base_context();
    context.position = 6;
    const OrderLimits limits;
    const auto buy = order_for(key(HotkeyAction::LimitBuy, 2.0), context, limits);
    // With a position of 6, CloseHalf gives a market sell of 3, which is checked below as a
    // closing order.
    const auto close = order_for(key(HotkeyAction::CloseHalf), context, limits);
    ASSERT_TRUE(buy && close);
    const OrderRequest limit = order_request(*buy);
    EXPECT_EQ(
        std::tie(limit.symbol, limit.side, limit.order_type, limit.quantity, limit.time_in_force),
        std::make_tuple("AAPL", Side::Buy, OrderType::Limit, 2.0, TimeInForce::Day));
    EXPECT_EQ(limit.limit_price, 100.02);
    EXPECT_FALSE(limit.position_effect);
    EXPECT_TRUE(limit.client_id.empty()) << "made where the order enters the core";
    const OrderRequest market = order_request(*close);
    EXPECT_EQ(std::tie(market.side, market.order_type, market.quantity),
              std::make_tuple(Side::Sell, OrderType::Market, 3.0));
    EXPECT_FALSE(market.limit_price);
    EXPECT_EQ(market.position_effect, PositionEffect::Closing);
}

TEST(CancelRulesTest, IdsOrRefusal) {
    const Order working{.orderId = "O1", .instrument = "AAPL", .finalStatus = false};
    const Order other{.orderId = "O3", .instrument = "MSFT"};
    const Order second{.orderId = "O4", .instrument = "AAPL"};
    const Order filled{.orderId = "O2", .instrument = "AAPL", .finalStatus = true};
    const Order unnamed{.instrument = "AAPL"};
    struct Case {
        const char* name;
        HotkeyAction action;
        bool live;
        const Order* selected;
        const char* expected;  // the ids joined by ",", or "refused: " and the reason
    };
    const Case cases[] = {
        {"SelectedOrder", HotkeyAction::Cancel, true, &working, "O1"},
        {"NothingSelected", HotkeyAction::Cancel, true, nullptr, "refused: no order selected"},
        {"FinalOrder", HotkeyAction::Cancel, true, &filled,
         "refused: order O2 is no longer working"},
        {"NoIdYet", HotkeyAction::Cancel, true, &unnamed,
         "refused: the selected order has no id yet"},
        {"NotLive", HotkeyAction::Cancel, false, &working, "refused: the session is not live"},
        {"AllOfTheSymbol", HotkeyAction::CancelAll, true, nullptr, "O1,O4"},
        {"NotAnOrderKey", HotkeyAction::LimitBuy, true, &working,
         "refused: limit_buy cancels nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order list mixes symbols, a final order and an order with no id. CancelAll is
        // expected to pick only O1 and O4, the symbol's working orders that have ids, in list
        // order.
        const CancelContext context{
            c.live, "AAPL", c.selected, {&working, &other, &filled, &second, &unnamed}};
        const auto ids = cancels_for(key(c.action), context);
        std::string got;
        if (!ids) got = "refused: " + ids.error();
        // On a refusal, value_or gives an empty list, so got keeps only the refusal text.
        // Otherwise the ids are joined with commas.
        for (const std::string& id : ids.value_or(std::vector<std::string>{})) {
            got += (got.empty() ? "" : ",") + id;
        }
        EXPECT_EQ(got, c.expected);
    }
    // A symbol with no working orders is refused, not answered with an empty list.
    const CancelContext nothing_for_symbol{true, "TSLA", nullptr, {&working, &other}};
    EXPECT_EQ(cancels_for(key(HotkeyAction::CancelAll), nothing_for_symbol).error(),
              "no working orders for TSLA");
}

}  // namespace
}  // namespace tessaline::tui
