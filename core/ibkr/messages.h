// The TWS API messages this client sends and understands, at server versions 157 to 178.
// Decoders read fields by position, skip what they do not need, and fail (never crash) on a
// short or malformed message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ibkr/wire.h"

namespace tessaline::tws {

// Incoming message ids.
namespace in {
inline constexpr int k_tick_price = 1;
inline constexpr int k_tick_size = 2;
inline constexpr int k_order_status = 3;
inline constexpr int k_err_msg = 4;
inline constexpr int k_open_order = 5;
inline constexpr int k_next_valid_id = 9;
inline constexpr int k_contract_data = 10;
inline constexpr int k_managed_accts = 15;
inline constexpr int k_tick_generic = 45;
inline constexpr int k_tick_string = 46;
inline constexpr int k_current_time = 49;
inline constexpr int k_contract_data_end = 52;
inline constexpr int k_open_order_end = 53;
inline constexpr int k_tick_snapshot_end = 57;
inline constexpr int k_market_data_type = 58;
inline constexpr int k_position_data = 61;
inline constexpr int k_position_end = 62;
inline constexpr int k_account_summary = 63;
inline constexpr int k_account_summary_end = 64;
inline constexpr int k_symbol_samples = 79;
inline constexpr int k_tick_req_params = 81;
inline constexpr int k_pnl = 94;
}  // namespace in

// Outgoing message ids.
namespace out {
inline constexpr int k_req_mkt_data = 1;
inline constexpr int k_cancel_mkt_data = 2;
inline constexpr int k_place_order = 3;
inline constexpr int k_cancel_order = 4;
inline constexpr int k_req_open_orders = 5;
inline constexpr int k_req_ids = 8;
inline constexpr int k_req_contract_data = 9;
inline constexpr int k_req_all_open_orders = 16;
inline constexpr int k_req_managed_accts = 17;
inline constexpr int k_req_current_time = 49;
inline constexpr int k_req_market_data_type = 59;
inline constexpr int k_req_positions = 61;
inline constexpr int k_req_account_summary = 62;
inline constexpr int k_cancel_account_summary = 63;
inline constexpr int k_cancel_positions = 64;
inline constexpr int k_start_api = 71;
inline constexpr int k_req_matching_symbols = 81;
inline constexpr int k_req_pnl = 92;
inline constexpr int k_cancel_pnl = 93;
}  // namespace out

struct Contract {
    std::int32_t con_id = 0;
    std::string symbol;
    std::string sec_type;
    std::string last_trade_date;
    std::optional<double> strike;
    std::string right;
    std::string multiplier;
    std::string exchange;
    std::string primary_exchange;
    std::string currency;
    std::string local_symbol;
    std::string trading_class;
    std::string description;
    bool operator==(const Contract&) const = default;
};

// ---- incoming ----

struct ManagedAccounts {
    std::vector<std::string> accounts;
};
struct NextValidId {
    std::int32_t order_id = 0;
};
struct CurrentTime {
    std::int64_t epoch_seconds = 0;
};
struct AccountSummaryRow {
    std::int32_t req_id = 0;
    std::string account;
    std::string tag;
    std::string value;
    std::string currency;
};
struct AccountSummaryEnd {
    std::int32_t req_id = 0;
};
struct PositionRow {
    std::string account;
    Contract contract;
    // The position size; absent when TWS sent something that is not a number.
    std::optional<double> position;
    std::optional<double> avg_cost;
};
struct PositionEnd {};
struct PnlUpdate {
    std::int32_t req_id = 0;
    std::optional<double> daily;
    std::optional<double> unrealized;
    std::optional<double> realized;
};
struct OpenOrder {
    std::int32_t order_id = 0;
    Contract contract;
    std::string action;
    std::optional<double> total_quantity;
    std::string order_type;
    std::optional<double> limit_price;
    std::optional<double> aux_price;
    std::string tif;
    std::string account;
    // "O" opening, "C" closing, empty when the order does not say.
    std::string open_close;
    std::string order_ref;
    std::int32_t client_id = 0;
    std::int64_t perm_id = 0;
    std::int32_t parent_id = 0;
    std::string good_till_date;
    bool outside_rth = false;
    // The order state's status text (e.g. "PreSubmitted").
    std::string status;
    std::optional<double> commission;
    std::string commission_currency;
    std::string warning_text;
};
struct OrderStatus {
    std::int32_t order_id = 0;
    std::string status;
    std::optional<double> filled;
    std::optional<double> remaining;
    std::optional<double> avg_fill_price;
    std::int64_t perm_id = 0;
    std::int32_t parent_id = 0;
    std::optional<double> last_fill_price;
    std::int32_t client_id = 0;
    std::string why_held;
};
struct OpenOrderEnd {};
struct ContractDescription {
    Contract contract;
    std::vector<std::string> derivative_sec_types;
};
struct SymbolSamples {
    std::int32_t req_id = 0;
    std::vector<ContractDescription> descriptions;
};
struct ContractDetails {
    std::int32_t req_id = 0;
    Contract contract;
    std::string market_name;
    std::optional<double> min_tick;
    std::string order_types;
    std::string valid_exchanges;
    std::string long_name;
    std::string industry;
    std::string category;
    std::string subcategory;
    std::string time_zone_id;
    std::string trading_hours;
    std::string liquid_hours;
    std::string stock_type;
    std::optional<double> min_size;
    std::optional<double> size_increment;
};
struct ContractDataEnd {
    std::int32_t req_id = 0;
};
struct ErrorMessage {
    // A request id or order id; -1 for messages about the connection.
    std::int32_t id = -1;
    std::int32_t code = 0;
    std::string message;
    std::string advanced_order_reject_json;
};
// Market data. Every tick carries one value of one request's stream; tick types are those of
// namespace tick below.
struct TickPrice {
    std::int32_t req_id = 0;
    std::int32_t tick_type = 0;
    // Absent when unset; -1 means "no value now" (market closed, no quote).
    std::optional<double> price;
    // For bid, ask and last (live and delayed): that side's size.
    std::optional<double> size;
    // Bit 0 can auto-execute, bit 1 past limit, bit 2 pre-open.
    std::int32_t attributes = 0;
};
struct TickSize {
    std::int32_t req_id = 0;
    std::int32_t tick_type = 0;
    std::optional<double> size;
};
struct TickGeneric {
    std::int32_t req_id = 0;
    std::int32_t tick_type = 0;
    std::optional<double> value;
};
struct TickString {
    std::int32_t req_id = 0;
    std::int32_t tick_type = 0;
    std::string value;
};
struct TickSnapshotEnd {
    std::int32_t req_id = 0;
};
// The kind of data a market data request delivers from now on (market_data_type values).
struct MarketDataType {
    std::int32_t req_id = 0;
    std::int32_t type = 0;
};
struct TickReqParams {
    std::int32_t req_id = 0;
    std::optional<double> min_tick;
    std::string bbo_exchange;
    std::int32_t snapshot_permissions = 0;
};
// A message the client has no use for (executions, commission reports, ...).
struct Unhandled {
    std::int32_t msg_id = 0;
};
// Never decoded from the wire: the client hands this to the request a message was meant for
// when that message could not be decoded.
struct Malformed {
    std::int32_t msg_id = 0;
    std::string error;
};

using Message =
    std::variant<ManagedAccounts, NextValidId, CurrentTime, AccountSummaryRow, AccountSummaryEnd,
                 PositionRow, PositionEnd, PnlUpdate, OpenOrder, OrderStatus, OpenOrderEnd,
                 SymbolSamples, ContractDetails, ContractDataEnd, ErrorMessage, TickPrice, TickSize,
                 TickGeneric, TickString, TickSnapshotEnd, MarketDataType, TickReqParams, Unhandled,
                 Malformed>;

// Market data types, as requested and as reported per request.
namespace market_data_type {
inline constexpr int k_live = 1;
inline constexpr int k_frozen = 2;
inline constexpr int k_delayed = 3;
inline constexpr int k_delayed_frozen = 4;
}  // namespace market_data_type

// The tick types a quote is made of. Delayed data uses ids of its own for the same values.
namespace tick {
inline constexpr int k_bid_size = 0;
inline constexpr int k_bid = 1;
inline constexpr int k_ask = 2;
inline constexpr int k_ask_size = 3;
inline constexpr int k_last = 4;
inline constexpr int k_last_size = 5;
inline constexpr int k_volume = 8;
inline constexpr int k_close = 9;
inline constexpr int k_last_timestamp = 45;
inline constexpr int k_delayed_bid = 66;
inline constexpr int k_delayed_ask = 67;
inline constexpr int k_delayed_last = 68;
inline constexpr int k_delayed_bid_size = 69;
inline constexpr int k_delayed_ask_size = 70;
inline constexpr int k_delayed_last_size = 71;
inline constexpr int k_delayed_volume = 74;
inline constexpr int k_delayed_close = 75;
inline constexpr int k_delayed_last_timestamp = 88;
}  // namespace tick

// A delayed tick type as its live counterpart (66 -> 1, 88 -> 45, ...); other types unchanged.
std::int32_t live_tick_type(std::int32_t tick_type);
bool is_delayed_tick_type(std::int32_t tick_type);

// Decodes one payload's fields (field 0 is the message id).
Decoded<Message> decode_message(const std::vector<std::string_view>& fields, int server_version);

// The request id a message of a request-keyed kind carries in its header, read without decoding
// the rest; used to tell the waiting request that its answer was malformed.
std::optional<std::int32_t> peek_request_id(const std::vector<std::string_view>& fields);

// Notices 2100-2169, the order warnings 399/404 and the market data notices that leave a
// stream running (delayed data shown, partly subscribed, competing session) never end a request.
bool is_informational(std::int32_t code);
// Connectivity between TWS and IB: 1100 lost, 1101 restored with data lost, 1102 restored with
// data kept (all sent with id -1).
inline constexpr std::int32_t k_connectivity_lost = 1100;
inline constexpr std::int32_t k_connectivity_restored_data_lost = 1101;
inline constexpr std::int32_t k_connectivity_restored_data_kept = 1102;

// ---- outgoing (payloads, without the length prefix) ----

// The openClose field is always sent empty: TWS decides a stock order's position effect.
struct StockOrder {
    std::string action;  // "BUY" / "SELL"
    double quantity = 0.0;
    std::string order_type;             // "MKT" / "LMT" / "STP" / "STP LMT"
    std::optional<double> limit_price;  // sent only for LMT and STP LMT
    std::string tif;                    // "DAY" / "GTC" / "IOC"
    std::string account;
    std::string order_ref;            // free text that TWS echoes back with the order
    std::optional<double> aux_price;  // the stop price, sent only for STP and STP LMT
};

Decoded<std::string> encode_start_api(std::int32_t client_id);
Decoded<std::string> encode_req_managed_accounts();
// The liveness probe, answered with CURRENT_TIME.
Decoded<std::string> encode_req_current_time();
Decoded<std::string> encode_req_account_summary(std::int32_t req_id, std::string_view group,
                                                std::string_view tags);
Decoded<std::string> encode_cancel_account_summary(std::int32_t req_id);
Decoded<std::string> encode_req_positions();
Decoded<std::string> encode_cancel_positions();
Decoded<std::string> encode_req_pnl(std::int32_t req_id, std::string_view account,
                                    std::string_view model_code);
Decoded<std::string> encode_cancel_pnl(std::int32_t req_id);
Decoded<std::string> encode_req_all_open_orders();
// A stock order routed SMART in USD.
Decoded<std::string> encode_place_order(int server_version, std::int32_t order_id,
                                        std::string_view symbol, const StockOrder& order);
Decoded<std::string> encode_cancel_order(int server_version, std::int32_t order_id,
                                         std::string_view manual_cancel_time);
Decoded<std::string> encode_req_matching_symbols(std::int32_t req_id, std::string_view pattern);
// Contract details of a stock routed SMART in USD.
Decoded<std::string> encode_req_contract_data(int server_version, std::int32_t req_id,
                                              std::string_view symbol);
Decoded<std::string> encode_req_market_data_type(std::int32_t type);
// A streaming request (no snapshot, default ticks) for the contract: by conId when it has one
// (the exchange is still sent), else by symbol, security type and currency.
Decoded<std::string> encode_req_mkt_data(std::int32_t req_id, const Contract& contract);
Decoded<std::string> encode_cancel_mkt_data(std::int32_t req_id);

}  // namespace tessaline::tws
