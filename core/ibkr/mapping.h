// Conversions from TWS API data to the model records.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/ibkr/messages.h"
#include "core/model/records.h"

namespace tessaline {

// TWS order status text to the model's status ("PENDING", "WORKING", ...); others unchanged.
std::string map_ibkr_status(std::string_view status);
// Whether TWS's order status is one the order never leaves (filled, cancelled, inactive).
bool is_final_ibkr_status(std::string_view status);
// TWS order type code to the model's type ("MARKET", "LIMIT", ...); others unchanged.
std::string map_ibkr_order_type(std::string_view code);
// "GTC", "IOC", "GTD", or "DAY" for anything else.
std::string map_ibkr_tif(std::string_view tif);
// TWS security type code to its text ("Stock", ...), or Other("CODE").
std::string sec_type_text(std::string_view code);

Order ibkr_order_to_model(const tws::OpenOrder& order,
                          const std::optional<tws::OrderStatus>& status);
Position ibkr_position_to_model(const tws::PositionRow& row);
// Builds metrics from summary values by tag; std::nullopt for an empty map.
std::optional<AccountMetrics> metrics_from_summary(const std::map<std::string, double>& values);
SymbolMatch ibkr_symbol_match(const tws::ContractDescription& description);
Instrument ibkr_instrument(const tws::ContractDetails& details);

// A summary value as a number: the whole text must be a decimal floating-point number.
std::optional<double> parse_summary_value(std::string_view text);

}  // namespace tessaline
