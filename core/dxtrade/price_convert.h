// Quotes and trades as price updates.
#pragma once

#include <optional>

#include "core/dxtrade/wire_records.h"
#include "core/model/stream_update.h"

namespace tessaline {

// bid, ask, last = markPrice, time = date; absent without a symbol.
std::optional<PriceUpdate> price_from_quote(QuoteWire quote);

// last, time, volume; absent without a symbol.
std::optional<PriceUpdate> price_from_trade(TradeWire trade);

}  // namespace tessaline
