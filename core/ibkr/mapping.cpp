/*
 * Converts decoded TWS API records into the model's records. Order status, order type and
 * time-in-force codes become the model's words, and open orders (with an optional status message)
 * become Order. Position rows become Position, summary tags become AccountMetrics, and
 * symbol-search and contract-details answers become SymbolMatch and Instrument. Unknown status and
 * order-type codes pass through unchanged, an unknown time in force becomes DAY, and an unknown
 * security type becomes an escaped Other("...") text. parse_summary_value is the strict number
 * reader used for summary values and contract multipliers.
 */
#include "core/ibkr/mapping.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace tessaline {

// Matches exact, case-sensitive text. "PreSubmitted" gives "PENDING", "Inactive" gives "REJECTED",
// and an unknown "Foo" stays "Foo".
std::string map_ibkr_status(std::string_view status) {
    if (status == "ApiPending" || status == "PendingSubmit" || status == "PreSubmitted") {
        return "PENDING";
    }
    if (status == "Submitted") return "WORKING";
    if (status == "Filled") return "FILLED";
    if (status == "Cancelled" || status == "ApiCancelled") return "CANCELLED";
    if (status == "Inactive") return "REJECTED";
    return std::string(status);
}

// Stays in step with map_ibkr_status: these are exactly the statuses mapped to FILLED, CANCELLED
// and REJECTED.
bool is_final_ibkr_status(std::string_view status) {
    return status == "Filled" || status == "Cancelled" || status == "ApiCancelled" ||
           status == "Inactive";
}

// "STP LMT" contains a space, matching the code the open-order decoder reads.
std::string map_ibkr_order_type(std::string_view code) {
    if (code == "MKT") return "MARKET";
    if (code == "LMT") return "LIMIT";
    if (code == "STP") return "STOP";
    if (code == "STP LMT") return "STOP_LIMIT";
    return std::string(code);
}

// Comparison is case-sensitive, so "gtc" or an empty tif becomes "DAY".
std::string map_ibkr_tif(std::string_view tif) {
    if (tif == "GTC" || tif == "IOC" || tif == "GTD") return std::string(tif);
    return "DAY";
}

std::string sec_type_text(std::string_view code) {
    static const std::pair<std::string_view, std::string_view> k_texts[] = {
        {"STK", "Stock"},         {"OPT", "Option"},      {"FUT", "Future"}, {"IND", "Index"},
        {"FOP", "FuturesOption"}, {"CASH", "ForexPair"},  {"BAG", "Spread"}, {"WAR", "Warrant"},
        {"BOND", "Bond"},         {"CMDTY", "Commodity"}, {"NEWS", "News"},  {"FUND", "MutualFund"},
        {"CRYPTO", "Crypto"},     {"CFD", "CFD"},
    };
    for (const auto& [tws_code, text] : k_texts) {
        if (tws_code == code) return std::string(text);
    }
    // An unknown code is quoted with a backslash before each quote or backslash. For example, XY"Z
    // gives Other("XY\"Z") and an empty code gives Other("").
    std::string out = "Other(\"";
    for (const char c : code) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\")";
}

Order ibkr_order_to_model(const tws::OpenOrder& order,
                          const std::optional<tws::OrderStatus>& status) {
    Order o;
    o.account = order.account;
    o.orderId = std::to_string(order.order_id);
    // The chain id is the order id itself, so each order forms its own chain.
    o.orderChainId = o.orderId;
    o.type = map_ibkr_order_type(order.order_type);
    o.instrument = order.contract.symbol;
    // A separate status message, when present, takes precedence over the status the open order
    // carries in its order state.
    const std::string& tws_status = status ? status->status : order.status;
    o.status = map_ibkr_status(tws_status);
    // Only a final order says so: a working one leaves the field out, as the snapshot always has.
    if (is_final_ibkr_status(tws_status)) o.finalStatus = true;
    // Any action other than exactly "BUY" is reported as SELL.
    o.side = order.action == "BUY" ? "BUY" : "SELL";
    o.tif = map_ibkr_tif(order.tif);
    // Both fields carry the same mapped value.
    o.timeInForce = o.tif;
    o.quantity = order.total_quantity;
    o.limitPrice = order.limit_price;
    if (!order.order_ref.empty()) o.clientOrderId = order.order_ref;
    // The position effect travels in a leg, as DXtrade's orders carry it; an order that does not
    // say gets none, so its listing stays as it was.
    const bool closing = order.open_close == "C";
    if (closing || order.open_close == "O") {
        OrderLeg leg;
        leg.instrument = order.contract.symbol;
        leg.positionEffect = closing ? "CLOSING" : "OPENING";
        leg.quantity = order.total_quantity;
        leg.price = order.limit_price;
        o.legs = std::vector<OrderLeg>{std::move(leg)};
    }
    // Filled and remaining quantities exist only when a status message was supplied. An open order
    // alone leaves them unset.
    if (status) {
        o.filledQuantity = status->filled;
        o.remainingQuantity = status->remaining;
        // A zero or negative average price, as status messages carry before any fill, stays unset
        // instead of showing 0.
        if (status->avg_fill_price && *status->avg_fill_price > 0.0) {
            o.averagePrice = status->avg_fill_price;
        }
    }
    return o;
}

