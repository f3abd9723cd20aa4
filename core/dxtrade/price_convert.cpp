/*
 * Turns wire quote and trade records into price updates. Each record is taken by value so its
 * symbol can be moved out. A record without a symbol gives no update, and any field a record does
 * not carry stays at PriceUpdate's default.
 */
#include "core/dxtrade/price_convert.h"

#include <utility>

namespace tessaline {

std::optional<PriceUpdate> price_from_quote(QuoteWire quote) {
    if (!quote.symbol) return std::nullopt;
    PriceUpdate price;
    price.bid = quote.bid;
    price.ask = quote.ask;
    price.last = quote.markPrice;
    price.time = quote.date;
    price.symbol = std::move(*quote.symbol);
    return price;
}

std::optional<PriceUpdate> price_from_trade(TradeWire trade) {
    if (!trade.symbol) return std::nullopt;
    PriceUpdate price;
    price.last = trade.last;
    price.time = trade.time;
    price.volume = trade.volume;
    price.symbol = std::move(*trade.symbol);
    return price;
}

}  // namespace tessaline
