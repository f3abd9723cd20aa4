// Decoding of the DXtrade JSON records from parsed JSON values. Each decoder fills a record
// that starts default-constructed and returns false with `error` filled when the value does not
// decode (wrong kind, repeated known key, missing required key).
#pragma once

#include "core/dxtrade/json_read.h"
#include "core/dxtrade/wire_records.h"
#include "core/model/records.h"

namespace tessaline {

bool decode(const simdjson::dom::element& value, Order& out, json_read::ReadError& error);
// An order as pushed; also gives the smallest member name of its "instruments" object (a view
// into the parsed message) when that is an object.
bool decode_pushed_order(const simdjson::dom::element& value, Order& out,
                         std::optional<std::string_view>& first_instrument,
                         json_read::ReadError& error);
bool decode(const simdjson::dom::element& value, OrderLeg& out, json_read::ReadError& error);
bool decode(const simdjson::dom::element& value, Position& out, json_read::ReadError& error);
bool decode(const simdjson::dom::element& value, PositionKey& out, json_read::ReadError& error);
bool decode(const simdjson::dom::element& value, Instrument& out, json_read::ReadError& error);
bool decode(const simdjson::dom::element& value, AccountMetrics& out, json_read::ReadError& error);

bool decode(const simdjson::dom::element& value, DxTradeAccount& out, json_read::ReadError& error);
bool decode(const simdjson::dom::element& value, AccountsBody& out, json_read::ReadError& error);
bool decode(const simdjson::dom::element& value, AccountMetricsBody& out,
            json_read::ReadError& error);
bool decode(const simdjson::dom::element& value, QuoteWire& out, json_read::ReadError& error);
bool decode(const simdjson::dom::element& value, TradeWire& out, json_read::ReadError& error);
bool decode(const simdjson::dom::element& value, SummaryWire& out, json_read::ReadError& error);
bool decode(const simdjson::dom::element& value, LadderExchangeWire& out,
            json_read::ReadError& error);
bool decode(const simdjson::dom::element& value, LadderLevelWire& out, json_read::ReadError& error);
bool decode(const simdjson::dom::element& value, LadderSymbolWire& out,
            json_read::ReadError& error);
bool decode(const simdjson::dom::element& value, LadderBookWire& out, json_read::ReadError& error);
bool decode(const simdjson::dom::element& value, TimeAndSaleEntryWire& out,
            json_read::ReadError& error);
bool decode(const simdjson::dom::element& value, TimeAndSaleSymbolWire& out,
            json_read::ReadError& error);
bool decode(const simdjson::dom::element& value, ShortLocateOrderWire& out,
            json_read::ReadError& error);
bool decode(const simdjson::dom::element& value, ShortLocateUpdateBody& out,
            json_read::ReadError& error);
bool decode(const simdjson::dom::element& value, ShortLocateDestinationsBody& out,
            json_read::ReadError& error);
bool decode(const simdjson::dom::element& value, UserSettingsBody& out,
            json_read::ReadError& error);
bool decode(const simdjson::dom::element& value, DefaultRoutesBody& out,
            json_read::ReadError& error);
bool decode(const simdjson::dom::element& value, DxTradeSuggest& out, json_read::ReadError& error);
bool decode(const simdjson::dom::element& value, MultiAssetRoot& out, json_read::ReadError& error);
bool decode(const simdjson::dom::element& value, MultiAssetSuggestResponse& out,
            json_read::ReadError& error);

// A JSON array of records, element by element.
template <typename T>
bool decode(const simdjson::dom::element& value, std::vector<T>& out, json_read::ReadError& error) {
    return json_read::list(value, out, error,
                           [](const simdjson::dom::element& item, T& record,
                              json_read::ReadError& e) { return decode(item, record, e); });
}

// An optional record: null is absent.
template <typename T>
bool decode_optional(const simdjson::dom::element& value, std::optional<T>& out,
                     json_read::ReadError& error) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    return decode(value, out.emplace(), error);
}

}  // namespace tessaline
