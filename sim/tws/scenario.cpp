/*
 * Turns a JSON scenario document into a Scenario, or builds a fixed default one. parse_scenario
 * reads the text with simdjson's DOM parser and hands each object to a Fields reader. Fields
 * copies only the members that are present, so every key the document leaves out keeps the
 * Scenario's default. Arrays of objects get a child Fields whose path, such as
 * scenario.open_orders[1], names the item in error messages. The first type mismatch anywhere is
 * carried up and returned only after everything has been read, while silent, inject_on_request,
 * silent_on and the handshake_fault name fail at once. load_scenario reads a whole file and passes
 * its text to parse_scenario.
 */
#include "sim/tws/scenario.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tessaline::twssim {
namespace {

using simdjson::dom::element;
using simdjson::dom::object;

// Reads optional members of one JSON object; the first type mismatch is kept as the error.
class Fields {
  public:
    // where names the object in messages, e.g. "scenario.positions[0]". o is a DOM handle into the
    // parser's document, so a Fields must not outlive the parser in parse_scenario.
    Fields(object o, std::string where) : o_(o), where_(std::move(where)) {}

    // A missing key leaves out unchanged. A present value that is not a string records the error
    // and also leaves out unchanged.
    void text(const char* key, std::string& out) {
        element e;
        if (!find(key, e)) return;
        std::string_view v;
        if (e.get(v)) return fail(key, "text");
        out = std::string(v);
    }
    // A present value that is not a number records an error naming the key.
    void number(const char* key, double& out) {
        element e;
        if (!find(key, e)) return;
        if (e.get(out)) fail(key, "number");
    }
    // Absence and null both leave out as it was, usually empty. Any other non-number is an error.
    void number(const char* key, std::optional<double>& out) {
        element e;
        if (!find(key, e) || e.is_null()) return;
        double v = 0;
        if (e.get(v)) return fail(key, "number");
        out = v;
    }
    // Reads a signed 64-bit integer and narrows it with static_cast, so a value outside Int's
    // range is not rejected. A fractional number such as 2.5 fails the int64 get and is reported
    // as "expected integer".
    template <typename Int>
    void integer(const char* key, Int& out) {
        element e;
        if (!find(key, e)) return;
        std::int64_t v = 0;
        if (e.get(v)) return fail(key, "integer");
        out = static_cast<Int>(v);
    }
    void boolean(const char* key, bool& out) {
        element e;
        if (!find(key, e)) return;
        if (e.get(out)) fail(key, "boolean");
    }
    // A quantity may be written as a number or as the wire text.
    void wire_text(const char* key, std::string& out) {
        element e;
        if (!find(key, e)) return;
        std::string_view s;
        double d = 0;
        // A string is copied as is. A number is formatted in fmt's shortest form, so 2.5 becomes
        // "2.5". Anything else, null included, is an error.
        if (!e.get(s)) {
            out = std::string(s);
        } else if (!e.get(d)) {
            out = fmt::format("{}", d);
        } else {
            fail(key, "text or number");
        }
    }
    // Appends to out rather than replacing it. At the first item that is not a string it stops,
    // and the items already appended stay.
    void texts(const char* key, std::vector<std::string>& out) {
        element e;
        if (!find(key, e)) return;
        simdjson::dom::array a;
        if (e.get(a)) return fail(key, "array of texts");
        for (element item : a) {
            std::string_view v;
            if (item.get(v)) return fail(key, "array of texts");
            out.emplace_back(v);
        }
    }
    // Each item is read into a default-constructed T through a child Fields whose path carries the
    // key and index. An item with a type error is still appended, and only the first error across
    // all items is copied up to this reader.
    template <typename T, typename Fn>
    void objects(const char* key, std::vector<T>& out, Fn read) {
        element e;
        if (!find(key, e)) return;
        simdjson::dom::array a;
        if (e.get(a)) return fail(key, "array of objects");
        std::size_t i = 0;
        for (element item : a) {
            object o;
            if (item.get(o)) return fail(key, "array of objects");
            Fields f(o, fmt::format("{}.{}[{}]", where_, key, i++));
            T value;
            read(f, value);
            if (f.error_ && !error_) error_ = f.error_;
            out.push_back(std::move(value));
        }
    }
    // Returns true only for a present object. Absent or null gives false with no error; any other
    // type gives false and records one.
    bool sub(const char* key, object& out) {
        element e;
        if (!find(key, e) || e.is_null()) return false;
        if (e.get(out)) {
            fail(key, "object");
            return false;
        }
        return true;
    }
    const std::string& where() const { return where_; }
    // Holds the first message, e.g. "scenario.next_order_id: expected integer". It is public so a
    // caller holding a child Fields can fold the child's error upward.
    std::optional<std::string> error_;

