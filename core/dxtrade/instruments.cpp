// DXtrade instruments and market data: symbol search and instrument details (answered in the
// response), and the three subscriptions, whose data arrives later on the push channel.
#include <fmt/format.h>

#include "core/dxtrade/rest_operations.h"
#include "core/dxtrade/wire_records.h"
#include "core/model/json_writer.h"

namespace tessaline::dxtrade {
namespace {

// Marks a body that could not be decoded as an I/O failure, keeping the decoder's text after the
// prefix.
BrokerError unreadable_json(const BrokerError& error) {
    return BrokerError::io(fmt::format("Failed to read JSON: {}", error.text()));
}

// The identifier rule shared with account ids: a JSON string as is, a number in decimal,
// anything else as its compact JSON text.
std::string identifier_text(RawJson id) {
    // A throwaway account carries only the id; the other account fields stay default and are
    // discarded with it.
    DxTradeAccount account;
    account.id = std::move(id);
    return to_account_info(std::move(account)).id;
}

SymbolMatch to_symbol_match(DxTradeSuggest suggest) {
    SymbolMatch match;
    match.symbol = std::move(suggest.name);
    match.description = std::move(suggest.description);
    match.type = std::move(suggest.type);
    match.exchange = std::move(suggest.exchange);
    // A suggestion without an id leaves the match's id at its default.
    if (suggest.id) match.id = identifier_text(std::move(*suggest.id));
    match.tick_size = suggest.tickSize;
    return match;
}

// An empty list writes [].
void write_string_list(JsonWriter& writer, const std::vector<std::string>& values) {
    writer.begin_array();
    for (const auto& value : values) writer.string(value);
    writer.end_array();
}

// Each symbol becomes {"modelFilter":"ORDER","symbol":...}, in the order given; an empty list
// writes [].
void write_depth_items(JsonWriter& writer, const std::vector<std::string>& symbols) {
    writer.begin_array();
    for (const auto& symbol : symbols) {
        writer.begin_object();
        writer.key("modelFilter");
        writer.string("ORDER");
        writer.key("symbol");
        writer.string(symbol);
        writer.end_object();
    }
    writer.end_array();
}

// Sends a subscription and drops whatever comes back: a failed subscription only shows as
// missing market data.
void put_and_forget(const DxTradeSession& session, std::string_view path, const std::string& body) {
    (void)session.http->send("PUT", fmt::format("{}{}", session.base_url, path),
                             rest_headers(session), body);
}

}  // namespace

// The query is percent-encoded before it goes into the URL. Transport and status failures come
// back as send_checked maps them, while a body that is not the expected JSON becomes an I/O error.
// The matches keep the order of the answer.
Result<std::vector<SymbolMatch>> search_symbols(const DxTradeSession& session,
                                                const std::string& query) {
    const std::string url = fmt::format(
        "{}/api/suggest/multiasset?text={}&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE",
        session.base_url, encode_query_value(query));
    // A 429 answer to this read is asked again after its Retry-After, within the client's retry
    // limits.
    auto response = session.http->send_checked("GET", url, rest_headers(session), std::nullopt,
                                               {.retry_rate_limit = true});
    if (!response) return tl::unexpected(response.error());
    auto decoded = decode_json<MultiAssetSuggestResponse>(response->body);
    if (!decoded) return tl::unexpected(unreadable_json(decoded.error()));
    std::vector<SymbolMatch> matches;
    // One match per suggestion, so the exact size is known before the loop.
    matches.reserve(decoded->root.suggests.size());
    for (auto& suggest : decoded->root.suggests) {
        matches.push_back(to_symbol_match(std::move(suggest)));
    }
    return matches;
}

// Returns the decoded instrument as is, with the same error mapping as search_symbols. The symbol
// is percent-encoded, and the other query values are fixed.
Result<Instrument> instrument_info(const DxTradeSession& session, const std::string& symbol) {
    const std::string url =
        fmt::format("{}/api/instruments/info?symbol={}&timezoneOffset=-300&withExDividends=true",
                    session.base_url, encode_query_value(symbol));
    auto response = session.http->send_checked("GET", url, rest_headers(session), std::nullopt,
                                               {.retry_rate_limit = true});
    if (!response) return tl::unexpected(response.error());
    auto decoded = decode_json<Instrument>(response->body);
    if (!decoded) return tl::unexpected(unreadable_json(decoded.error()));
    return std::move(*decoded);
}

// Sends two PUTs, the second after the first has returned, each with the same symbols. It always
// reports success, because put_and_forget drops both answers.
Result<void> subscribe_quotes(const DxTradeSession& session,
                              const std::vector<std::string>& symbols) {
    std::string first;
    {
        // The writer lives in its own block and is gone before the text is sent.
        JsonWriter writer(first);
        writer.begin_object();
        writer.key("instruments");
        write_string_list(writer, symbols);
        writer.end_object();
    }
    put_and_forget(session, "/api/instruments/subscribeInstrumentSymbols", first);
    std::string second;
    {
        JsonWriter writer(second);
        writer.begin_object();
        writer.key("symbolsToAdd");
        write_string_list(writer, symbols);
        writer.key("symbolsToRemove");
        // The remove list is always empty here, so this call only adds symbols.
        write_string_list(writer, {});
        writer.end_object();
    }
    put_and_forget(session, "/api/marketdata", second);
    return ok();
}

// Writes add and remove as lists of depth items in one body; either list may be empty. It always
// reports success, since the answer is dropped.
Result<void> subscribe_depth(const DxTradeSession& session, const std::vector<std::string>& add,
                             const std::vector<std::string>& remove) {
    std::string body;
    JsonWriter writer(body);
    writer.begin_object();
    writer.key("symbolsToAdd");
    write_depth_items(writer, add);
    writer.key("symbolsToRemove");
    write_depth_items(writer, remove);
    writer.end_object();
    put_and_forget(session, "/api/marketdepth", body);
    return ok();
}

// Unlike depth, the symbols go as plain strings. It always reports success, since the answer is
// dropped.
Result<void> subscribe_time_and_sales(const DxTradeSession& session,
                                      const std::vector<std::string>& add,
                                      const std::vector<std::string>& remove) {
    std::string body;
    JsonWriter writer(body);
    writer.begin_object();
    writer.key("symbolsToAdd");
    write_string_list(writer, add);
    writer.key("symbolsToRemove");
    write_string_list(writer, remove);
    writer.end_object();
    put_and_forget(session, "/api/timeandsale", body);
    return ok();
}

}  // namespace tessaline::dxtrade
