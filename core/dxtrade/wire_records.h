// The records the DXtrade server sends as JSON that exist only to be decoded and converted,
// and the decoding entry points for them and for the model records (Order, Position, ...).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/broker/broker_error.h"
#include "core/model/record_fields.h"
#include "core/model/records.h"
#include "core/model/stream_update.h"

namespace tessaline {

// One account as the server lists it. id is its only required key, and the other members stay
// empty when their keys are absent. to_account_info turns it into AccountInfo.
struct DxTradeAccount {
    // Any JSON value, kept as compact JSON text ("null" for a JSON null).
    RawJson id;
    std::optional<std::string> accountCode;
    std::optional<bool> paperMoney;
    std::optional<std::string> cashType;
    std::optional<std::vector<std::string>> tradeAssetTypes;
    std::optional<std::string> currency;
    bool operator==(const DxTradeAccount&) const = default;
};

// Neither key is required. A missing "availableAccounts" leaves the vector empty, and
// currentAccount is read through decode_optional, so a JSON null leaves it empty as well.
struct AccountsBody {
    std::optional<DxTradeAccount> currentAccount;
    std::vector<DxTradeAccount> availableAccounts;
    bool operator==(const AccountsBody&) const = default;
};

// allMetrics is read through decode_optional: a null or a missing key leaves it empty, while an
// object must decode as AccountMetrics or the whole body fails.
struct AccountMetricsBody {
    std::optional<AccountMetrics> allMetrics;
    bool operator==(const AccountMetricsBody&) const = default;
};

// No key is required, so an empty JSON object decodes to a record whose members are all empty.
struct QuoteWire {
    std::optional<std::string> symbol;
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> markPrice;
    // Milliseconds since 1970-01-01 UTC.
    std::optional<std::int64_t> date;
    bool operator==(const QuoteWire&) const = default;
};

// Every member is optional and none is required. Integers go through opt_int and the price through
// opt_number, so a value of the wrong kind fails the record instead of being skipped.
struct TradeWire {
    std::optional<std::string> symbol;
    std::optional<double> last;
    std::optional<std::int64_t> volume;
    std::optional<std::int64_t> quantity;
    std::optional<std::int64_t> time;
    std::optional<std::int64_t> lastDirection;
    bool operator==(const TradeWire&) const = default;
};

// The five day prices are declared as DayPrice fields in the field list below, so they are read by
// day_price and not by the plain number reader.
struct SummaryWire {
    std::optional<std::string> symbol;
    std::optional<double> dayHigh;
    std::optional<double> dayLow;
    std::optional<double> dayOpen;
    std::optional<double> dayClosePrice;
    std::optional<double> prevDayClose;
    std::optional<std::int64_t> openInterest;
    std::optional<std::int64_t> quantity;
    bool operator==(const SummaryWire&) const = default;
};

// Only exchangeCode is required; size stays 0 when its key is absent.
struct LadderExchangeWire {
    std::string exchangeCode;
    std::int64_t size = 0;
    bool operator==(const LadderExchangeWire&) const = default;
};

// price and size are both required, so their zero initialisers only show in a default-constructed
// record, never in a successful decode.
struct LadderLevelWire {
    double price = 0.0;
    std::int64_t size = 0;
    std::vector<LadderExchangeWire> marketMakerTOs;
    bool operator==(const LadderLevelWire&) const = default;
};

// Both keys are required, and each value must decode as text.
struct LadderSymbolWire {
    std::string symbol;
    // The kind of book, e.g. "ORDER".
    std::string modelFilter;
    bool operator==(const LadderSymbolWire&) const = default;
};

// Only orderBookSymbol is required. bids and asks are decoded level by level, so one bad level
// fails the whole book, and a missing side stays empty.
struct LadderBookWire {
    LadderSymbolWire orderBookSymbol;
    std::vector<LadderLevelWire> bids;
    std::vector<LadderLevelWire> asks;
    bool operator==(const LadderBookWire&) const = default;
};

// time, price and size are required, while exchangeCode and type may be absent.
struct TimeAndSaleEntryWire {
    // Milliseconds since 1970-01-01 UTC.
    std::int64_t time = 0;
    std::optional<std::string> exchangeCode;
    double price = 0.0;
    double size = 0.0;
    std::optional<std::string> type;
    bool operator==(const TimeAndSaleEntryWire&) const = default;
};

// list is read element by element through the vector decoder, and an entry that lacks time, price
// or size fails the whole symbol.
struct TimeAndSaleSymbolWire {
    std::string symbol;
    std::vector<TimeAndSaleEntryWire> list;
    bool operator==(const TimeAndSaleSymbolWire&) const = default;
};

// Only orderId is required. Every other member keeps its zero or empty initialiser when its key is
// absent, so a 0 price cannot be told apart from a missing one.
struct ShortLocateOrderWire {
    std::int64_t orderId = 0;
    std::string accountId;
    std::string accountCode;
    std::int64_t createdTime = 0;
    std::string state;
    std::string symbol;
    std::int64_t requestedQuantity = 0;
    std::int64_t offerQuantity = 0;
    std::int64_t filledQuantity = 0;
    double offerPrice = 0.0;
    double fillPrice = 0.0;
    double totalPrice = 0.0;
    std::string provider;
    std::int64_t expiresIn = 0;
    std::optional<std::string> rejectReason;
    bool operator==(const ShortLocateOrderWire&) const = default;
};

// No key is required, and every member is optional, so any subset of keys decodes.
struct ShortLocateUpdateBody {
    std::optional<std::string> id;
    std::optional<std::string> requestId;
    std::optional<std::string> symbol;
    std::optional<std::int64_t> requestedQuantity;
    std::optional<std::int64_t> quantity;
    std::optional<std::string> destination;
    std::optional<std::string> status;
    std::optional<std::int64_t> availableQuantity;
    std::optional<double> rate;
    std::optional<double> ratePerShare;
    std::optional<double> totalCost;
    std::optional<std::string> expiresAt;
    std::optional<std::int64_t> expirationTime;
    std::optional<std::int64_t> createdTime;
    std::optional<std::string> message;
    bool operator==(const ShortLocateUpdateBody&) const = default;
};

// destinationCodes is read by text_list; it is not required, so a missing key leaves the list
// empty.
struct ShortLocateDestinationsBody {
    std::vector<std::string> destinationCodes;
    bool operator==(const ShortLocateDestinationsBody&) const = default;
};

// settings is required, so a body without "settings" fails to decode.
struct UserSettingsBody {
    UserSettingsMap settings;
    bool operator==(const UserSettingsBody&) const = default;
};

// defaultRoutes is required; its value is read by the map-of-text-maps reader.
struct DefaultRoutesBody {
    DefaultRouteMap defaultRoutes;
    bool operator==(const DefaultRoutesBody&) const = default;
};

// id is an optional RawJson, so it is read by raw_json; decoding through decode passes no
// smallest-key output.
struct DxTradeSuggest {
    std::optional<RawJson> id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> type;
    std::optional<std::string> exchange;
    std::optional<double> tickSize;
    bool operator==(const DxTradeSuggest&) const = default;
};

struct MultiAssetRoot {
    std::vector<DxTradeSuggest> suggests;
    bool operator==(const MultiAssetRoot&) const = default;
};

// root is not required, so {} decodes to a response with no suggestions, while a root that is
// present must decode or the response fails.
struct MultiAssetSuggestResponse {
    // A missing "root" reads as a root with no suggestions.
    MultiAssetRoot root;
    bool operator==(const MultiAssetSuggestResponse&) const = default;
};

// The wire records' field lists (see core/model/record_fields.h), from which their decoders
// are made.
TESSALINE_RECORD_FIELDS(DxTradeAccount, TESSALINE_FIELD(id).as_required(),
                        TESSALINE_FIELD(accountCode), TESSALINE_FIELD(paperMoney),
                        TESSALINE_FIELD(cashType), TESSALINE_FIELD(tradeAssetTypes),
                        TESSALINE_FIELD(currency));

// A field's position in its list is its bit in the required-key mask, and read_record accepts at
// most 64 fields per record.
TESSALINE_RECORD_FIELDS(AccountsBody, TESSALINE_FIELD(currentAccount),
                        TESSALINE_FIELD(availableAccounts));

TESSALINE_RECORD_FIELDS(AccountMetricsBody, TESSALINE_FIELD(allMetrics));

TESSALINE_RECORD_FIELDS(QuoteWire, TESSALINE_FIELD(symbol), TESSALINE_FIELD(bid),
                        TESSALINE_FIELD(ask), TESSALINE_FIELD(markPrice), TESSALINE_FIELD(date));

TESSALINE_RECORD_FIELDS(TradeWire, TESSALINE_FIELD(symbol), TESSALINE_FIELD(last),
                        TESSALINE_FIELD(volume), TESSALINE_FIELD(quantity), TESSALINE_FIELD(time),
                        TESSALINE_FIELD(lastDirection));

// DayPrice selects the day_price reader for these five fields; symbol, openInterest and quantity
// use the default readers for their member types.
TESSALINE_RECORD_FIELDS(SummaryWire, TESSALINE_FIELD(symbol), TESSALINE_FIELD(dayHigh, DayPrice),
                        TESSALINE_FIELD(dayLow, DayPrice), TESSALINE_FIELD(dayOpen, DayPrice),
                        TESSALINE_FIELD(dayClosePrice, DayPrice),
                        TESSALINE_FIELD(prevDayClose, DayPrice), TESSALINE_FIELD(openInterest),
                        TESSALINE_FIELD(quantity));

// as_required sets the field's bit in the required mask; after the object is walked, require fails
// if any such key was not seen.
TESSALINE_RECORD_FIELDS(LadderExchangeWire, TESSALINE_FIELD(exchangeCode).as_required(),
                        TESSALINE_FIELD(size));

TESSALINE_RECORD_FIELDS(LadderLevelWire, TESSALINE_FIELD(price).as_required(),
                        TESSALINE_FIELD(size).as_required(), TESSALINE_FIELD(marketMakerTOs));

TESSALINE_RECORD_FIELDS(LadderSymbolWire, TESSALINE_FIELD(symbol).as_required(),
                        TESSALINE_FIELD(modelFilter).as_required());

// orderBookSymbol is a nested record, so its own required keys are checked when it is read.
TESSALINE_RECORD_FIELDS(LadderBookWire, TESSALINE_FIELD(orderBookSymbol).as_required(),
                        TESSALINE_FIELD(bids), TESSALINE_FIELD(asks));

TESSALINE_RECORD_FIELDS(TimeAndSaleEntryWire, TESSALINE_FIELD(time).as_required(),
                        TESSALINE_FIELD(exchangeCode), TESSALINE_FIELD(price).as_required(),
                        TESSALINE_FIELD(size).as_required(), TESSALINE_FIELD(type));

TESSALINE_RECORD_FIELDS(TimeAndSaleSymbolWire, TESSALINE_FIELD(symbol).as_required(),
                        TESSALINE_FIELD(list));

// Fifteen fields, well within the 64-bit required mask; orderId is bit 0 and the only bit set.
TESSALINE_RECORD_FIELDS(ShortLocateOrderWire, TESSALINE_FIELD(orderId).as_required(),
                        TESSALINE_FIELD(accountId), TESSALINE_FIELD(accountCode),
                        TESSALINE_FIELD(createdTime), TESSALINE_FIELD(state),
                        TESSALINE_FIELD(symbol), TESSALINE_FIELD(requestedQuantity),
                        TESSALINE_FIELD(offerQuantity), TESSALINE_FIELD(filledQuantity),
                        TESSALINE_FIELD(offerPrice), TESSALINE_FIELD(fillPrice),
                        TESSALINE_FIELD(totalPrice), TESSALINE_FIELD(provider),
                        TESSALINE_FIELD(expiresIn), TESSALINE_FIELD(rejectReason));

TESSALINE_RECORD_FIELDS(ShortLocateUpdateBody, TESSALINE_FIELD(id), TESSALINE_FIELD(requestId),
                        TESSALINE_FIELD(symbol), TESSALINE_FIELD(requestedQuantity),
                        TESSALINE_FIELD(quantity), TESSALINE_FIELD(destination),
                        TESSALINE_FIELD(status), TESSALINE_FIELD(availableQuantity),
                        TESSALINE_FIELD(rate), TESSALINE_FIELD(ratePerShare),
                        TESSALINE_FIELD(totalCost), TESSALINE_FIELD(expiresAt),
                        TESSALINE_FIELD(expirationTime), TESSALINE_FIELD(createdTime),
                        TESSALINE_FIELD(message));

TESSALINE_RECORD_FIELDS(ShortLocateDestinationsBody, TESSALINE_FIELD(destinationCodes));

// Marking settings as required makes the required mask non-zero, so read_record calls require
// after the walk.
TESSALINE_RECORD_FIELDS(UserSettingsBody, TESSALINE_FIELD(settings).as_required());

TESSALINE_RECORD_FIELDS(DefaultRoutesBody, TESSALINE_FIELD(defaultRoutes).as_required());

TESSALINE_RECORD_FIELDS(DxTradeSuggest, TESSALINE_FIELD(id), TESSALINE_FIELD(name),
                        TESSALINE_FIELD(description), TESSALINE_FIELD(type),
                        TESSALINE_FIELD(exchange), TESSALINE_FIELD(tickSize));

TESSALINE_RECORD_FIELDS(MultiAssetRoot, TESSALINE_FIELD(suggests));

// The nested root record is read through decode, and a repeated "root" key fails the response like
// any other repeated known key.
TESSALINE_RECORD_FIELDS(MultiAssetSuggestResponse, TESSALINE_FIELD(root));

// Decodes one record from JSON text (a REST response body). The error is a JsonError whose
// text names the offending key or value kind. Instantiated for Order, OrderLeg, Position,
// PositionKey, Instrument, AccountMetrics and every wire record above.
template <typename T>
Result<T> decode_json(std::string_view json_text);

// Decodes a JSON array of records, element by element; one bad element fails the whole list.
template <typename T>
Result<std::vector<T>> decode_json_list(std::string_view json_text);

// The account's id as text: a string as is, a number in decimal, null as the empty text,
// anything else as its compact JSON text.
AccountInfo to_account_info(DxTradeAccount account);

}  // namespace tessaline