  private:
    // A missing key, or any other lookup error, counts as absent rather than as a failure.
    bool find(const char* key, element& e) { return !o_[key].get(e); }
    // Later failures are dropped, so the reported message points at the first bad member.
    void fail(const char* key, const char* type) {
        if (!error_) error_ = fmt::format("{}.{}: expected {}", where_, key, type);
    }
    object o_;
    std::string where_;
};

void read_status(Fields& f, StatusEntry& s) {
    f.text("status", s.status);
    f.wire_text("filled", s.filled);
    f.wire_text("remaining", s.remaining);
    f.number("avg_fill_price", s.avg_fill_price);
}

}  // namespace

Result<Scenario> parse_scenario(const std::string& json) {
    simdjson::dom::parser parser;
    element root;
    // Malformed JSON returns simdjson's own message and nothing else is read.
    if (auto error = parser.parse(json).get(root)) {
        return tl::unexpected(BrokerError::json(simdjson::error_message(error)));
    }
    object top;
    if (root.get(top)) return tl::unexpected(BrokerError::json("scenario is not an object"));
    // s starts from Scenario's defaults, so a document without server_version keeps 178 and one
    // without pnl_interval_ms keeps 200.
    Scenario s;
    Fields f(top, "scenario");
    f.integer("server_version", s.server_version);
    f.texts("accounts", s.accounts);
    f.integer("next_order_id", s.next_order_id);
    f.objects("summary", s.summary, [](Fields& g, SummaryRow& r) {
        g.text("account", r.account);
        g.text("tag", r.tag);
        g.wire_text("value", r.value);
        g.text("currency", r.currency);
        g.boolean("ledger", r.ledger);
    });
    f.objects("positions", s.positions, [](Fields& g, PositionEntry& p) {
        g.text("account", p.account);
        g.integer("con_id", p.con_id);
        g.text("symbol", p.symbol);
        g.text("sec_type", p.sec_type);
        g.text("exchange", p.exchange);
        g.text("currency", p.currency);
        g.wire_text("position", p.position);
        g.number("avg_cost", p.avg_cost);
    });
    f.objects("pnl", s.pnl, [](Fields& g, PnlEntry& p) {
        g.number("daily", p.daily);
        g.number("unrealized", p.unrealized);
        g.number("realized", p.realized);
    });
    f.integer("pnl_interval_ms", s.pnl_interval_ms);
    f.objects("open_orders", s.open_orders, [](Fields& g, OpenOrderEntry& o) {
        g.integer("order_id", o.order_id);
        g.integer("con_id", o.con_id);
        g.text("symbol", o.symbol);
        g.text("action", o.action);
        g.wire_text("quantity", o.quantity);
        g.text("order_type", o.order_type);
        g.number("limit_price", o.limit_price);
        g.number("aux_price", o.aux_price);
        g.text("tif", o.tif);
        g.text("account", o.account);
        g.text("open_close", o.open_close);
        g.integer("client_id", o.client_id);
        g.text("state", o.state);
        g.boolean("status_first", o.status_first);
        // The status is read only when present and not null; otherwise the order keeps an empty
        // optional status.
        object status;
        if (g.sub("status", status)) {
            Fields h(status, g.where() + ".status");
            StatusEntry entry;
            read_status(h, entry);
            if (h.error_ && !g.error_) g.error_ = h.error_;
            o.status = entry;
        }
    });
    f.objects("symbols", s.symbols, [](Fields& g, SymbolEntry& e) {
        g.integer("con_id", e.con_id);
        g.text("symbol", e.symbol);
        g.text("sec_type", e.sec_type);
        g.text("primary_exchange", e.primary_exchange);
        g.text("currency", e.currency);
        g.texts("derivative_sec_types", e.derivative_sec_types);
        g.text("description", e.description);
    });
    f.objects("contracts", s.contracts, [](Fields& g, ContractEntry& c) {
        g.integer("con_id", c.con_id);
        g.text("symbol", c.symbol);
        g.text("sec_type", c.sec_type);
        g.text("exchange", c.exchange);
        g.text("primary_exchange", c.primary_exchange);
        g.text("currency", c.currency);
        g.text("long_name", c.long_name);
        g.number("min_tick", c.min_tick);
        g.text("multiplier", c.multiplier);
        g.text("industry", c.industry);
        g.text("category", c.category);
        g.text("time_zone_id", c.time_zone_id);
        g.text("trading_hours", c.trading_hours);
        g.text("liquid_hours", c.liquid_hours);
        g.text("stock_type", c.stock_type);
    });
    f.objects("quotes", s.quotes, [](Fields& g, QuoteEntry& q) {
        g.integer("con_id", q.con_id);
        g.text("symbol", q.symbol);
        g.number("bid", q.bid);
        g.number("ask", q.ask);
        g.number("last", q.last);
        g.wire_text("bid_size", q.bid_size);
        g.wire_text("ask_size", q.ask_size);
        g.wire_text("last_size", q.last_size);
    });
    f.boolean("no_live_market_data", s.no_live_market_data);
    f.integer("quote_stream_count", s.quote_stream_count);
    f.integer("quote_stream_interval_us", s.quote_stream_interval_us);
    f.integer("drop_after_ms", s.drop_after_ms);
    f.integer("drop_every_ms", s.drop_every_ms);
    f.integer("restart_after_ms", s.restart_after_ms);
    f.integer("restart_order_id_step", s.restart_order_id_step);
    f.integer("client_id_linger_ms", s.client_id_linger_ms);
    // Refusals arrive as an array of objects carrying order_id and are keyed into the map
    // afterwards.
    struct Refusal {
        std::int32_t order_id = 0;
        CancelRefusal refusal;
    };
    std::vector<Refusal> refusals;
    f.objects("cancel_refusals", refusals, [](Fields& g, Refusal& r) {
        g.integer("order_id", r.order_id);
        g.integer("code", r.refusal.code);
        g.text("message", r.refusal.message);
    });
    // A repeated order_id overwrites the earlier entry, so the last one in the array wins.
    for (auto& r : refusals) s.cancel_refusals[r.order_id] = std::move(r.refusal);
    f.boolean("status_before_open_order", s.status_before_open_order);
    f.texts("inject", s.inject);
    std::vector<std::string> ignored;
    element silent;
    // silent bypasses Fields: a wrong type returns at once, ahead of any error f has already
    // recorded.
    if (!top["silent"].get(silent)) {
        simdjson::dom::array a;
        if (silent.get(a))
            return tl::unexpected(BrokerError::json("scenario.silent: expected array"));
        for (element item : a) {
            std::int64_t id = 0;
            if (item.get(id)) {
                return tl::unexpected(BrokerError::json("scenario.silent: expected integers"));
            }
            s.silent.push_back(static_cast<int>(id));
        }
    }
    object on_request;
    if (f.sub("inject_on_request", on_request)) {
        // Each key is an outgoing message id written as text and converted with atoi, so "61" maps
        // to 61.
        for (auto member : on_request) {
            simdjson::dom::array a;
            if (member.value.get(a)) {
                return tl::unexpected(BrokerError::json("scenario.inject_on_request: arrays only"));
            }
            // operator[] creates the entry first, so a key with an empty array still appears in
            // the map with no payloads.
            auto& payloads = s.inject_on_request[std::atoi(std::string(member.key).c_str())];
            for (element item : a) {
                std::string_view v;
                if (item.get(v)) {
                    return tl::unexpected(
                        BrokerError::json("scenario.inject_on_request: texts only"));
                }
                payloads.emplace_back(v);
            }
        }
    }
    object silent_on;
    if (f.sub("silent_on", silent_on)) {
        for (auto member : silent_on) {
            simdjson::dom::array a;
            if (member.value.get(a)) {
                return tl::unexpected(BrokerError::json("scenario.silent_on: arrays only"));
            }
            // Same key handling as inject_on_request; the listed numbers are occurrence counts
            // starting at 1.
            auto& occurrences = s.silent_on[std::atoi(std::string(member.key).c_str())];
            for (element item : a) {
                std::int64_t n = 0;
                if (item.get(n)) {
                    return tl::unexpected(BrokerError::json("scenario.silent_on: integers only"));
                }
                occurrences.push_back(static_cast<int>(n));
            }
        }
    }
    f.boolean("close_during_handshake", s.close_during_handshake);
    f.text("handshake_fault", s.handshake_fault);
    // Only the three names the server plays are accepted. The check runs before f's collected
    // error is returned, so an unknown fault name is reported even when an earlier member had a
    // type error.
    if (!s.handshake_fault.empty() && s.handshake_fault != "no_version" &&
        s.handshake_fault != "no_start_api_answer" && s.handshake_fault != "oversized_frame") {
        return tl::unexpected(BrokerError::json(
            fmt::format("scenario.handshake_fault: unknown fault '{}'", s.handshake_fault)));
    }
    f.boolean("stop_reading", s.stop_reading);
    // Every member has been read by now, and the first mismatch recorded anywhere becomes the
    // single reported error.
    if (f.error_) return tl::unexpected(BrokerError::json(*f.error_));
    return s;
}

