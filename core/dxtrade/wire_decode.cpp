// Decoders of the wire-only DXtrade records.
#include "core/dxtrade/wire_decode.h"

namespace tessaline {

using namespace json_read;

namespace {

// Reads a JSON array of strings through list, with one text read per item; a non-string item fails
// the whole list.
bool text_list(const element& value, std::vector<std::string>& out, ReadError& error) {
    return list(value, out, error,
                [](const element& item, std::string& s, ReadError& e) { return text(item, s, e); });
}

// A JSON null clears the optional; any other value first engages it with an empty vector and is
// then read as a list of strings.
bool opt_text_list(const element& value, std::optional<std::vector<std::string>>& out,
                   ReadError& error) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    return text_list(value, out.emplace(), error);
}

// The bit for the key at that index of a keys table: bit(0) | bit(2) is 0b101 and names the first
// and third keys.
constexpr std::uint64_t bit(int index) { return std::uint64_t{1} << index; }

}  // namespace

// Only "id" is required; each other member is read when present, and a present member of the wrong
// type fails the account.
bool decode(const element& value, DxTradeAccount& out, ReadError& error) {
    static constexpr auto table =
        keys("id", "accountCode", "paperMoney", "cashType", "tradeAssetTypes", "currency");
    const auto seen =
        read_object(value, table, error, [&](int index, const element& v, ReadError& e) {
            switch (index) {
                case 0:
                    // The id goes through compact rather than a typed read, so this branch never
                    // fails whatever JSON type the id has.
                    out.id.text = compact(v);
                    return true;
                case 1:
                    return opt_text(v, out.accountCode, e);
                case 2:
                    return opt_bool(v, out.paperMoney, e);
                case 3:
                    return opt_text(v, out.cashType, e);
                case 4:
                    return opt_text_list(v, out.tradeAssetTypes, e);
                // Index 5, "currency".
                default:
                    return opt_text(v, out.currency, e);
            }
        });
    // seen is empty when the object itself could not be read; a missing "id" then fails through
    // require even when every present member decoded.
    return seen && require(*seen, bit(0), table, error);
}

// No member is required here: the result only reports whether read_object succeeded, with no
// require step.
bool decode(const element& value, AccountsBody& out, ReadError& error) {
    static constexpr auto table = keys("currentAccount", "availableAccounts");
    return read_object(value, table, error,
                       [&](int index, const element& v, ReadError& e) {
                           // Index 0 is the optional current account; index 1 goes to the decode
                           // overload for the type of availableAccounts.
                           if (index == 0) return decode_optional(v, out.currentAccount, e);
                           return decode(v, out.availableAccounts, e);
                       })
        .has_value();
}

// The table has a single key, so the index is ignored.
bool decode(const element& value, AccountMetricsBody& out, ReadError& error) {
    static constexpr auto table = keys("allMetrics");
    return read_object(value, table, error,
                       [&](int, const element& v, ReadError& e) {
                           return decode_optional(v, out.allMetrics, e);
                       })
        .has_value();
}

// Every member is optional; bid, ask and markPrice are read as numbers and date as an integer.
bool decode(const element& value, QuoteWire& out, ReadError& error) {
    static constexpr auto table = keys("symbol", "bid", "ask", "markPrice", "date");
    return read_object(value, table, error,
                       [&](int index, const element& v, ReadError& e) {
                           switch (index) {
                               case 0:
                                   return opt_text(v, out.symbol, e);
                               case 1:
                                   return opt_number(v, out.bid, e);
                               case 2:
                                   return opt_number(v, out.ask, e);
                               case 3:
                                   return opt_number(v, out.markPrice, e);
                               default:
                                   return opt_int(v, out.date, e);
                           }
                       })
        .has_value();
}

