// Decoding of the DXtrade JSON records from parsed JSON values. Each decoder fills a record
// that starts default-constructed and returns false with `error` filled when the value does not
// decode (wrong kind, repeated known key, missing required key).
#pragma once

#include "core/dxtrade/json_read.h"
#include "core/dxtrade/wire_records.h"
#include "core/model/records.h"

namespace tessaline {

using json_read::ReadError;
using simdjson::dom::element;

bool decode(const element& value, Order& out, ReadError& error);
// An order as pushed; also gives the smallest member name of its "instruments" object (a view
// into the parsed message) when that is an object.
bool decode_pushed_order(const element& value, Order& out,
                         std::optional<std::string_view>& first_instrument, ReadError& error);
bool decode(const element& value, OrderLeg& out, ReadError& error);
bool decode(const element& value, Position& out, ReadError& error);
bool decode(const element& value, PositionKey& out, ReadError& error);
bool decode(const element& value, Instrument& out, ReadError& error);
bool decode(const element& value, AccountMetrics& out, ReadError& error);

bool decode(const element& value, DxTradeAccount& out, ReadError& error);
bool decode(const element& value, AccountsBody& out, ReadError& error);
bool decode(const element& value, AccountMetricsBody& out, ReadError& error);
bool decode(const element& value, QuoteWire& out, ReadError& error);
bool decode(const element& value, TradeWire& out, ReadError& error);
bool decode(const element& value, SummaryWire& out, ReadError& error);
bool decode(const element& value, LadderExchangeWire& out, ReadError& error);
bool decode(const element& value, LadderLevelWire& out, ReadError& error);
bool decode(const element& value, LadderSymbolWire& out, ReadError& error);
bool decode(const element& value, LadderBookWire& out, ReadError& error);
bool decode(const element& value, TimeAndSaleEntryWire& out, ReadError& error);
bool decode(const element& value, TimeAndSaleSymbolWire& out, ReadError& error);
bool decode(const element& value, ShortLocateOrderWire& out, ReadError& error);
bool decode(const element& value, ShortLocateUpdateBody& out, ReadError& error);
bool decode(const element& value, ShortLocateDestinationsBody& out, ReadError& error);
bool decode(const element& value, UserSettingsBody& out, ReadError& error);
bool decode(const element& value, DefaultRoutesBody& out, ReadError& error);
bool decode(const element& value, DxTradeSuggest& out, ReadError& error);
bool decode(const element& value, MultiAssetRoot& out, ReadError& error);
bool decode(const element& value, MultiAssetSuggestResponse& out, ReadError& error);

// A JSON array of records, element by element.
template <typename T>
bool decode(const element& value, std::vector<T>& out, ReadError& error) {
    return json_read::list(value, out, error, [](const element& item, T& record, ReadError& e) {
        return decode(item, record, e);
    });
}

// An optional record: null is absent.
template <typename T>
bool decode_optional(const element& value, std::optional<T>& out, ReadError& error) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    return decode(value, out.emplace(), error);
}

}  // namespace tessaline
