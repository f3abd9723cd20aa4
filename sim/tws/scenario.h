// What the TWS simulator serves: accounts, summary rows, positions, P&L, open orders, symbols and
// contracts, and how it misbehaves on request. Loaded from a JSON file (sim/scenarios/tws-*.json)
// or built in code by the tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/broker/broker_error.h"

namespace tessaline::twssim {

struct SummaryRow {
    std::string account;
    std::string tag;
    std::string value;
    std::string currency;
    // Ledger rows are sent only when the request asks for "$LEDGER:ALL".
    bool ledger = false;
};

struct PositionEntry {
    std::string account;
    std::int32_t con_id = 0;
    std::string symbol;
    std::string sec_type = "STK";
    std::string exchange;
    std::string currency = "USD";
    std::string position;  // as sent on the wire (a decimal text)
    double avg_cost = 0.0;
};

struct PnlEntry {
    std::optional<double> daily;
    std::optional<double> unrealized;
    std::optional<double> realized;
};

struct StatusEntry {
    std::string status;
    std::string filled = "0";
    std::string remaining = "0";
    double avg_fill_price = 0.0;
};

struct OpenOrderEntry {
    std::int32_t order_id = 0;
    std::int32_t con_id = 0;
    std::string symbol;
    std::string action = "BUY";
    std::string quantity = "0";
    std::string order_type = "LMT";
    std::optional<double> limit_price;
    std::optional<double> aux_price;
    std::string tif = "DAY";
    std::string account;
    std::int32_t client_id = 0;
    // "O" opening, "C" closing, or empty, as placed and echoed back.
    std::string open_close;
    std::string order_ref;  // the client's free text, echoed back
    // The open order's own state text.
    std::string state = "Submitted";
    std::optional<StatusEntry> status;
    // Send the order status before the open order.
    bool status_first = false;
};

struct SymbolEntry {
    std::int32_t con_id = 0;
    std::string symbol;
    std::string sec_type = "STK";
    std::string primary_exchange;
    std::string currency = "USD";
    std::vector<std::string> derivative_sec_types;
    std::string description;
};

struct ContractEntry {
    std::int32_t con_id = 0;
    std::string symbol;
    std::string sec_type = "STK";
    std::string exchange = "SMART";
    std::string primary_exchange;
    std::string currency = "USD";
    std::string long_name;
    double min_tick = 0.01;
    std::string multiplier;
    std::string industry;
    std::string category;
    std::string time_zone_id = "US/Eastern";
    std::string trading_hours;
    std::string liquid_hours;
    std::string stock_type = "COMMON";
};

// The quote a market data request for the contract gets; sizes as sent on the wire.
struct QuoteEntry {
    std::int32_t con_id = 0;
    std::string symbol;
    double bid = 0.0;
    double ask = 0.0;
    double last = 0.0;
    std::string bid_size = "100";
    std::string ask_size = "100";
    std::string last_size = "100";
};

struct CancelRefusal {
    std::int32_t code = 0;
    std::string message;
};

struct Scenario {
    int server_version = 178;
    std::vector<std::string> accounts;
    std::int32_t next_order_id = 1;
    std::vector<SummaryRow> summary;
    std::vector<PositionEntry> positions;
    std::vector<PnlEntry> pnl;
    int pnl_interval_ms = 200;
    std::vector<OpenOrderEntry> open_orders;
    std::vector<SymbolEntry> symbols;
    std::vector<ContractEntry> contracts;
    // Cancels of these order ids are refused with the given error.
    std::map<std::int32_t, CancelRefusal> cancel_refusals;
    // Answer a placed order with its status before its open order.
    bool status_before_open_order = false;
    // Market data, by contract id (or symbol when a request names no id). A request for a
    // contract without a quote is answered with error 200.
    std::vector<QuoteEntry> quotes;
    // The account has no live market data subscription: live and frozen requests are ended
    // with error 354; delayed requests get error 10167 and delayed ticks.
    bool no_live_market_data = false;
    // A steady stream for each market data request after its first ticks: this many bid and
    // ask changes (each one TICK_PRICE), one every quote_stream_interval_us.
    int quote_stream_count = 0;
    int quote_stream_interval_us = 1000;
    // Scheduled faults, counted from the first client that became ready (0: none). A drop
    // closes every client socket (again every drop_every_ms when that is set); a restart also
    // moves the next valid order id on by restart_order_id_step.
    int drop_after_ms = 0;
    int drop_every_ms = 0;
    int restart_after_ms = 0;
    int restart_order_id_step = 1000;
    // After a drop, the client ids of the dropped connections stay in use this long: START_API
    // with one of them is refused with error 326, as TWS does while it closes the old socket.
    int client_id_linger_ms = 1000;
    // Payloads in "a|b|" notation ('|' = NUL) sent right after the connection is ready.
    std::vector<std::string> inject;
    // Payloads sent before the answer to a request (by outgoing message id); "{req}" stands for
    // the request's id.
    std::map<int, std::vector<std::string>> inject_on_request;
    // Requests (by outgoing message id) that are recorded and never answered.
    std::vector<int> silent;
    // Requests (by outgoing message id) left unanswered on the listed occurrences only, counted
    // from 1 over the simulator's whole run: {61: [2]} ignores the second positions request.
    std::map<int, std::vector<int>> silent_on;
    // Close the connection instead of answering the version exchange.
    bool close_during_handshake = false;
    // How the handshake goes wrong while the connection stays open: "no_version" (the version
    // exchange is never answered), "no_start_api_answer" (START_API is never answered),
    // "oversized_frame" (the version exchange is answered by a frame header announcing more
    // than 16 MiB). Empty: a normal handshake.
    std::string handshake_fault;
    // Read nothing more from a client once it is ready: its writes block when the socket
    // buffers are full.
    bool stop_reading = false;
};

Result<Scenario> load_scenario(const std::string& path);
Result<Scenario> parse_scenario(const std::string& json);

// A small default: one paper account with a few rows of everything.
Scenario default_scenario();

}  // namespace tessaline::twssim
