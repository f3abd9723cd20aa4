// Decoders of the model records that arrive as DXtrade JSON under their own field names.
#include "core/dxtrade/wire_decode.h"

namespace tessaline {

using namespace json_read;

bool decode(const element& value, OrderLeg& out, ReadError& error) {
    static constexpr auto table =
        keys("instrument", "positionEffect", "price", "legRatio", "quantity", "filledQuantity",
             "remainingQuantity", "averagePrice");
    return read_object(value, table, error,
                       [&](int index, const element& v, ReadError& e) {
                           switch (index) {
                               case 0:
                                   return opt_text(v, out.instrument, e);
                               case 1:
                                   return opt_text(v, out.positionEffect, e);
                               case 2:
                                   lenient_number(v, out.price);
                                   return true;
                               case 3:
                                   lenient_number(v, out.legRatio);
                                   return true;
                               case 4:
                                   lenient_number(v, out.quantity);
                                   return true;
                               case 5:
                                   lenient_number(v, out.filledQuantity);
                                   return true;
                               case 6:
                                   lenient_number(v, out.remainingQuantity);
                                   return true;
                               default:
                                   lenient_number(v, out.averagePrice);
                                   return true;
                           }
                       })
        .has_value();
}

namespace {

bool decode_order(const element& value, Order& out,
                  std::optional<std::string_view>* first_instrument, ReadError& error) {
    static constexpr auto table =
        keys("account", "orderId", "orderCode", "version", "clientOrderId", "actionCode",
             "legCount", "type", "instrument", "status", "finalStatus", "side", "tif", "legs",
             "issueTime", "transactionTime", "orderChainId", "quantity", "limitPrice",
             "averagePrice", "filledQuantity", "remainingQuantity", "rejectReason", "timeInForce",
             "instruments", "createdTime", "modifiedTime", "lastFillTime");
    return read_object(value, table, error,
                       [&](int index, const element& v, ReadError& e) {
                           switch (index) {
                               case 0:
                                   return opt_text(v, out.account, e);
                               case 1:
                                   identifier(v, out.orderId);
                                   return true;
                               case 2:
                                   return opt_text(v, out.orderCode, e);
                               case 3:
                                   return opt_int(v, out.version, e);
                               case 4:
                                   return opt_text(v, out.clientOrderId, e);
                               case 5:
                                   return opt_text(v, out.actionCode, e);
                               case 6:
                                   return opt_int(v, out.legCount, e);
                               case 7:
                                   return opt_text(v, out.type, e);
                               case 8:
                                   return opt_text(v, out.instrument, e);
                               case 9:
                                   return opt_text(v, out.status, e);
                               case 10:
                                   return opt_bool(v, out.finalStatus, e);
                               case 11:
                                   return opt_text(v, out.side, e);
                               case 12:
                                   return opt_text(v, out.tif, e);
                               case 13:
                                   return decode_optional(v, out.legs, e);
                               case 14:
                                   return opt_text(v, out.issueTime, e);
                               case 15:
                                   return opt_text(v, out.transactionTime, e);
                               case 16:
                                   identifier(v, out.orderChainId);
                                   return true;
                               case 17:
                                   lenient_number(v, out.quantity);
                                   return true;
                               case 18:
                                   lenient_number(v, out.limitPrice);
                                   return true;
                               case 19:
                                   lenient_number(v, out.averagePrice);
                                   return true;
                               case 20:
                                   lenient_number(v, out.filledQuantity);
                                   return true;
                               case 21:
                                   lenient_number(v, out.remainingQuantity);
                                   return true;
                               case 22:
                                   return opt_text(v, out.rejectReason, e);
                               case 23:
                                   return opt_text(v, out.timeInForce, e);
                               case 24:
                                   raw_json(v, out.instruments, first_instrument);
                                   return true;
                               case 25:
                                   return opt_int(v, out.createdTime, e);
                               case 26:
                                   return opt_int(v, out.modifiedTime, e);
                               default:
                                   return opt_int(v, out.lastFillTime, e);
                           }
                       })
        .has_value();
}

}  // namespace

bool decode(const element& value, Order& out, ReadError& error) {
    return decode_order(value, out, nullptr, error);
}

bool decode_pushed_order(const element& value, Order& out,
                         std::optional<std::string_view>& first_instrument, ReadError& error) {
    return decode_order(value, out, &first_instrument, error);
}

bool decode(const element& value, PositionKey& out, ReadError& error) {
    static constexpr auto table = keys("instrumentId", "positionCode");
    return read_object(value, table, error,
                       [&](int index, const element& v, ReadError& e) {
                           if (index == 0) {
                               identifier(v, out.instrumentId);
                               return true;
                           }
                           return opt_text(v, out.positionCode, e);
                       })
        .has_value();
}

bool decode(const element& value, Position& out, ReadError& error) {
    static constexpr auto table =
        keys("uid", "accountId", "positionKey", "quantity", "cost", "costBasis", "openCost",
             "marginRate", "time", "modifiedTime", "userLogin", "takeProfit", "stopLoss", "symbol");
    return read_object(value, table, error,
                       [&](int index, const element& v, ReadError& e) {
                           switch (index) {
                               case 0:
                                   return opt_text(v, out.uid, e);
                               case 1:
                                   return opt_text(v, out.accountId, e);
                               case 2:
                                   return decode_optional(v, out.positionKey, e);
                               case 3:
                                   return opt_number(v, out.quantity, e);
                               case 4:
                                   return opt_number(v, out.cost, e);
                               case 5:
                                   return opt_number(v, out.costBasis, e);
                               case 6:
                                   return opt_number(v, out.openCost, e);
                               case 7:
                                   return opt_number(v, out.marginRate, e);
                               case 8:
                                   return opt_int(v, out.time, e);
                               case 9:
                                   return opt_int(v, out.modifiedTime, e);
                               case 10:
                                   return opt_text(v, out.userLogin, e);
                               case 11:
                                   raw_json(v, out.takeProfit);
                                   return true;
                               case 12:
                                   raw_json(v, out.stopLoss);
                                   return true;
                               default:
                                   return opt_text(v, out.symbol, e);
                           }
                       })
        .has_value();
}

bool decode(const element& value, Instrument& out, ReadError& error) {
    static constexpr auto table =
        keys("id", "symbol", "description", "type", "subtype", "currency", "currencyPrecision",
             "precision", "pipsSize", "quantityIncrement", "quantityPrecision", "priceIncrement",
             "lotSize", "multiplier", "open", "tradingHours", "additionalFields");
    return read_object(value, table, error,
                       [&](int index, const element& v, ReadError& e) {
                           switch (index) {
                               case 0:
                                   identifier(v, out.id);
                                   return true;
                               case 1:
                                   return opt_text(v, out.symbol, e);
                               case 2:
                                   return opt_text(v, out.description, e);
                               case 3:
                                   return opt_text(v, out.type, e);
                               case 4:
                                   return opt_text(v, out.subtype, e);
                               case 5:
                                   return opt_text(v, out.currency, e);
                               case 6:
                                   return opt_small_int(v, out.currencyPrecision, e);
                               case 7:
                                   return opt_small_int(v, out.precision, e);
                               case 8:
                                   return opt_number(v, out.pipsSize, e);
                               case 9:
                                   return opt_number(v, out.quantityIncrement, e);
                               case 10:
                                   return opt_small_int(v, out.quantityPrecision, e);
                               case 11:
                                   return opt_number(v, out.priceIncrement, e);
                               case 12:
                                   return opt_number(v, out.lotSize, e);
                               case 13:
                                   return opt_number(v, out.multiplier, e);
                               case 14:
                                   return opt_bool(v, out.open, e);
                               case 15:
                                   return opt_text(v, out.tradingHours, e);
                               default:
                                   return opt_text_map(v, out.additionalFields, e);
                           }
                       })
        .has_value();
}

bool decode(const element& value, AccountMetrics& out, ReadError& error) {
    static constexpr auto table =
        keys("availableFunds", "openPl", "equity", "initialMargin", "maintenanceMargin",
             "netLiquidation", "cashWithoutLoan", "stockBuyingPower", "settledFunds", "dayClosedPl",
             "dayNetPl", "dayOpenPl");
    std::optional<double>* const fields[] = {
        &out.availableFunds,    &out.openPl,         &out.equity,          &out.initialMargin,
        &out.maintenanceMargin, &out.netLiquidation, &out.cashWithoutLoan, &out.stockBuyingPower,
        &out.settledFunds,      &out.dayClosedPl,    &out.dayNetPl,        &out.dayOpenPl};
    return read_object(value, table, error,
                       [&](int index, const element& v, ReadError& e) {
                           return opt_number(v, *fields[index], e);
                       })
        .has_value();
}

}  // namespace tessaline
