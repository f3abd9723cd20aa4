/*
 * Tests how AccountState applies each kind of stream update, using small builders for accounts,
 * orders, positions, instruments and update messages. Order and position lists reach the visible
 * lists only when their account id matches the current account. Lists that arrive before any
 * accounts update are held back per account until that account becomes current. Metrics are cached
 * per account id and become the visible metrics when their account is, or becomes, current.
 * Instruments, quotes and short-locate requests are merged by key, while routes, destinations and
 * user settings are replaced whole.
 */
#include "core/state/account_state.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

AccountInfo account(std::string id) {
    AccountInfo a;
    a.id = std::move(id);
    return a;
}

// An empty code, symbol or status leaves that field at its default, so an order built from an id
// alone has no code, instrument or status; the rejection cases depend on this.
Order order(std::string id, std::string code = "", std::string symbol = "",
            std::string status = "") {
    Order o;
    o.orderId = std::move(id);
    if (!code.empty()) o.orderCode = std::move(code);
    if (!symbol.empty()) o.instrument = std::move(symbol);
    if (!status.empty()) o.status = std::move(status);
    return o;
}

// A PositionKey is set only when an instrument id is given, and its second part is left empty.
// Symbol completion later looks up that id among known instruments.
Position position(std::string uid, std::optional<std::string> instrument_id = std::nullopt,
                  std::optional<std::string> symbol = std::nullopt) {
    Position p;
    p.uid = std::move(uid);
    if (instrument_id) p.positionKey = PositionKey{std::move(instrument_id), std::nullopt};
    p.symbol = std::move(symbol);
    return p;
}

Instrument instrument(std::optional<std::string> id, std::optional<std::string> symbol,
                      std::optional<std::string> description = std::nullopt) {
    Instrument i;
    i.id = std::move(id);
    i.symbol = std::move(symbol);
    i.description = std::move(description);
    return i;
}

// Only equity is set, so whole-value equality of metrics tells the 100, 200 and 1.0 values in
// these tests apart.
AccountMetrics metrics_with_equity(double equity) {
    AccountMetrics m;
    m.equity = equity;
    return m;
}

// The current account is built as a separate AccountInfo from the same id, not taken from the list
// entries.
update::Accounts accounts(std::vector<std::string> ids, std::optional<std::string> current) {
    update::Accounts u;
    for (auto& id : ids) u.accounts.push_back(account(id));
    if (current) u.current = account(*current);
    return u;
}

// Keeps the list order, so comparing against Ids checks both the content and the sequence of the
// orders.
std::vector<std::optional<std::string>> order_ids(const std::vector<Order>& orders) {
    std::vector<std::optional<std::string>> ids;
    for (const Order& o : orders) ids.push_back(o.orderId);
    return ids;
}

using Ids = std::vector<std::optional<std::string>>;

// A state with accounts A and B, A current, holding one order, one position and metrics.
AccountState state_with_current_a() {
    // Accounts come first so that the A-tagged metrics, orders and positions below match the
    // current account and go straight into the visible state instead of being held back.
    AccountState s;
    s.apply(accounts({"A", "B"}, "A"));
    s.apply(update::Metrics{metrics_with_equity(100.0), "A"});
    s.apply(update::Orders{"A", {order("a1")}});
    s.apply(update::Positions{"A", {position("pa1")}});
    return s;
}

TEST(AccountState, StartsEmptyAndDisconnected) {
    const AccountState s;
    // A default state reports the literal status text and has no current account, so
    // current_account_id() is empty too.
    EXPECT_EQ(s.status, "Disconnected");
    EXPECT_FALSE(s.connected);
    EXPECT_FALSE(s.current_account);
    EXPECT_FALSE(s.metrics);
    EXPECT_TRUE(s.accounts.empty() && s.orders.empty() && s.positions.empty());
    EXPECT_FALSE(s.current_account_id());
}

