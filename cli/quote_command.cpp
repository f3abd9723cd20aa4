/*
 * Looks up each symbol argument in the back end's search, then subscribes to each known symbol's
 * quotes on its own. It applies the event stream to the account state until the quotes are
 * complete or five seconds pass. It then prints a line or a JSON object for each argument, in
 * argument order, duplicates included. Unknown or failed symbols and a closed stream give
 * exit_status::k_other; a known symbol that got no quote does not.
 */
#include "cli/quote_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/json_views.h"
#include "cli/output.h"
#include "cli/quote_format.h"
#include "cli/utf8_text.h"
#include "core/model/json_writer.h"

namespace tessaline {
namespace {

constexpr auto k_quote_wait = std::chrono::seconds(5);

enum class Outcome { Quoted, NoQuote, Unknown, Failed };

struct Entry {
    std::string symbol;  // upper-cased
    // NoQuote stays after a successful look-up and marks the entry for a subscription; look_up
    // changes it only on failure.
    Outcome outcome = Outcome::NoQuote;
    // Unset when neither the instrument details nor the tick size give decimals.
    std::optional<int> decimals;
    PriceUpdate quote;
    std::optional<BrokerError> error;
};

// A symbol is known when the search names it exactly: a search also answers with symbols that
// merely start with the text ("AAP" finds AAPL).
bool names_symbol(const std::vector<SymbolMatch>& matches, const std::string& symbol,
                  const SymbolMatch** found) {
    for (const SymbolMatch& match : matches) {
        // The search result is upper-cased before comparing, because entry symbols are
        // upper-cased.
        if (match.symbol && to_upper_utf8(*match.symbol) == symbol) {
            *found = &match;
            return true;
        }
    }
    return false;
}

// Searches the symbol and learns its price decimals; the entry says what failed.
void look_up(const Broker& broker, Entry& entry) {
    auto matches = broker.search_symbols(entry.symbol);
    if (!matches) {
        report_line(fmt::format("Symbol search failed for '{}': {}", entry.symbol,
                                matches.error().display()));
        entry.outcome = Outcome::Failed;
        entry.error = std::move(matches.error());
        return;
    }
    const SymbolMatch* match = nullptr;
    if (!names_symbol(*matches, entry.symbol, &match)) {
        entry.outcome = Outcome::Unknown;
        return;
    }
    // The details only give the decimals: without them the prices print in their shortest form.
    if (auto instrument = broker.instrument_info(entry.symbol))
        entry.decimals = price_decimals(*instrument);
    // The tick size is the fallback only when instrument_info failed or its decimals gave nothing.
    if (!entry.decimals) entry.decimals = increment_decimals(match->tick_size);
}

// Complete: bid, ask and last all came.
bool complete(const AccountState& state, const std::string& symbol) {
    const auto found = state.quotes.find(symbol);
    return found != state.quotes.end() && found->second.bid && found->second.ask &&
           found->second.last;
}

// Applies the stream to `state` until every symbol's quote is complete or the wait is over;
// false when the connection closed first.
bool wait_for_quotes(UpdateReceiver& receiver, AccountState& state,
                     const std::vector<std::string>& symbols) {
    const auto deadline = std::chrono::steady_clock::now() + k_quote_wait;
    for (;;) {
        if (std::all_of(symbols.begin(), symbols.end(),
                        [&](const std::string& symbol) { return complete(state, symbol); }))
            return true;
        const auto now = std::chrono::steady_clock::now();
        // When the deadline passes, the wait still counts as a success; entries whose quotes are
        // incomplete are sorted out by run_quote.
        if (now >= deadline) return true;
        auto update = receiver.recv_timeout(deadline - now);
        if (!update) {
            // Any other receive error, such as a timeout, goes back to the loop, which then sees
            // the deadline.
            if (update.error() == RecvError::Disconnected) return false;
            continue;
        }
        // A close that arrives as an update ends the wait with a message; the stream gives nothing
        // more.
        if (const auto* closed = std::get_if<update::ConnectionClosed>(&*update)) {
            report_line(
                fmt::format("The connection closed while waiting for quotes: {}", closed->reason));
            return false;
        }
        state.apply(std::move(*update));
    }
}

std::string text_line(const Entry& entry) {
    switch (entry.outcome) {
        case Outcome::Quoted:
            return quote_text(entry.symbol, entry.quote, entry.decimals);
        case Outcome::NoQuote:
            return fmt::format("{}  no quote within {} s", entry.symbol, k_quote_wait.count());
        case Outcome::Unknown:
            return fmt::format("{}  unknown symbol", entry.symbol);
        case Outcome::Failed:
            return fmt::format("{}  failed", entry.symbol);
    }
    // Reached only for a value outside the four outcomes.
    return entry.symbol;
}

const char* outcome_name(Outcome outcome) {
    switch (outcome) {
        case Outcome::Quoted:
            return "quote";
        case Outcome::NoQuote:
            return "no_quote";
        case Outcome::Unknown:
            return "unknown_symbol";
        case Outcome::Failed:
            return "failed";
    }
    return "failed";
}

std::string json_document(const std::vector<Entry>& entries) {
    std::string out;
    JsonWriter writer(out, JsonWriter::Style::Pretty);
    writer.begin_array();
    for (const Entry& entry : entries) {
        writer.begin_object();
        writer.key("symbol");
        writer.string(entry.symbol);
        writer.key("result");
        writer.string(outcome_name(entry.outcome));
        // A symbol without a quote has every price member null.
        write_quote_members(writer, entry.outcome == Outcome::Quoted ? entry.quote : PriceUpdate{},
                            entry.decimals);
        writer.key("error");
        // The error member is written for every entry, whether or not an error is set.
        json_views::write_error(writer, entry.error);
        writer.end_object();
    }
    writer.end_array();
    return out;
}

}  // namespace

int run_quote(const Config& config, Result<ConnectResult> (*connect)(const Config& config),
              const command::Quote& args, ResultFormat format) {
    // The connect function comes from the caller, who chooses the back end.
    auto connection = connect(config);
    if (!connection) {
        return report_failure(format,
                              fmt::format("Connection failed: {}", connection.error().display()),
                              connection.error());
    }
    AccountState& state = connection->state;
    // The callback also applies each stream update to the same state that wait_for_quotes reads.
    auto receiver = open_event_stream(
        *connection, format, [&state](const StreamUpdate& update) { state.apply(update); });
    if (!receiver) return receiver.error();
    const Broker& broker = *connection->broker;

    std::vector<Entry> entries;
    for (const std::string& argument : args.symbols) {
        Entry& entry = entries.emplace_back();
        entry.symbol = to_upper_utf8(argument);
        look_up(broker, entry);
    }

    // One subscription per symbol, so that one the back end cannot quote fails alone.
    std::vector<std::string> waiting;
    std::set<std::string> subscribed;
    for (Entry& entry : entries) {
        // Only entries still at NoQuote subscribe, and the set lets a symbol typed twice subscribe
        // once.
        if (entry.outcome != Outcome::NoQuote || !subscribed.insert(entry.symbol).second) continue;
        if (auto sent = broker.subscribe_quotes({entry.symbol}); !sent) {
            report_line(
                fmt::format("Quotes failed for '{}': {}", entry.symbol, sent.error().display()));
            // Every entry with the same symbol shares the failure, duplicates included, since they
            // share the one subscription.
            for (Entry& same : entries) {
                if (same.symbol != entry.symbol) continue;
                same.outcome = Outcome::Failed;
                same.error = sent.error();
            }
            continue;
        }
        waiting.push_back(entry.symbol);
    }
    int status = exit_status::k_success;
    // A closed stream sets the failure status, but the quotes that came before it are still
    // printed.
    if (!waiting.empty() && !wait_for_quotes(*receiver, state, waiting))
        status = exit_status::k_other;

    for (Entry& entry : entries) {
        // Each unknown or failed entry sets the failure status.
        if (entry.outcome == Outcome::Unknown || entry.outcome == Outcome::Failed) {
            status = exit_status::k_other;
            continue;
        }
        const auto found = state.quotes.find(entry.symbol);
        // A quote counts when has_price accepts it, even if bid, ask or last is missing; otherwise
        // the entry stays "no quote".
        if (found == state.quotes.end() || !has_price(found->second)) continue;
        entry.outcome = Outcome::Quoted;
        entry.quote = found->second;
    }
    // JSON goes out as one document; text prints one line per entry.
    if (format == ResultFormat::Json) {
        print_json_document(json_document(entries));
    } else {
        for (const Entry& entry : entries) print_line(text_line(entry));
    }
    return status;
}

}  // namespace tessaline