// last is a number, while volume, quantity, time and lastDirection are integers; no member is
// required.
bool decode(const element& value, TradeWire& out, ReadError& error) {
    static constexpr auto table =
        keys("symbol", "last", "volume", "quantity", "time", "lastDirection");
    return read_object(value, table, error,
                       [&](int index, const element& v, ReadError& e) {
                           switch (index) {
                               case 0:
                                   return opt_text(v, out.symbol, e);
                               case 1:
                                   return opt_number(v, out.last, e);
                               case 2:
                                   return opt_int(v, out.volume, e);
                               case 3:
                                   return opt_int(v, out.quantity, e);
                               case 4:
                                   return opt_int(v, out.time, e);
                               default:
                                   return opt_int(v, out.lastDirection, e);
                           }
                       })
        .has_value();
}

// The five day prices are read through day_price rather than opt_number; openInterest and quantity
// are integers.
bool decode(const element& value, SummaryWire& out, ReadError& error) {
    static constexpr auto table = keys("symbol", "dayHigh", "dayLow", "dayOpen", "dayClosePrice",
                                       "prevDayClose", "openInterest", "quantity");
    return read_object(value, table, error,
                       [&](int index, const element& v, ReadError& e) {
                           switch (index) {
                               case 0:
                                   return opt_text(v, out.symbol, e);
                               case 1:
                                   return day_price(v, out.dayHigh, e);
                               case 2:
                                   return day_price(v, out.dayLow, e);
                               case 3:
                                   return day_price(v, out.dayOpen, e);
                               case 4:
                                   return day_price(v, out.dayClosePrice, e);
                               case 5:
                                   return day_price(v, out.prevDayClose, e);
                               case 6:
                                   return opt_int(v, out.openInterest, e);
                               default:
                                   return opt_int(v, out.quantity, e);
                           }
                       })
        .has_value();
}

// exchangeCode is required; size is read with integer only when present.
bool decode(const element& value, LadderExchangeWire& out, ReadError& error) {
    static constexpr auto table = keys("exchangeCode", "size");
    const auto seen =
        read_object(value, table, error, [&](int index, const element& v, ReadError& e) {
            if (index == 0) return text(v, out.exchangeCode, e);
            return integer(v, out.size, e);
        });
    return seen && require(*seen, bit(0), table, error);
}

// price and size are both required (bits 0 and 1); marketMakerTOs may be missing.
bool decode(const element& value, LadderLevelWire& out, ReadError& error) {
    static constexpr auto table = keys("price", "size", "marketMakerTOs");
    const auto seen =
        read_object(value, table, error, [&](int index, const element& v, ReadError& e) {
            switch (index) {
                case 0:
                    return number(v, out.price, e);
                case 1:
                    return integer(v, out.size, e);
                default:
                    return decode(v, out.marketMakerTOs, e);
            }
        });
    return seen && require(*seen, bit(0) | bit(1), table, error);
}

// Both keys are required; the single lambda picks its target by index, 0 for symbol and 1 for
// modelFilter.
bool decode(const element& value, LadderSymbolWire& out, ReadError& error) {
    static constexpr auto table = keys("symbol", "modelFilter");
    const auto seen =
        read_object(value, table, error, [&](int index, const element& v, ReadError& e) {
            return text(v, index == 0 ? out.symbol : out.modelFilter, e);
        });
    return seen && require(*seen, bit(0) | bit(1), table, error);
}

// Only orderBookSymbol is required; bids and asks may be missing.
bool decode(const element& value, LadderBookWire& out, ReadError& error) {
    static constexpr auto table = keys("orderBookSymbol", "bids", "asks");
    const auto seen =
        read_object(value, table, error, [&](int index, const element& v, ReadError& e) {
            switch (index) {
                case 0:
                    return decode(v, out.orderBookSymbol, e);
                case 1:
                    return decode(v, out.bids, e);
                default:
                    return decode(v, out.asks, e);
            }
        });
    return seen && require(*seen, bit(0), table, error);
}