TEST(AccountState, AccountMatchRule) {
    struct Case {
        std::optional<std::string> current;
        std::string id;
        bool matches;
    };
    // With no current account every id matches, including the empty one. With a current account
    // only an exact, case-sensitive id matches, so "a" and "" both fail against "A".
    const Case cases[] = {
        {std::nullopt, "", true}, {std::nullopt, "X", true}, {"A", "", false},
        {"A", "A", true},         {"A", "a", false},         {"A", "B", false},
    };
    for (const Case& c : cases) {
        AccountState s;
        if (c.current) s.current_account = account(*c.current);
        // The message shows "(none)" for a missing current account and quotes the id so that an
        // empty id stays visible in a failure.
        EXPECT_EQ(s.account_matches(c.id), c.matches)
            << c.current.value_or("(none)") << " / '" << c.id << "'";
    }
}

TEST(AccountState, OrdersAndPositionsFollowTheCurrentAccount) {
    AccountState s = state_with_current_a();
    ASSERT_EQ(order_ids(s.orders), (Ids{"a1"}));

    // Another account's list and an empty-id list are dropped.
    s.apply(update::Orders{"B", {order("b1")}});
    // With account A current, an empty id does not match, so this list is discarded; compare the
    // no-current-account case below, where it is applied.
    s.apply(update::Orders{"", {order("x1")}});
    s.apply(update::Positions{"B", {position("pb1")}});
    s.apply(update::Positions{"", {position("px1")}});
    EXPECT_EQ(order_ids(s.orders), (Ids{"a1"}));
    ASSERT_EQ(s.positions.size(), 1u);
    EXPECT_EQ(s.positions[0].uid, "pa1");
    // Once a current account is set, lists for other accounts are discarded rather than held back,
    // even for B, which is in the accounts list.
    EXPECT_TRUE(s.pending_orders.empty());
    EXPECT_TRUE(s.pending_positions.empty());

    // A list for the current account replaces the whole list, also with a single order.
    s.apply(update::Orders{"A", {order("a2"), order("a3")}});
    EXPECT_EQ(order_ids(s.orders), (Ids{"a2", "a3"}));
    // Replacement also holds for a one-element list: the earlier two orders are dropped, not
    // merged with it.
    s.apply(update::Orders{"A", {order("a4")}});
    EXPECT_EQ(order_ids(s.orders), (Ids{"a4"}));
}

TEST(AccountState, ListsBeforeAccountsAreHeldBackPerAccount) {
    AccountState s;
    // Before any accounts update nothing is current, so A's lists are held back. A later list for
    // the same account replaces the earlier one, which is why "first" never appears.
    s.apply(update::Orders{"A", {order("first")}});
    s.apply(update::Orders{"A", {order("second"), order("third")}});
    s.apply(update::Orders{"B", {order("b1")}});
    s.apply(update::Positions{"A", {position("pa")}});
    EXPECT_TRUE(s.orders.empty());
    EXPECT_TRUE(s.positions.empty());

    // Naming A current applies A's held-back orders and positions and removes them from the
    // pending maps, while B's entry is left in place.
    s.apply(accounts({"A", "B"}, "A"));
    EXPECT_EQ(order_ids(s.orders), (Ids{"second", "third"}));
    ASSERT_EQ(s.positions.size(), 1u);
    EXPECT_EQ(s.positions[0].uid, "pa");
    EXPECT_FALSE(s.pending_orders.contains("A"));
    EXPECT_FALSE(s.pending_positions.contains("A"));
    // B never became current: its list stays held back and unused.
    EXPECT_TRUE(s.pending_orders.contains("B"));

    // AccountSwitched does not apply held-back lists.
    s.apply(update::AccountSwitched{"B"});
    EXPECT_EQ(s.current_account_id(), "B");
    EXPECT_TRUE(s.orders.empty());
    EXPECT_TRUE(s.pending_orders.contains("B"));
}

TEST(AccountState, EmptyIdListWhileNoAccountIsCurrentIsAppliedThenCleared) {
    AccountState s;
    // No account is current, so the empty id matches and these lists are applied directly rather
    // than held back.
    s.apply(update::Orders{"", {order("x1")}});
    s.apply(update::Positions{"", {position("px")}});
    EXPECT_EQ(order_ids(s.orders), (Ids{"x1"}));
    EXPECT_EQ(s.positions.size(), 1u);
    EXPECT_TRUE(s.pending_orders.empty());

    // The current account changes from none to A, which clears the visible orders and positions; A
    // has no held-back lists to put in their place.
    s.apply(accounts({"A"}, "A"));
    EXPECT_TRUE(s.orders.empty());
    EXPECT_TRUE(s.positions.empty());
}

