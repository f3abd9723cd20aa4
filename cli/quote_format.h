// How a quote reads, for the quote and watch commands: one text line and the JSON members, the
// prices with the instrument's own count of decimals where it is known.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/model/json_writer.h"
#include "core/model/records.h"
#include "core/model/stream_update.h"

namespace tessaline {

// The decimals of the instrument's prices: its precision, else those of its price increment
// (0.01 -> 2, 0.25 -> 2, 1 -> 0); none when neither is usable.
std::optional<int> price_decimals(const Instrument& instrument);
// The decimals of a tick size or price increment; none unless it is above zero.
std::optional<int> increment_decimals(const std::optional<double>& increment);

// A price with `decimals` (187.2 with 2 -> "187.20"); without them the shortest form of the
// price rounded to 8 decimals, so binary noise (100.01 + 0.01) never shows.
std::string price_text(double price, std::optional<int> decimals);

// Whether the quote has any price (bid, ask or last).
bool has_price(const PriceUpdate& quote);

// "AAPL  bid 187.20 x 300  ask 187.25 x 200  last 187.22", then "  delayed" for delayed data.
// A side or last without a price shows "-"; a size the back end did not give is left out.
std::string quote_text(std::string_view symbol, const PriceUpdate& quote,
                       std::optional<int> decimals);

// The members bid, bid_size, ask, ask_size, last, last_size (null when absent), delayed, time
// (the server's epoch milliseconds or null) and timeUtc, into an open object. Prices are
// rounded as price_text rounds them.
void write_quote_members(JsonWriter& writer, const PriceUpdate& quote, std::optional<int> decimals);

}  // namespace tessaline
