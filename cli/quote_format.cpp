/*
 * Formats quotes for the text line and the JSON members, with prices shown to a decimal count
 * taken from the instrument. price_decimals finds that count, first from the instrument's
 * precision and otherwise from its price increment, and price_text, quote_text and
 * write_quote_members all take it as an optional. When the count is unknown, prices are rounded to
 * 8 decimals so that binary noise does not reach the output. NaN and infinite prices are never
 * rounded and pass through as they are.
 */
#include "cli/quote_format.h"

#include <fmt/format.h>

#include <cmath>

#include "cli/json_views.h"
#include "core/text/plain_number.h"

namespace tessaline {
namespace {

// More decimals than any price needs; fmt and the rounding below stay exact well within it.
constexpr int k_max_decimals = 9;
// Prices of an instrument without known decimals are rounded to this many.
constexpr int k_fallback_decimals = 8;

// Scales the price up, rounds half away from zero and scales back down. For example,
// 100.02000000000001 with 8 decimals becomes 10002000000.000001, which rounds to 10002000000 and
// comes back as 100.02.
double rounded(double price, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(price * scale) / scale;
}

// Leaves absent and non-finite prices unchanged, since rounding NaN or infinity gives nothing
// useful. A missing decimal count falls back to 8.
std::optional<double> rounded(const std::optional<double>& price, std::optional<int> decimals) {
    if (!price || !std::isfinite(*price)) return price;
    return rounded(*price, decimals.value_or(k_fallback_decimals));
}

}  // namespace

// Zero, negative, NaN and infinite increments give no count. Otherwise the method counts the
// characters after the point in the cleaned text: 0.25 gives 2, and 0.30000000000000004 is first
// rounded to 0.3, which gives 1.
std::optional<int> increment_decimals(const std::optional<double>& increment) {
    if (!increment || !std::isfinite(*increment) || *increment <= 0) return std::nullopt;
    // The increment's own shortest form, cleared of binary noise first (0.1 * 3).
    const std::string text = plain_number(rounded(*increment, k_max_decimals));
    const auto point = text.find('.');
    // A whole increment such as 1 has no point in its text, so it has 0 decimals.
    if (point == std::string::npos) return 0;
    return static_cast<int>(text.size() - point - 1);
}

// The precision is used only when it lies from 0 to 9. A negative or larger precision falls
// through to the increment, and when both are unusable the result is none.
std::optional<int> price_decimals(const Instrument& instrument) {
    if (instrument.precision && *instrument.precision >= 0 &&
        *instrument.precision <= k_max_decimals)
        return static_cast<int>(*instrument.precision);
    return increment_decimals(instrument.priceIncrement);
}

// Non-finite prices skip both the fixed format and the rounding. With a known count, fmt pads the
// price to exactly that many decimals, so 187.2 with 2 gives "187.20".
std::string price_text(double price, std::optional<int> decimals) {
    if (!std::isfinite(price)) return plain_number(price);
    if (decimals) return fmt::format("{:.{}f}", price, *decimals);
    return plain_number(rounded(price, k_fallback_decimals));
}

bool has_price(const PriceUpdate& quote) { return quote.bid || quote.ask || quote.last; }

std::string quote_text(std::string_view symbol, const PriceUpdate& quote,
                       std::optional<int> decimals) {
    std::string out(symbol);
    // A size is appended only when its price is present, so a size without a price never shows.
    const auto part = [&](const char* label, const std::optional<double>& price,
                          const std::optional<double>& size) {
        out += fmt::format("  {} {}", label, price ? price_text(*price, decimals) : "-");
        if (price && size) out += " x " + plain_number(*size);
    };
    part("bid", quote.bid, quote.bid_size);
    part("ask", quote.ask, quote.ask_size);
    // The text line never shows last_size; only the JSON members carry it.
    part("last", quote.last, std::nullopt);
    if (quote.delayed) out += "  delayed";
    return out;
}

// Prices are rounded with the same count as the text, but they are written as numbers with no
// fixed padding. For example, 187.2 with 2 decimals is still written as 187.2. Sizes are not
// rounded.
void write_quote_members(JsonWriter& writer, const PriceUpdate& quote,
                         std::optional<int> decimals) {
    writer.key("bid");
    writer.number(rounded(quote.bid, decimals));
    writer.key("bid_size");
    writer.number(quote.bid_size);
    writer.key("ask");
    writer.number(rounded(quote.ask, decimals));
    writer.key("ask_size");
    writer.number(quote.ask_size);
    writer.key("last");
    writer.number(rounded(quote.last, decimals));
    writer.key("last_size");
    writer.number(quote.last_size);
    writer.key("delayed");
    writer.boolean(quote.delayed);
    writer.key("time");
    writer.integer(quote.time);
    writer.key("timeUtc");
    // timeUtc is null exactly when time is absent, so the two members always agree.
    if (quote.time) {
        writer.string(json_views::iso_utc(*quote.time));
    } else {
        writer.null();
    }
}

}  // namespace tessaline