// time, price and size are required, bits 0, 2 and 3 (mask 0b1101); size is read as a number, not
// an integer.
bool decode(const element& value, TimeAndSaleEntryWire& out, ReadError& error) {
    static constexpr auto table = keys("time", "exchangeCode", "price", "size", "type");
    const auto seen =
        read_object(value, table, error, [&](int index, const element& v, ReadError& e) {
            switch (index) {
                case 0:
                    return integer(v, out.time, e);
                case 1:
                    return opt_text(v, out.exchangeCode, e);
                case 2:
                    return number(v, out.price, e);
                case 3:
                    return number(v, out.size, e);
                default:
                    return opt_text(v, out.type, e);
            }
        });
    return seen && require(*seen, bit(0) | bit(2) | bit(3), table, error);
}

// symbol is required; list is decoded only when present.
bool decode(const element& value, TimeAndSaleSymbolWire& out, ReadError& error) {
    static constexpr auto table = keys("symbol", "list");
    const auto seen =
        read_object(value, table, error, [&](int index, const element& v, ReadError& e) {
            if (index == 0) return text(v, out.symbol, e);
            return decode(v, out.list, e);
        });
    return seen && require(*seen, bit(0), table, error);
}

// Only orderId is required; every other member uses a non-optional reader, so a present member of
// the wrong type fails the entry, while a missing one leaves that field of out untouched.
bool decode(const element& value, ShortLocateOrderWire& out, ReadError& error) {
    static constexpr auto table =
        keys("orderId", "accountId", "accountCode", "createdTime", "state", "symbol",
             "requestedQuantity", "offerQuantity", "filledQuantity", "offerPrice", "fillPrice",
             "totalPrice", "provider", "expiresIn", "rejectReason");
    const auto seen =
        read_object(value, table, error, [&](int index, const element& v, ReadError& e) {
            switch (index) {
                case 0:
                    return integer(v, out.orderId, e);
                case 1:
                    return text(v, out.accountId, e);
                case 2:
                    return text(v, out.accountCode, e);
                case 3:
                    return integer(v, out.createdTime, e);
                case 4:
                    return text(v, out.state, e);
                case 5:
                    return text(v, out.symbol, e);
                case 6:
                    return integer(v, out.requestedQuantity, e);
                case 7:
                    return integer(v, out.offerQuantity, e);
                case 8:
                    return integer(v, out.filledQuantity, e);
                case 9:
                    return number(v, out.offerPrice, e);
                case 10:
                    return number(v, out.fillPrice, e);
                case 11:
                    return number(v, out.totalPrice, e);
                case 12:
                    return text(v, out.provider, e);
                case 13:
                    return integer(v, out.expiresIn, e);
                default:
                    // Index 14, rejectReason, is the only member read as optional.
                    return opt_text(v, out.rejectReason, e);
            }
        });
    return seen && require(*seen, bit(0), table, error);
}

// No member is required here; short_locate_from_update later drops a body that has neither "id"
// nor "requestId".
bool decode(const element& value, ShortLocateUpdateBody& out, ReadError& error) {
    static constexpr auto table =
        keys("id", "requestId", "symbol", "requestedQuantity", "quantity", "destination", "status",
             "availableQuantity", "rate", "ratePerShare", "totalCost", "expiresAt",
             "expirationTime", "createdTime", "message");
    return read_object(value, table, error,
                       [&](int index, const element& v, ReadError& e) {
                           switch (index) {
                               case 0:
                                   return opt_text(v, out.id, e);
                               case 1:
                                   return opt_text(v, out.requestId, e);
                               case 2:
                                   return opt_text(v, out.symbol, e);
                               case 3:
                                   return opt_int(v, out.requestedQuantity, e);
                               case 4:
                                   return opt_int(v, out.quantity, e);
                               case 5:
                                   return opt_text(v, out.destination, e);
                               case 6:
                                   return opt_text(v, out.status, e);
                               case 7:
                                   return opt_int(v, out.availableQuantity, e);
                               case 8:
                                   return opt_number(v, out.rate, e);
                               case 9:
                                   return opt_number(v, out.ratePerShare, e);
                               case 10:
                                   return opt_number(v, out.totalCost, e);
                               case 11:
                                   return opt_text(v, out.expiresAt, e);
                               case 12:
                                   return opt_int(v, out.expirationTime, e);
                               case 13:
                                   return opt_int(v, out.createdTime, e);
                               default:
                                   return opt_text(v, out.message, e);
                           }
                       })
        .has_value();
}

