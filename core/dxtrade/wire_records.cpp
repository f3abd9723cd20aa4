/*
 * Parses JSON text with simdjson and hands the root to the field-list decoders of wire_decode.h,
 * turning a parse failure or a decode failure into a BrokerError::json result. It explicitly
 * instantiates decode_json and decode_json_list for the model records and every wire record, so
 * other translation units can link against them without including the decoders. It also converts a
 * decoded DxTradeAccount into AccountInfo, where the account's raw JSON id is turned back into
 * plain text.
 */
#include "core/dxtrade/wire_records.h"

#include <fmt/format.h>

#include "core/dxtrade/wire_decode.h"

namespace tessaline {

using json_read::ReadError;
using simdjson::dom::element;

namespace {

template <typename T>
Result<T> decode_text(std::string_view json_text) {
    // The parser owns the parsed document, and root points into it, so root is only valid inside
    // this call.
    simdjson::dom::parser parser;
    element root;
    if (const auto code = parser.parse(json_text.data(), json_text.size()).get(root))
        return tl::unexpected(BrokerError::json(simdjson::error_message(code)));
    // Value-initialised, so a key the JSON leaves out keeps its default; for example, a
    // LadderLevelWire without "marketMakerTOs" keeps an empty list.
    T record{};
    ReadError error;
    // error.text holds the decoder's message, for example the name of a missing required key or a
    // value of the wrong kind.
    if (!decode(root, record, error)) return tl::unexpected(BrokerError::json(error.text));
    return record;
}

}  // namespace

template <typename T>
Result<T> decode_json(std::string_view json_text) {
    return decode_text<T>(json_text);
}

template <typename T>
Result<std::vector<T>> decode_json_list(std::string_view json_text) {
    // Goes through the vector overload of decode, which reads element by element, so one bad
    // element fails the whole list.
    return decode_text<std::vector<T>>(json_text);
}

// T is a type, which cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TESSALINE_DECODE_JSON(T)                                   \
    template Result<T> decode_json<T>(std::string_view json_text); \
    template Result<std::vector<T>> decode_json_list<T>(std::string_view json_text);
// NOLINTEND(bugprone-macro-parentheses)

TESSALINE_DECODE_JSON(Order)
TESSALINE_DECODE_JSON(OrderLeg)
TESSALINE_DECODE_JSON(Position)
TESSALINE_DECODE_JSON(PositionKey)
TESSALINE_DECODE_JSON(Instrument)
TESSALINE_DECODE_JSON(AccountMetrics)
TESSALINE_DECODE_JSON(DxTradeAccount)
TESSALINE_DECODE_JSON(AccountsBody)
TESSALINE_DECODE_JSON(AccountMetricsBody)
TESSALINE_DECODE_JSON(QuoteWire)
TESSALINE_DECODE_JSON(TradeWire)
TESSALINE_DECODE_JSON(SummaryWire)
TESSALINE_DECODE_JSON(LadderExchangeWire)
TESSALINE_DECODE_JSON(LadderLevelWire)
TESSALINE_DECODE_JSON(LadderSymbolWire)
TESSALINE_DECODE_JSON(LadderBookWire)
TESSALINE_DECODE_JSON(TimeAndSaleEntryWire)
TESSALINE_DECODE_JSON(TimeAndSaleSymbolWire)
TESSALINE_DECODE_JSON(ShortLocateOrderWire)
TESSALINE_DECODE_JSON(ShortLocateUpdateBody)
TESSALINE_DECODE_JSON(ShortLocateDestinationsBody)
TESSALINE_DECODE_JSON(UserSettingsBody)
TESSALINE_DECODE_JSON(DefaultRoutesBody)
TESSALINE_DECODE_JSON(DxTradeSuggest)
TESSALINE_DECODE_JSON(MultiAssetRoot)
TESSALINE_DECODE_JSON(MultiAssetSuggestResponse)

#undef TESSALINE_DECODE_JSON

AccountInfo to_account_info(DxTradeAccount account) {
    AccountInfo info;
    // The id was kept as compact JSON: a string loses its quotes and escapes, null becomes
    // the empty text, anything else stays as written.
    const std::string& id = account.id.text;
    // A JSON null id was stored as its compact text null, and it becomes an empty id.
    if (id == "null") {
        info.id.clear();
    } else if (!id.empty() && id.front() == '"') {
        // A quoted id is parsed again as a JSON document to undo its escapes; if that parse fails,
        // the quoted text is kept unchanged.
        simdjson::dom::parser parser;
        std::string_view unquoted;
        if (parser.parse(id).get_string().get(unquoted) == simdjson::SUCCESS)
            info.id.assign(unquoted);
        else
            info.id = id;
    } else {
        // Numbers and every other kind of value keep their compact JSON text; for example, 12345
        // stays 12345.
        info.id = id;
    }
    info.code = std::move(account.accountCode);
    info.cash_type = std::move(account.cashType);
    info.trade_asset_types = std::move(account.tradeAssetTypes);
    info.currency = std::move(account.currency);
    info.paper = account.paperMoney;
    // The text members are moved out of the by-value parameter, so a caller that moves its account
    // in avoids copies.
    return info;
}

}  // namespace tessaline