// Binary mode hands the bytes to the parser unchanged. A path that cannot be opened is an I/O
// error, not a JSON one.
Result<Scenario> load_scenario(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return tl::unexpected(BrokerError::io(fmt::format("cannot open {}", path)));
    std::stringstream text;
    text << in.rdbuf();
    return parse_scenario(text.str());
}

// The con_id 265598 ties the position, symbol, contract and quote together, so contract lookups,
// market data requests and placed AAPL orders all find matching data. The last two summary rows
// are ledger rows and go out only for "$LEDGER:ALL".
Scenario default_scenario() {
    Scenario s;
    s.accounts = {"DU1234567"};
    s.next_order_id = 1000;
    s.summary = {
        {"DU1234567", "AccountType", "INDIVIDUAL", "", false},
        {"DU1234567", "NetLiquidation", "100000.00", "USD", false},
        {"DU1234567", "TotalCashValue", "25000.00", "USD", false},
        {"DU1234567", "BuyingPower", "400000.00", "USD", false},
        {"DU1234567", "EquityWithLoanValue", "99000.00", "USD", false},
        {"DU1234567", "AvailableFunds", "75000.00", "USD", false},
        {"DU1234567", "InitMarginReq", "24000.00", "USD", false},
        {"DU1234567", "MaintMarginReq", "20000.00", "USD", false},
        {"DU1234567", "UnrealizedPnL", "150.00", "USD", true},
        {"DU1234567", "RealizedPnL", "-20.00", "USD", true},
    };
    s.positions = {{"DU1234567", 265598, "AAPL", "STK", "NASDAQ", "USD", "100", 150.25}};
    s.pnl = {{12.5, 150.0, -20.0}};
    s.symbols = {{265598, "AAPL", "STK", "NASDAQ", "USD", {"OPT"}, "APPLE INC"}};
    s.contracts = {{265598, "AAPL", "STK", "SMART", "NASDAQ", "USD", "APPLE INC", 0.01, "",
                    "Technology", "Computers", "US/Eastern", "20250324:0400-20250324:2000",
                    "20250324:0930-20250324:1600", "COMMON"}};
    s.quotes = {{265598, "AAPL", 196.50, 196.53, 196.52, "500", "200", "100"}};
    return s;
}

}  // namespace tessaline::twssim