// destinationCodes must be a list of strings when present; when absent the vector is left as it
// was.
bool decode(const element& value, ShortLocateDestinationsBody& out, ReadError& error) {
    static constexpr auto table = keys("destinationCodes");
    return read_object(value, table, error,
                       [&](int, const element& v, ReadError& e) {
                           return text_list(v, out.destinationCodes, e);
                       })
        .has_value();
}

// settings is required and read through text_map into a string-to-string map.
bool decode(const element& value, UserSettingsBody& out, ReadError& error) {
    static constexpr auto table = keys("settings");
    const auto seen = read_object(value, table, error, [&](int, const element& v, ReadError& e) {
        return text_map(v, out.settings, e);
    });
    return seen && require(*seen, bit(0), table, error);
}

// defaultRoutes is an object of objects: each member name maps to a string-to-string map of its
// own.
bool decode(const element& value, DefaultRoutesBody& out, ReadError& error) {
    static constexpr auto table = keys("defaultRoutes");
    const auto seen = read_object(value, table, error, [&](int, const element& v, ReadError& e) {
        simdjson::dom::object accounts;
        if (!expect_object(v, accounts, e)) return false;
        // Cleared first, so a reused out keeps no entries from an earlier decode.
        out.defaultRoutes.clear();
        for (const simdjson::dom::key_value_pair member : accounts) {
            std::map<std::string, std::string> routes;
            // A member whose value is not a string map fails the body; the failure is returned
            // through at_key together with that member's key.
            if (!text_map(member.value, routes, e)) return at_key(member.key, e);
            // insert_or_assign means a duplicated member name keeps its last value.
            out.defaultRoutes.insert_or_assign(std::string(member.key), std::move(routes));
        }
        return true;
    });
    return seen && require(*seen, bit(0), table, error);
}

// No member is required; the id is kept as raw JSON text through raw_json and that branch never
// fails.
bool decode(const element& value, DxTradeSuggest& out, ReadError& error) {
    static constexpr auto table = keys("id", "name", "description", "type", "exchange", "tickSize");
    return read_object(value, table, error,
                       [&](int index, const element& v, ReadError& e) {
                           switch (index) {
                               case 0:
                                   raw_json(v, out.id);
                                   return true;
                               case 1:
                                   return opt_text(v, out.name, e);
                               case 2:
                                   return opt_text(v, out.description, e);
                               case 3:
                                   return opt_text(v, out.type, e);
                               case 4:
                                   return opt_text(v, out.exchange, e);
                               default:
                                   return opt_number(v, out.tickSize, e);
                           }
                       })
        .has_value();
}

// The middle level of a suggest answer: root holds suggests, decoded through the overload for its
// type.
bool decode(const element& value, MultiAssetRoot& out, ReadError& error) {
    static constexpr auto table = keys("suggests");
    return read_object(
               value, table, error,
               [&](int, const element& v, ReadError& e) { return decode(v, out.suggests, e); })
        .has_value();
}

// The outer level: a response holding root, which is not required.
bool decode(const element& value, MultiAssetSuggestResponse& out, ReadError& error) {
    static constexpr auto table = keys("root");
    return read_object(value, table, error,
                       [&](int, const element& v, ReadError& e) { return decode(v, out.root, e); })
        .has_value();
}

}  // namespace tessaline
