// The lookup command: the first symbol-search match and the instrument details of each symbol,
// including whether it is easy or hard to borrow.
#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/json_views.h"
#include "cli/lookup_view.h"
#include "cli/output.h"
#include "cli/utf8_text.h"
#include "core/text/plain_number.h"

namespace tessaline {
namespace {

// The JSON form: one entry per symbol, a failed search or detail request as that entry's error
// (the other symbols still count, so the command succeeds as the text form does).
int lookup_json(const Broker& broker, const std::vector<std::string>& symbols) {
    // Each entry is filled through a reference taken from emplace_back in the same pass, before
    // the next emplace_back can reallocate the vector.
    std::vector<json_views::LookupEntry> entries;
    for (const std::string& argument : symbols) {
        json_views::LookupEntry& entry = entries.emplace_back();
        entry.query = to_upper_utf8(argument);
        // A failed search stores the error and moves on. An empty result leaves match, instrument
        // and error all unset, so they print as null.
        auto matches = broker.search_symbols(entry.query);
        if (!matches) {
            report_line(fmt::format("Symbol search failed for '{}': {}", entry.query,
                                    matches.error().display()));
            entry.error = std::move(matches.error());
            continue;
        }
        if (matches->empty()) {
            report_line(fmt::format("No results for '{}'", entry.query));
            continue;
        }
        entry.match = matches->front();
        // Details are requested for the uppercased query, not for the match's own symbol.
        auto instrument = broker.instrument_info(entry.query);
        if (!instrument) {
            report_line(fmt::format("Instrument info failed for '{}': {}", entry.query,
                                    instrument.error().display()));
            entry.error = std::move(instrument.error());
            continue;
        }
        entry.instrument = std::move(*instrument);
    }
    print_json_document(json_views::lookup(entries));
    // Always returns 0. Failures show up in each entry's error and in the report lines.
    return 0;
}

}  // namespace

// The text form does the same per-symbol steps, with a blank line between symbols. A failure
// reports a line and moves on to the next symbol.
int run_lookup(ConnectResult& connection, const std::vector<std::string>& symbols,
               ResultFormat format) {
    const Broker& broker = *connection.broker;
    if (format == ResultFormat::Json) return lookup_json(broker, symbols);
    bool first = true;
    for (const std::string& argument : symbols) {
        if (!first) print_line("");
        first = false;
        const std::string query = to_upper_utf8(argument);

        auto matches = broker.search_symbols(query);
        if (!matches) {
            report_line(
                fmt::format("Symbol search failed for '{}': {}", query, matches.error().display()));
            continue;
        }
        if (matches->empty()) {
            report_line(fmt::format("No results for '{}'", query));
            continue;
        }
        const SymbolMatch& match = matches->front();
        // The heading uses the match's symbol when it has one, else the uppercased query.
        print_line(fmt::format("=== {} ===", match.symbol.value_or(query)));
        if (match.description) print_line(fmt::format("Description: {}", *match.description));
        if (match.type) print_line(fmt::format("Type:        {}", *match.type));
        if (match.exchange) print_line(fmt::format("Exchange:    {}", *match.exchange));

        auto instrument = broker.instrument_info(query);
        if (!instrument) {
            report_line(fmt::format("Instrument info failed for '{}': {}", query,
                                    instrument.error().display()));
            continue;
        }
        print_line(borrow_line(*instrument));
        if (instrument->quantityIncrement) {
            print_line(
                fmt::format("Qty Incr:    {}", plain_number(*instrument->quantityIncrement)));
        }
        if (instrument->priceIncrement) {
            print_line(fmt::format("Price Incr:  {}", plain_number(*instrument->priceIncrement)));
        }
        if (instrument->multiplier) {
            print_line(fmt::format("Multiplier:  {}", plain_number(*instrument->multiplier)));
        }
        // open is an optional flag, so the line appears only when the instrument states it.
        if (instrument->open)
            print_line(fmt::format("Market Open: {}", *instrument->open ? "Yes" : "No"));
    }
    return 0;
}

}  // namespace tessaline
