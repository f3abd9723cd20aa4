// The records every back end produces and every view reads. Field names follow the
// broker's JSON keys (camelCase) so the decoders and the JSON writer map one to one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline {

// A JSON value kept exactly as received (compact text), for fields the program stores
// but never interprets.
struct RawJson {
    std::string text;
    bool operator==(const RawJson&) const = default;
};

// OrderLeg's members must stay in step with its TESSALINE_RECORD_FIELDS list in record_fields.h,
// named in declaration order. describes_every_member counts the members by brace initialization
// and lays out their sizes and alignments, so a member added here and not there fails that
// static_assert. Each leg packs as an element of Order's leg list, with its own mask.
struct OrderLeg {
    std::optional<std::string> instrument;
    std::optional<std::string> positionEffect;
    // Read as Lenient, so a value that is not a number leaves it absent instead of failing the
    // decode. The other five doubles of the leg read the same way.
    std::optional<double> price;
    std::optional<double> legRatio;
    std::optional<double> quantity;
    std::optional<double> filledQuantity;
    std::optional<double> remainingQuantity;
    std::optional<double> averagePrice;
    bool operator==(const OrderLeg&) const = default;
};

// Every member but the last four is packed by pack_order. The mask has one bit per packed field,
// values first and the leg list last, so these 24 fields take 3 mask bytes. The static_assert in
// packed_order.cpp allows at most 4 bytes, which is 32 packed fields.
struct Order {
    std::optional<std::string> account;
    // Read as an Id: a JSON text is kept as is, a number becomes its decimal text, and any other
    // value becomes its JSON text. orderChainId reads the same way.
    std::optional<std::string> orderId;
    std::optional<std::string> orderCode;
    std::optional<std::int64_t> version;
    std::optional<std::string> clientOrderId;
    std::optional<std::string> actionCode;
    std::optional<std::int64_t> legCount;
    std::optional<std::string> type;
    std::optional<std::string> instrument;
    std::optional<std::string> status;
    // In the packed form a flag takes one byte and each int64 or double takes its 8 bytes. A text
    // takes a 32-bit size followed by its bytes, so an empty but present text costs only the size.
    std::optional<bool> finalStatus;
    std::optional<std::string> side;
    std::optional<std::string> tif;
    // This is the only record list an Order has. unpack_order clears the caller's legs vector,
    // fills it with the leg views, and points the view's span at it, so the span lasts only as
    // long as that vector.
    std::optional<std::vector<OrderLeg>> legs;
    std::optional<std::string> issueTime;
    std::optional<std::string> transactionTime;
    std::optional<std::string> orderChainId;
    std::optional<double> quantity;
    std::optional<double> limitPrice;
    std::optional<double> averagePrice;
    std::optional<double> filledQuantity;
    std::optional<double> remainingQuantity;
    std::optional<std::string> rejectReason;
    std::optional<std::string> timeInForce;
    // Read but never written back out.
    std::optional<RawJson> instruments;
    // These are read-only in the field list, like instruments. The views hold NotPacked in their
    // place, and the packed bytes and mask leave them out.
    std::optional<std::int64_t> createdTime;
    std::optional<std::int64_t> modifiedTime;
    std::optional<std::int64_t> lastFillTime;
    // Compares all members, the read-only ones included.
    bool operator==(const Order&) const = default;
};

struct PositionKey {
    std::optional<std::string> instrumentId;
    std::optional<std::string> positionCode;
    bool operator==(const PositionKey&) const = default;
};

struct Position {
    std::optional<std::string> uid;
    std::optional<std::string> accountId;
    // A nested record, decoded through PositionKey's own field list.
    std::optional<PositionKey> positionKey;
    std::optional<double> quantity;
    std::optional<double> cost;
    std::optional<double> costBasis;
    std::optional<double> openCost;
    std::optional<double> marginRate;
    std::optional<std::int64_t> time;
    std::optional<std::int64_t> modifiedTime;
    std::optional<std::string> userLogin;
    std::optional<RawJson> takeProfit;
    std::optional<RawJson> stopLoss;
    // When absent, views fall back to positionKey.positionCode.
    std::optional<std::string> symbol;
    bool operator==(const Position&) const = default;
};

struct Instrument {
    std::optional<std::string> id;
    std::optional<std::string> symbol;
    std::optional<std::string> description;
    std::optional<std::string> type;
    std::optional<std::string> subtype;
    std::optional<std::string> currency;
    // Read as SmallInt: an integer that fits in 32 bits, though it is stored in 64. precision and
    // quantityPrecision read the same way.
    std::optional<std::int64_t> currencyPrecision;
    std::optional<std::int64_t> precision;
    std::optional<double> pipsSize;
    std::optional<double> quantityIncrement;
    std::optional<std::int64_t> quantityPrecision;
    std::optional<double> priceIncrement;
    std::optional<double> lotSize;
    std::optional<double> multiplier;
    std::optional<bool> open;
    std::optional<std::string> tradingHours;
    // Free-form attributes; the symbol lookup reads the borrow flags from here.
    std::optional<std::map<std::string, std::string>> additionalFields;
    bool operator==(const Instrument&) const = default;
};

struct AccountMetrics {
    std::optional<double> availableFunds;
    std::optional<double> openPl;
    std::optional<double> equity;
    std::optional<double> initialMargin;
    std::optional<double> maintenanceMargin;
    std::optional<double> netLiquidation;
    // Shown as the cash balance.
    std::optional<double> cashWithoutLoan;
    std::optional<double> stockBuyingPower;
    std::optional<double> settledFunds;
    std::optional<double> dayClosedPl;
    std::optional<double> dayNetPl;
    std::optional<double> dayOpenPl;
    bool operator==(const AccountMetrics&) const = default;
};

struct AccountInfo {
    std::string id;
    std::optional<std::string> code;
    std::optional<std::string> cash_type;
    std::optional<std::vector<std::string>> trade_asset_types;
    std::optional<std::string> currency;
    std::optional<bool> paper;
    bool operator==(const AccountInfo&) const = default;
};

enum class ShortLocateStatus { Pending, Quoted, Accepted, Declined, Expired, Failed };

// "Pending", "Quoted", ...
std::string_view to_string(ShortLocateStatus status);

struct ShortLocateRequest {
    std::string id;
    std::string symbol;
    std::string destination;
    std::string created_at;
    // Present exactly when a quote has been received.
    std::optional<std::string> expires_at;
    std::int64_t available_quantity = 0;
    double rate_per_share = 0.0;
    double total_cost = 0.0;
    std::int64_t requested_quantity = 0;
    ShortLocateStatus status = ShortLocateStatus::Pending;
    bool operator==(const ShortLocateRequest&) const = default;
};

struct SymbolMatch {
    std::optional<double> tick_size;
    std::optional<std::string> id;
    std::optional<std::string> symbol;
    std::optional<std::string> description;
    std::optional<std::string> type;
    std::optional<std::string> exchange;
    bool operator==(const SymbolMatch&) const = default;
};

}  // namespace tessaline
