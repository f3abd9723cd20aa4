/*
 * Checks the text that apply_update writes about each update through a line sink, and the
 * debug_string forms of the values used in those lines. Optionals print as None or Some(...),
 * strings print quoted with escapes, and maps print sorted by key. The fixture holds one
 * AccountState across the steps of a test and collects every line the sink receives during a
 * single apply, so each expectation is the exact ordered list of lines, with their trailing
 * newlines, for that update.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/state/apply_update.h"
#include "core/state/debug_form.h"

namespace tessaline {
namespace {

TEST(DebugForm, Values) {
    const std::optional<std::string> none;
    const std::optional<double> no_number;
    // The map is built with "b" first, but std::map orders by key, so the printed form starts with
    // "a".
    std::map<std::string, std::string> fields{{"b", "2"}, {"a", "1"}};
    EXPECT_EQ(debug_string(none), "None");
    EXPECT_EQ(debug_string(std::optional<std::string>("A1")), R"(Some("A1"))");
    // The quote, the backslash and the newline are escaped, and the 0x01 byte prints as a braced
    // code point.
    EXPECT_EQ(debug_string(std::optional<std::string>("q\"b\\n\nt\t\x01")),
              R"(Some("q\"b\\n\nt\t\u{1}"))");
    EXPECT_EQ(debug_string(no_number), "None");
    EXPECT_EQ(debug_string(std::optional<double>(1234.5)), "Some(1234.5)");
    // A whole-number double keeps a ".0" suffix, so 1234.0 does not print as 1234.
    EXPECT_EQ(debug_string(std::optional<double>(1234.0)), "Some(1234.0)");
    EXPECT_EQ(debug_string(std::optional<double>(std::numeric_limits<double>::quiet_NaN())),
              "Some(NaN)");
    // A plain double prints without the Some(...) wrapper.
    EXPECT_EQ(debug_string(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(debug_string(std::vector<std::string>{}), "[]");
    EXPECT_EQ(debug_string(std::vector<std::string>{"X", "Y"}), R"(["X", "Y"])");
    EXPECT_EQ(debug_string(fields), R"({"a": "1", "b": "2"})");
    EXPECT_EQ(debug_string(std::optional(fields)), R"(Some({"a": "1", "b": "2"}))");
    EXPECT_EQ(debug_string(DefaultRouteMap{{"A", {{"STOCK", "R"}}}, {"B", {}}}),
              R"({"A": {"STOCK": "R"}, "B": {}})");
}

class StateDebugLines : public ::testing::Test {
  protected:
    // Applies the update and returns the lines it wrote.
    std::vector<std::string> apply(StreamUpdate update) {
        std::vector<std::string> lines;
        // The lambda captures lines by reference and copies each view into a std::string, so the
        // vector owns its text after apply_update returns.
        const StateLineSink sink = [&](std::string_view line) { lines.emplace_back(line); };
        apply_update(state_, std::move(update), &sink);
        return lines;
    }

    static AccountInfo account(std::string id) {
        AccountInfo a;
        a.id = std::move(id);
        return a;
    }

    // The state persists across the apply calls in one test, so each expectation depends on the
    // steps before it.
    AccountState state_;
};

using Lines = std::vector<std::string>;

TEST_F(StateDebugLines, AccountLifecycle) {
    Order o;
    o.orderId = "1";
    Position p;
    p.uid = "p";
    // Lists applied while no account is current and whose id does not match are held back without
    // writing any line. Two copies of the same order still count as two.
    EXPECT_EQ(apply(update::Orders{"A", {o, o}}), Lines{});
    EXPECT_EQ(apply(update::Positions{"A", {p}}), Lines{});
    // With no current account, the "A" metrics match, so the values line follows; every value is
    // None because the metrics are default-built.
    EXPECT_EQ(apply(update::Metrics{AccountMetrics{}, "A"}),
              (Lines{"[state] ACCOUNT_METRICS accountId=\"A\" current=None matches=true\n",
                     "[state] Metrics values: equity=None bp=None openPl=None dayRpl=None\n"}));

    // On the change to A, the metrics cache is reported first, then buffered positions, then
    // buffered orders, each with its count.
    EXPECT_EQ(apply(update::Accounts{{account("A"), account("B")}, account("A")}),
              (Lines{"[state] ACCOUNTS: old_current=None new_current=Some(\"A\") available=2\n",
                     "[state] Account changed — metrics_cached=true\n",
                     "[state] Applying 1 buffered positions for account A\n",
                     "[state] Applying 2 buffered orders for account A\n"}));
    // Keeping the same current account writes only the summary line.
    EXPECT_EQ(apply(update::Accounts{{account("A")}, account("A")}),
              (Lines{"[state] ACCOUNTS: old_current=Some(\"A\") new_current=Some(\"A\") "
                     "available=1\n"}));

    AccountMetrics m;
    m.equity = 1234.5;
    m.stockBuyingPower = 2000.0;
    m.openPl = -1.25;
    m.dayClosedPl = 0.1;
    EXPECT_EQ(apply(update::Metrics{m, "A"}),
              (Lines{"[state] ACCOUNT_METRICS accountId=\"A\" current=Some(\"A\") matches=true\n",
                     "[state] Metrics values: equity=Some(1234.5) bp=Some(2000.0) "
                     "openPl=Some(-1.25) dayRpl=Some(0.1)\n"}));
    // An empty id does not match current account A, so no values line is written.
    EXPECT_EQ(apply(update::Metrics{m, ""}),
              (Lines{"[state] ACCOUNT_METRICS accountId=\"\" current=Some(\"A\") "
                     "matches=false\n"}));

    // An unknown account writes a second line and stops there, without a switch line.
    EXPECT_EQ(apply(update::AccountSwitched{"Z"}),
              (Lines{"[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=Z\n",
                     "[state] ACCOUNT_SWITCHED: account Z not found in accounts list\n"}));
    EXPECT_EQ(apply(update::AccountSwitched{"A"}),
              (Lines{"[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=A\n",
                     "[state] Switched to account A, same=true, metrics_cached=true\n"}));
    // Losing the current account still counts as a change; with no account there are no cached
    // metrics to report.
    EXPECT_EQ(apply(update::Accounts{{account("B")}, std::nullopt}),
              (Lines{"[state] ACCOUNTS: old_current=Some(\"A\") new_current=None available=1\n",
                     "[state] Account changed — metrics_cached=false\n"}));
    EXPECT_EQ(apply(update::AccountSwitched{"B"}),
              (Lines{"[state] ACCOUNT_SWITCHED: old=None new=B\n",
                     "[state] Switched to account B, same=false, metrics_cached=false\n"}));
}

TEST_F(StateDebugLines, MarketAndSettingsUpdates) {
    Instrument plain;
    plain.symbol = "AAPL";
    Instrument flagged;
    flagged.additionalFields = std::map<std::string, std::string>{{"htb", "true"}, {"etb", "no"}};
    // Each instrument gets its own line, and additionalFields prints sorted by key whatever the
    // order in which it was built.
    EXPECT_EQ(apply(update::Instruments{{plain, flagged}}),
              (Lines{"[state] INSTRUMENT sym=Some(\"AAPL\") additionalFields=None\n",
                     "[state] INSTRUMENT sym=None additionalFields=Some({\"etb\": \"no\", "
                     "\"htb\": \"true\"})\n"}));

    // Only bid, ask and last appear in the line; the fourth and fifth fields are not printed.
    EXPECT_EQ(apply(update::Price{PriceUpdate{187.25, std::nullopt, 1.0, 5, 6, "AAPL"}}),
              (Lines{"[state] PRICE_UPDATE symbol=AAPL bid=Some(187.25) ask=None "
                     "last=Some(1.0)\n"}));

    EXPECT_EQ(apply(update::ShortLocateDestinations{{"LOC1", "LOC2"}}),
              (Lines{"[state] SHORT_LOCATE_DESTINATIONS: [\"LOC1\", \"LOC2\"]\n"}));

    ShortLocateRequest r;
    r.id = "77";
    r.symbol = "GME";
    r.status = ShortLocateStatus::Expired;
    EXPECT_EQ(apply(update::ShortLocate{r}),
              (Lines{"[state] SHORT_LOCATE_UPDATE: id=77 symbol=GME status=Expired\n"}));

    EXPECT_EQ(apply(update::OrderRejected{OrderRejection{"K1", "AAPL", "No buying power"}}),
              (Lines{"[state] ORDER_REJECTION: code=K1 symbol=AAPL reason=No buying power\n"}));

    EXPECT_EQ(apply(update::DefaultRoutes{{{"A", {{"STOCK", "SMART"}}}}}),
              (Lines{"[state] DEFAULT_ROUTES: {\"A\": {\"STOCK\": \"SMART\"}}\n"}));
    // Only the number of settings is written, not their keys or values.
    EXPECT_EQ(apply(update::UserSettings{{{"a", "1"}, {"b", "2"}, {"c", "3"}}}),
              (Lines{"[state] USER_SETTINGS: 3 keys\n"}));

    // An idle tick writes nothing.
    EXPECT_EQ(apply(update::IdleTick{}), Lines{});
}

}  // namespace
}  // namespace tessaline