TEST(AccountState, AccountsUpdateRepeatingTheCurrentAccountKeepsItsData) {
    AccountState s = state_with_current_a();
    // The current id stays A, so only the accounts list is replaced (now A and C), and metrics,
    // orders and positions survive.
    s.apply(accounts({"A", "C"}, "A"));
    ASSERT_EQ(s.accounts.size(), 2u);
    EXPECT_EQ(s.accounts[1].id, "C");
    EXPECT_EQ(s.metrics, metrics_with_equity(100.0));
    EXPECT_EQ(order_ids(s.orders), (Ids{"a1"}));
    EXPECT_EQ(s.positions.size(), 1u);
}

TEST(AccountState, AccountsUpdateChangingTheCurrentAccount) {
    AccountState s = state_with_current_a();
    s.apply(update::Metrics{metrics_with_equity(200.0), "B"});
    EXPECT_EQ(s.metrics, metrics_with_equity(100.0));  // cached only

    // Changing the current account to B takes B's cached metrics (200) and clears the orders and
    // positions, because none are held back for B.
    s.apply(accounts({"A", "B"}, "B"));
    EXPECT_EQ(s.current_account_id(), "B");
    EXPECT_EQ(s.metrics, metrics_with_equity(200.0));
    EXPECT_TRUE(s.orders.empty());
    EXPECT_TRUE(s.positions.empty());

    // Without a current account the metrics are cleared, but the accounts list is still replaced.
    s.apply(accounts({"A", "B"}, std::nullopt));
    EXPECT_FALSE(s.current_account);
    EXPECT_FALSE(s.metrics);
    EXPECT_EQ(s.accounts.size(), 2u);

    // A new current account without cached metrics leaves metrics absent.
    s.apply(accounts({"C"}, "C"));
    EXPECT_FALSE(s.metrics);
}

TEST(AccountState, AccountSwitched) {
    {
        SCOPED_TRACE("to the current account: data kept, metrics reloaded from the cache");
        AccountState s = state_with_current_a();
        // The visible metrics are overwritten by hand so that getting 100 back proves they were
        // reloaded from A's cache entry.
        s.metrics = metrics_with_equity(1.0);
        s.apply(update::AccountSwitched{"A"});
        EXPECT_EQ(s.metrics, metrics_with_equity(100.0));
        EXPECT_EQ(order_ids(s.orders), (Ids{"a1"}));
        EXPECT_EQ(s.positions.size(), 1u);
    }
    {
        SCOPED_TRACE("to the current account without cached metrics");
        AccountState s;
        s.apply(accounts({"A"}, "A"));
        s.metrics = metrics_with_equity(1.0);
        // Switching to the same account still reloads from the cache; with no cache entry for A
        // the visible metrics are cleared.
        s.apply(update::AccountSwitched{"A"});
        EXPECT_FALSE(s.metrics);
    }
    {
        SCOPED_TRACE("to another known account: data cleared, its cached metrics taken");
        AccountState s = state_with_current_a();
        s.apply(update::Metrics{metrics_with_equity(200.0), "B"});
        s.apply(update::AccountSwitched{"B"});
        EXPECT_EQ(s.current_account_id(), "B");
        EXPECT_EQ(s.metrics, metrics_with_equity(200.0));
        EXPECT_TRUE(s.orders.empty());
        EXPECT_TRUE(s.positions.empty());
    }
    {
        SCOPED_TRACE("to an unknown account: nothing changes");
        AccountState s = state_with_current_a();
        // A full copy is taken so that each part of the state can be compared after the switch to
        // an id that is not in the list.
        const AccountState before = s;
        s.apply(update::AccountSwitched{"Z"});
        EXPECT_EQ(s.current_account_id(), "A");
        EXPECT_EQ(s.metrics, before.metrics);
        EXPECT_EQ(s.orders, before.orders);
        EXPECT_EQ(s.positions, before.positions);
    }
    {
        SCOPED_TRACE("the current account becomes a copy of the listed one");
        AccountState s;
        update::Accounts u = accounts({"A", "B"}, std::nullopt);
        // Only the listed B carries a code; the switched-to current account shows it, so it is
        // built from the list entry, not from the switch message.
        u.accounts[1].code = "code-B";
        s.apply(std::move(u));
        s.apply(update::AccountSwitched{"B"});
        ASSERT_TRUE(s.current_account);
        EXPECT_EQ(s.current_account->code, "code-B");
    }
}

