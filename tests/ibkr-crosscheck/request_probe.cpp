// Sends one of each request the cross-check compares through our TWS client, so that the
// simulator records the bytes: tws_request_probe HOST:PORT
// Prints one line per step; exits 1 when a step gets no answer.
#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "core/ibkr/client.h"

using namespace tessaline;
using namespace tessaline::tws;

namespace {

// Reads until `done` says the answer is complete; false on a time-out or a closed connection.
template <typename Done>
bool drain(Subscription& sub, Done done) {
    // Each read waits up to 5 s, and the wait starts again after every message, so replies that do
    // not match are dropped and reading goes on until a match, a silent 5 s or a closed
    // connection.
    for (;;) {
        auto message = sub.recv_timeout(std::chrono::seconds(5));
        if (!message) return false;
        if (done(*message)) return true;
    }
}

// Returns `ok` unchanged so that callers can fold each result into `all` with `&=` while still
// printing every step.
bool step(const char* name, bool ok) {
    fmt::print("{} {}\n", name, ok ? "ok" : "FAILED");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // A usage error exits with 2, apart from the 1 that a failed connection or step gives.
    if (argc != 2) {
        fmt::print(stderr, "usage: tws_request_probe HOST:PORT\n");
        return 2;
    }
    auto client = TwsClient::connect(argv[1], 900);
    if (!client) {
        fmt::print(stderr, "tws_request_probe: {}\n", client.error().display());
        return 1;
    }
    TwsClient& c = **client;
    bool all = true;

    // Both orders are placed before either is checked: the step passes only when the market order,
    // without a limit price, and the GTC limit order at 187.25 are both accepted.
    auto placed_mkt = c.place_order("AAPL", {"BUY", 100, "MKT", std::nullopt, "DAY", "DU1234567"});
    auto placed_lmt = c.place_order("AAPL", {"SELL", 10, "LMT", 187.25, "GTC", "DU1234567"});
    all &= step("place_order", placed_mkt.has_value() && placed_lmt.has_value());

    // Only the limit order is cancelled; if it was not placed, no cancel_order line is printed,
    // and `all` is already false from place_order.
    if (placed_lmt) {
        auto cancel = c.cancel_order(*placed_lmt, "");
        // The cancel counts as answered when an ErrorMessage with code 202 arrives; other messages
        // on the subscription are skipped.
        all &= step("cancel_order", cancel && drain(*cancel, [](const Message& m) {
                                        const auto* e = std::get_if<ErrorMessage>(&m);
                                        return e != nullptr && e->code == 202;
                                    }));
    }

    auto summary = c.request_account_summary("All", "NetLiquidation,TotalCashValue,$LEDGER:ALL");
    all &= step("account_summary", summary && drain(*summary, [](const Message& m) {
                                       return std::holds_alternative<AccountSummaryEnd>(m);
                                   }));
    // Cancelled whether or not the end marker came, so that the simulator also records the cancel
    // request.
    if (summary) (void)c.cancel_account_summary(summary->id());

    auto details = c.request_contract_details("AAPL");
    all &= step("contract_details", details && drain(*details, [](const Message& m) {
                                        return std::holds_alternative<ContractDataEnd>(m);
                                    }));

    auto symbols = c.request_matching_symbols("AAP");
    all &= step("matching_symbols", symbols && drain(*symbols, [](const Message& m) {
                                        return std::holds_alternative<SymbolSamples>(m);
                                    }));

    auto pnl = c.request_pnl("DU1234567", "");
    // The PnL stream has no end marker, so its first update is taken as the answer before it is
    // cancelled.
    all &= step("pnl", pnl && drain(*pnl, [](const Message& m) {
                           return std::holds_alternative<PnlUpdate>(m);
                       }));
    if (pnl) (void)c.cancel_pnl(pnl->id());

    auto positions = c.request_positions();
    all &= step("positions", positions && drain(*positions, [](const Message& m) {
                                 return std::holds_alternative<PositionEnd>(m);
                             }));
    (void)c.cancel_positions();

    auto orders = c.request_all_open_orders();
    all &= step("open_orders", orders && drain(*orders, [](const Message& m) {
                                   return std::holds_alternative<OpenOrderEnd>(m);
                               }));
    // Market data: live data, by contract id and by symbol, each cancelled after its first
    // price.
    auto ticks = c.market_data();
    all &= step("market_data_type", c.request_market_data_type(1).has_value());
    Contract by_id;
    by_id.con_id = 265598;
    by_id.exchange = "SMART";
    Contract by_symbol;
    by_symbol.symbol = "AAPL";
    by_symbol.sec_type = "STK";
    by_symbol.exchange = "SMART";
    by_symbol.currency = "USD";
    // Both requests read the same `ticks` stream, obtained once before them; matching on `req_id`
    // skips prices that belong to the other request.
    for (const auto& contract : {by_id, by_symbol}) {
        auto id = c.request_market_data(contract);
        all &= step("market_data", ticks && id && drain(*ticks, [&](const Message& m) {
                                       const auto* p = std::get_if<TickPrice>(&m);
                                       return p != nullptr && p->req_id == *id;
                                   }));
        // A cancel is sent only for a request that got an id; a failed request already made `all`
        // false.
        if (id) all &= step("cancel_market_data", c.cancel_market_data(*id).has_value());
    }
    std::fflush(stdout);
    // Exits 0 only if every step printed ok.
    return all ? 0 : 1;
}
