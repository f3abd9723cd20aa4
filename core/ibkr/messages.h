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
inline constexpr int k_order_status = 3;
inline constexpr int k_err_msg = 4;
inline constexpr int k_open_order = 5;
inline constexpr int k_next_valid_id = 9;
inline constexpr int k_contract_data = 10;
inline constexpr int k_managed_accts = 15;
inline constexpr int k_current_time = 49;
inline constexpr int k_contract_data_end = 52;
inline constexpr int k_open_order_end = 53;
inline constexpr int k_position_data = 61;
inline constexpr int k_position_end = 62;
inline constexpr int k_account_summary = 63;
inline constexpr int k_account_summary_end = 64;
inline constexpr int k_symbol_samples = 79;
inline constexpr int k_pnl = 94;
}  // namespace in

// Outgoing message ids.
namespace out {
inline constexpr int k_place_order = 3;
inline constexpr int k_cancel_order = 4;
inline constexpr int k_req_open_orders = 5;
inline constexpr int k_req_ids = 8;
inline constexpr int k_req_contract_data = 9;
inline constexpr int k_req_all_open_orders = 16;
inline constexpr int k_req_managed_accts = 17;
inline constexpr int k_req_current_time = 49;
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

using Message = std::variant<ManagedAccounts, NextValidId, CurrentTime, AccountSummaryRow,
                             AccountSummaryEnd, PositionRow, PositionEnd, PnlUpdate, OpenOrder,
                             OrderStatus, OpenOrderEnd, SymbolSamples, ContractDetails,
                             ContractDataEnd, ErrorMessage, Unhandled, Malformed>;

// Decodes one payload's fields (field 0 is the message id).
Decoded<Message> decode_message(const std::vector<std::string_view>& fields, int server_version);

// The request id a message of a request-keyed kind carries in its header, read without decoding
// the rest; used to tell the waiting request that its answer was malformed.
std::optional<std::int32_t> peek_request_id(const std::vector<std::string_view>& fields);

// Notices 2100-2169 and the order warnings 399/404 never end a request.
bool is_informational(std::int32_t code);

// ---- outgoing (payloads, without the length prefix) ----

struct StockOrder {
    std::string action;  // "BUY" / "SELL"
    double quantity = 0.0;
    std::string order_type;  // "MKT" / "LMT"
    std::optional<double> limit_price;
    std::string tif;  // "DAY" / "GTC" / "IOC"
    std::string account;
};

Decoded<std::string> encode_start_api(std::int32_t client_id);
Decoded<std::string> encode_req_managed_accounts();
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

}  // namespace tessaline::tws