TEST(AccountState, MetricsCachingAndMatching) {
    AccountState s;
    // With no current account the empty id matches and sets the visible metrics, but it is not
    // stored in the per-account cache.
    s.apply(update::Metrics{metrics_with_equity(1.0), ""});
    EXPECT_EQ(s.metrics, metrics_with_equity(1.0));
    EXPECT_TRUE(s.metrics_by_account.empty());

    // With no current account, A also matches, so each A update both replaces the visible metrics
    // and overwrites A's cache entry; 3.0 ends up in both.
    s.apply(update::Metrics{metrics_with_equity(2.0), "A"});
    EXPECT_EQ(s.metrics, metrics_with_equity(2.0));
    s.apply(update::Metrics{metrics_with_equity(3.0), "A"});
    EXPECT_EQ(s.metrics_by_account.at("A"), metrics_with_equity(3.0));

    // Once A is current, the empty-id update (4.0) matches nothing and is dropped, and B's update
    // (5.0) is only cached; the visible metrics stay at A's 3.0.
    s.apply(accounts({"A", "B"}, "A"));
    s.apply(update::Metrics{metrics_with_equity(4.0), ""});
    s.apply(update::Metrics{metrics_with_equity(5.0), "B"});
    EXPECT_EQ(s.metrics, metrics_with_equity(3.0));
    EXPECT_EQ(s.metrics_by_account.at("B"), metrics_with_equity(5.0));
    EXPECT_FALSE(s.metrics_by_account.contains(""));
}

TEST(AccountState, PositionSymbolsCompletedFromKnownInstruments) {
    AccountState s;
    // All three instruments are kept because their symbols differ, but only the first one with id
    // "7" is used for id lookup; the one without an id never matches.
    s.apply(update::Instruments{
        {instrument(std::nullopt, "NOID"), instrument("7", "AAPL"), instrument("7", "DUP")}});
    s.apply(update::Positions{"A", {position("held", "7"), position("held-unknown", "8")}});
    // Completion happens when the held-back positions are applied on this accounts update: id "7"
    // gets the first instrument's symbol and id "8" finds nothing.
    s.apply(accounts({"A"}, "A"));
    ASSERT_EQ(s.positions.size(), 2u);
    EXPECT_EQ(s.positions[0].symbol, "AAPL");  // first instrument with that id
    EXPECT_FALSE(s.positions[1].symbol);

    s.apply(update::Positions{
        "A", {position("own", "7", "MSFT"), position("no-key"), position("late", "9")}});
    // Instruments that arrive after the positions are not used to complete them; completion only
    // happens when positions are applied.
    s.apply(update::Instruments{{instrument("9", "TSLA")}});
    ASSERT_EQ(s.positions.size(), 3u);
    EXPECT_EQ(s.positions[0].symbol, "MSFT");  // a present symbol is kept
    EXPECT_FALSE(s.positions[1].symbol);
    EXPECT_FALSE(s.positions[2].symbol);  // instruments arriving later do not complete it
}

TEST(AccountState, InstrumentsKeepOnePerSymbol) {
    AccountState s;
    // A later instrument with the same symbol replaces the earlier one in place, taking its id and
    // description. Entries without a symbol share one key, and matching is case-sensitive. Trace:
    // the first batch gives ids 1, 2 and 3; then 4 replaces index 0, 5 replaces index 2 and 6 is
    // appended, for 4 entries.
    s.apply(update::Instruments{{instrument("1", "AAPL", "first"), instrument("2", "MSFT"),
                                 instrument("3", std::nullopt, "no symbol 1")}});
    s.apply(update::Instruments{{instrument("4", "AAPL", "second"),
                                 instrument("5", std::nullopt, "no symbol 2"),
                                 instrument("6", "aapl")}});
    ASSERT_EQ(s.instruments.size(), 4u);
    EXPECT_EQ(s.instruments[0].description, "second");
    EXPECT_EQ(s.instruments[0].id, "4");
    EXPECT_EQ(s.instruments[1].symbol, "MSFT");
    EXPECT_EQ(s.instruments[2].description, "no symbol 2");
    EXPECT_EQ(s.instruments[3].symbol, "aapl");
}