// The uid joins account and contract id with "-", for example "A1-42". Cost is the absolute
// quantity times the average cost: a short of -10 at 150 gives 1500. If either value is missing,
// cost stays unset.
Position ibkr_position_to_model(const tws::PositionRow& row) {
    Position p;
    p.uid = fmt::format("{}-{}", row.account, row.contract.con_id);
    p.accountId = row.account;
    p.quantity = row.position;
    if (row.position && row.avg_cost) p.cost = std::fabs(*row.position) * *row.avg_cost;
    p.costBasis = row.avg_cost;
    p.symbol = row.contract.symbol;
    p.positionKey = PositionKey{std::to_string(row.contract.con_id), row.contract.symbol};
    return p;
}

// Each field is looked up on its own, so a tag missing from the map leaves only that field empty.
// Equity comes from EquityWithLoanValue and dayClosedPl from RealizedPnL.
std::optional<AccountMetrics> metrics_from_summary(const std::map<std::string, double>& values) {
    if (values.empty()) return std::nullopt;
    const auto get = [&](const char* tag) -> std::optional<double> {
        const auto it = values.find(tag);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
    AccountMetrics m;
    m.availableFunds = get("AvailableFunds");
    m.openPl = get("UnrealizedPnL");
    m.equity = get("EquityWithLoanValue");
    m.initialMargin = get("InitMarginReq");
    m.maintenanceMargin = get("MaintMarginReq");
    m.netLiquidation = get("NetLiquidation");
    m.cashWithoutLoan = get("TotalCashValue");
    m.stockBuyingPower = get("BuyingPower");
    m.dayClosedPl = get("RealizedPnL");
    return m;
}

SymbolMatch ibkr_symbol_match(const tws::ContractDescription& description) {
    const auto& c = description.contract;
    SymbolMatch m;
    m.id = std::to_string(c.con_id);
    m.symbol = c.symbol;
    if (!c.description.empty()) m.description = c.description;
    m.type = sec_type_text(c.sec_type);
    // The answer names the primary exchange only; routing is SMART for every match.
    if (!c.primary_exchange.empty()) m.exchange = c.primary_exchange;
    return m;
}

// The description prefers the contract's own text and falls back to the long name. It stays unset
// when both are empty.
Instrument ibkr_instrument(const tws::ContractDetails& details) {
    const auto& c = details.contract;
    Instrument i;
    i.id = std::to_string(c.con_id);
    i.symbol = c.symbol;
    if (!c.description.empty()) {
        i.description = c.description;
    } else if (!details.long_name.empty()) {
        i.description = details.long_name;
    }
    i.type = sec_type_text(c.sec_type);
    i.currency = c.currency;
    // A zero or negative min tick does not become a price increment. A multiplier that is not a
    // number leaves multiplier unset.
    if (details.min_tick && *details.min_tick > 0.0) i.priceIncrement = details.min_tick;
    if (!c.multiplier.empty()) i.multiplier = parse_summary_value(c.multiplier);
    // The ';'-separated sessions are rejoined with "; " and empty entries are dropped, so "A;;B;"
    // gives "A; B". An empty result leaves tradingHours unset.
    std::string hours;
    std::string_view rest = details.trading_hours;
    while (!rest.empty()) {
        const auto semi = rest.find(';');
        const auto entry = rest.substr(0, semi);
        if (!entry.empty()) hours += (hours.empty() ? "" : "; ") + std::string(entry);
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
    }
    if (!hours.empty()) i.tradingHours = hours;
    return i;
}

// A leading '+' is dropped, because from_chars does not accept one, but "+-" is kept so that it
// fails. "+12.5" gives 12.5. "+", " 1", "12abc", an out-of-range value and any non-finite result
// such as "inf" all give nullopt.
std::optional<double> parse_summary_value(std::string_view text) {
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace tessaline