TEST(AccountState, QuotesAccumulatePerSymbol) {
    AccountState s;
    s.apply(update::Price{PriceUpdate{10.0, 10.5, 10.25, 1000, std::nullopt, "AAPL"}});
    // Absent fields keep the previous value, so bid and ask stay from the first update while the
    // third, fourth and fifth fields come from the second update.
    s.apply(update::Price{PriceUpdate{std::nullopt, std::nullopt, 10.4, 2000, 300, "AAPL"}});
    s.apply(update::Price{
        PriceUpdate{1.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "MSFT"}});
    EXPECT_EQ(s.quotes.at("AAPL"), (PriceUpdate{10.0, 10.5, 10.4, 2000, 300, "AAPL"}));
    // Sizes accumulate like prices; the delayed mark is the latest update's.
    const auto none = std::nullopt;
    s.apply(update::Price{PriceUpdate{none, none, none, none, none, "AAPL", 5.0, 6.0, none, true}});
    // The seventh field is absent and keeps 5.0, the eighth replaces 6.0 with 7.0 and the ninth is
    // set to 1.0.
    s.apply(update::Price{PriceUpdate{none, none, none, none, none, "AAPL", none, 7.0, 1.0, true}});
    EXPECT_EQ(s.quotes.at("AAPL"),
              (PriceUpdate{10.0, 10.5, 10.4, 2000, 300, "AAPL", 5.0, 7.0, 1.0, true}));
    // The delayed flag is taken from each update and is not kept like the optional fields, so an
    // update without it clears the flag.
    s.apply(update::Price{PriceUpdate{11.0, none, none, none, none, "AAPL"}});
    EXPECT_FALSE(s.quotes.at("AAPL").delayed);
    EXPECT_EQ(s.quotes.at("MSFT"),
              (PriceUpdate{1.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "MSFT"}));
}

TEST(AccountState, ShortLocateRequestsReplacedInPlaceOrAppended) {
    auto request = [](std::string id, ShortLocateStatus status) {
        ShortLocateRequest r;
        r.id = std::move(id);
        r.symbol = "GME";
        r.status = status;
        return r;
    };
    AccountState s;
    s.apply(update::ShortLocate{request("1", ShortLocateStatus::Pending)});
    s.apply(update::ShortLocate{request("2", ShortLocateStatus::Pending)});
    // The replacement record carries extra fields, so whole-record equality at index 0 shows that
    // every field was replaced, not only the status.
    ShortLocateRequest quoted = request("1", ShortLocateStatus::Quoted);
    quoted.expires_at = "2024-05-01T14:00:00Z";
    quoted.available_quantity = 100;
    s.apply(update::ShortLocate{quoted});
    s.apply(update::ShortLocate{request("3", ShortLocateStatus::Failed)});
    // Id 1 was replaced at its position and id 3 was appended after id 2, giving three entries.
    ASSERT_EQ(s.short_locate_requests.size(), 3u);
    EXPECT_EQ(s.short_locate_requests[0], quoted);
    EXPECT_EQ(s.short_locate_requests[1].id, "2");
    EXPECT_EQ(s.short_locate_requests[2].id, "3");
}

TEST(AccountState, OrderRejectionSetsTheReasonOnHitOrders) {
    struct Case {
        const char* name;
        OrderRejection rejection;
        std::vector<bool> hit;  // per order of the list below
    };
    // Orders: 0 code K1, 1 id K1, 2 rejected AAPL, 3 working AAPL, 4 rejected MSFT.
    const Case cases[] = {
        {"empty code and symbol", {"", "", "why"}, {false, false, false, false, false}},
        {"code matches code and id", {"K1", "", "why"}, {true, true, false, false, false}},
        {"symbol hits rejected orders", {"", "AAPL", "why"}, {false, false, true, false, false}},
        {"code or symbol", {"K1", "MSFT", "why"}, {true, true, false, false, true}},
        {"unknown code, no symbol", {"K9", "", "why"}, {false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        AccountState s;
        s.apply(accounts({"A"}, "A"));
        // A code matches an order's code or its id, so orders 0 and 1 both carry K1. A symbol
        // matches only orders with that instrument whose status is REJECTED, so the working order
        // 3 is never hit.
        s.apply(update::Orders{
            "A",
            {order("o0", "K1"), order("K1", "c1"), order("o2", "c2", "AAPL", "REJECTED"),
             order("o3", "c3", "AAPL", "WORKING"), order("o4", "c4", "MSFT", "REJECTED")}});
        s.apply(update::OrderRejected{c.rejection});
        for (std::size_t i = 0; i < c.hit.size(); ++i) {
            // Orders that are not hit must have no reason at all, not merely a different one.
            EXPECT_EQ(s.orders[i].rejectReason.has_value(), c.hit[i]) << c.name << " order " << i;
            if (c.hit[i]) {
                EXPECT_EQ(s.orders[i].rejectReason, "why");
            }
        }
    }
}

TEST(AccountState, WholeReplacementsAndStockRoute) {
    AccountState s;
    s.apply(update::ShortLocateDestinations{{"X", "Y"}});
    // Destinations are replaced whole: "X" and "Y" are gone after the second update.
    s.apply(update::ShortLocateDestinations{{"Z"}});
    EXPECT_EQ(s.short_locate_destinations, (std::vector<std::string>{"Z"}));

    s.apply(update::DefaultRoutes{{{"A", {{"STOCK", "R1"}}}, {"B", {{"STOCK", "R2"}}}}});
    // Default routes are replaced whole, not merged per account or per route kind.
    s.apply(update::DefaultRoutes{{{"A", {{"OPTION", "R3"}}}}});
    EXPECT_EQ(s.default_routes, (DefaultRouteMap{{"A", {{"OPTION", "R3"}}}}));

    // The setting key is checked against the current account's id, so it is not found while no
    // account is current.
    s.apply(update::UserSettings{{{"DEFAULT_ORDER_ROUTE_A STOCK", "R1"}}});
    EXPECT_FALSE(s.has_stock_route_setting());  // no current account
    s.apply(accounts({"A", "B"}, "A"));
    EXPECT_TRUE(s.has_stock_route_setting());
    // After switching to B, A's key no longer counts; B's key must be present.
    s.apply(update::AccountSwitched{"B"});
    EXPECT_FALSE(s.has_stock_route_setting());
    // User settings are also replaced whole, which is why A's key is gone and only the two new
    // keys remain.
    s.apply(update::UserSettings{{{"DEFAULT_ORDER_ROUTE_B STOCK", "R"}, {"x", "y"}}});
    EXPECT_TRUE(s.has_stock_route_setting());
    EXPECT_EQ(s.user_settings.size(), 2u);
    EXPECT_FALSE(s.user_settings.contains("DEFAULT_ORDER_ROUTE_A STOCK"));
}

TEST(AccountState, ChannelOnlyUpdatesChangeNothing) {
    const AccountState before = state_with_current_a();
    AccountState s = before;
    // These updates leave the state unchanged, and depth and trade data do not feed quotes or
    // instruments.
    s.apply(update::IdleTick{});
    s.apply(update::Depth{DepthBook{"AAPL", {DepthLevel{1.0, 2, {}}}, {}}});
    s.apply(update::TimeAndSales{TimeAndSale{"AAPL", "Q", 1, 2.0, 3.0}});
    EXPECT_EQ(s.metrics, before.metrics);
    EXPECT_EQ(s.orders, before.orders);
    EXPECT_EQ(s.positions, before.positions);
    EXPECT_TRUE(s.quotes.empty());
    EXPECT_TRUE(s.instruments.empty());
}

}  // namespace
}  // namespace tessaline
