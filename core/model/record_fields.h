// Each record's fields described once, in declaration order: the JSON key (the member's own
// name, see records.h), the member, and how the value is read where the member's type alone
// does not say it. The decoders, the order JSON writer and the packed order walk these lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/model/records.h"

namespace tessaline {

// How a field's JSON value reads into its member.
enum class FieldKind : std::uint8_t {
    // As the member's type says: text, integer, number, flag, raw JSON, list, map or record.
    Value,
    // An identifier: a text as is, a number in decimal, any other value as its JSON text.
    Id,
    // A number, or absent for any other value (never an error).
    Lenient,
    // An integer that fits in 32 bits.
    SmallInt,
    // A number, or a text holding one ("NaN" is absent).
    DayPrice,
};

template <typename Record, typename Member>
struct Field {
    using record_type = Record;
    using member_type = Member;

    std::string_view name;
    Member Record::*member;
    FieldKind kind = FieldKind::Value;
    // Decoding fails when the key is missing.
    bool required = false;
    // Kept from the JSON received but not part of the record's own JSON form.
    bool read_only = false;

    constexpr Field as_required() const {
        Field f = *this;
        f.required = true;
        return f;
    }
    constexpr Field as_read_only() const {
        Field f = *this;
        f.read_only = true;
        return f;
    }
};

template <typename Record, typename Member>
constexpr Field<Record, Member> field(std::string_view name, Member Record::*member,
                                      FieldKind kind = FieldKind::Value) {
    return {name, member, kind};
}

// Specialized for each described record with `static constexpr auto list`, a tuple of Fields
// in the order the members are declared.
template <typename Record>
struct RecordFields;

template <typename Record>
concept DescribedRecord = requires {
    RecordFields<Record>::list;
};

template <typename Record>
inline constexpr std::size_t field_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(RecordFields<Record>::list)>>;

template <typename Record, std::size_t I>
inline constexpr auto field_at = std::get<I>(RecordFields<Record>::list);

template <typename Record, std::size_t I>
using member_at = typename decltype(field_at<Record, I>)::member_type;

// Calls f(std::integral_constant<std::size_t, I>{}) for every field index in order.
template <typename Record, typename F>
constexpr void for_each_field(F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (f(std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::make_index_sequence<field_count<Record>>{});
}

namespace record_fields_detail {

// Converts to any member type, for counting a record's members by how many initializers its
// brace initialization takes.
struct AnyMember {
    template <typename T>
    operator T() const;
};

template <typename Record, std::size_t N>
constexpr bool takes_initializers() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
        return requires { Record{(static_cast<void>(I), AnyMember{})...}; };
    }
    (std::make_index_sequence<N>{});
}

template <typename Record, std::size_t N = 0>
constexpr std::size_t member_count() {
    if constexpr (N > 64 || !takes_initializers<Record, N + 1>()) {
        return N;
    } else {
        return member_count<Record, N + 1>();
    }
}

}  // namespace record_fields_detail

// True when the description names as many members as the record has and, laid out in order,
// they make up the whole record: a member added to the struct and not to its description
// fails the check below.
template <typename Record>
constexpr bool describes_every_member() {
    std::size_t end = 0;
    for_each_field<Record>([&](auto i) {
        using M = member_at<Record, i>;
        end = (end + alignof(M) - 1) / alignof(M) * alignof(M) + sizeof(M);
    });
    return record_fields_detail::member_count<Record>() == field_count<Record> &&
           (end + alignof(Record) - 1) / alignof(Record) * alignof(Record) == sizeof(Record);
}

// Describes `Record` by its fields, each TESSALINE_FIELD(member) or TESSALINE_FIELD(member,
// Kind) (a FieldKind), optionally followed by .as_required() or .as_read_only(), and checks that
// none of its members is missing.
#define TESSALINE_RECORD_FIELDS(Record, ...)                       \
    template <>                                                    \
    struct RecordFields<Record> {                                  \
        using R = Record;                                          \
        static constexpr auto list = std::make_tuple(__VA_ARGS__); \
    };                                                             \
    static_assert(describes_every_member<Record>(),                \
                  #Record " has a member its field list does not name")

// A field whose JSON key is the member's own name.
#define TESSALINE_FIELD(member, ...) \
    ::tessaline::field(#member, &R::member __VA_OPT__(, ::tessaline::FieldKind::__VA_ARGS__))

TESSALINE_RECORD_FIELDS(OrderLeg, TESSALINE_FIELD(instrument), TESSALINE_FIELD(positionEffect),
                        TESSALINE_FIELD(price, Lenient), TESSALINE_FIELD(legRatio, Lenient),
                        TESSALINE_FIELD(quantity, Lenient),
                        TESSALINE_FIELD(filledQuantity, Lenient),
                        TESSALINE_FIELD(remainingQuantity, Lenient),
                        TESSALINE_FIELD(averagePrice, Lenient));

TESSALINE_RECORD_FIELDS(
    Order, TESSALINE_FIELD(account), TESSALINE_FIELD(orderId, Id), TESSALINE_FIELD(orderCode),
    TESSALINE_FIELD(version), TESSALINE_FIELD(clientOrderId), TESSALINE_FIELD(actionCode),
    TESSALINE_FIELD(legCount), TESSALINE_FIELD(type), TESSALINE_FIELD(instrument),
    TESSALINE_FIELD(status), TESSALINE_FIELD(finalStatus), TESSALINE_FIELD(side),
    TESSALINE_FIELD(tif), TESSALINE_FIELD(legs), TESSALINE_FIELD(issueTime),
    TESSALINE_FIELD(transactionTime), TESSALINE_FIELD(orderChainId, Id),
    TESSALINE_FIELD(quantity, Lenient), TESSALINE_FIELD(limitPrice, Lenient),
    TESSALINE_FIELD(averagePrice, Lenient), TESSALINE_FIELD(filledQuantity, Lenient),
    TESSALINE_FIELD(remainingQuantity, Lenient), TESSALINE_FIELD(rejectReason),
    TESSALINE_FIELD(timeInForce), TESSALINE_FIELD(instruments).as_read_only(),
    TESSALINE_FIELD(createdTime).as_read_only(), TESSALINE_FIELD(modifiedTime).as_read_only(),
    TESSALINE_FIELD(lastFillTime).as_read_only());

TESSALINE_RECORD_FIELDS(PositionKey, TESSALINE_FIELD(instrumentId, Id),
                        TESSALINE_FIELD(positionCode));

TESSALINE_RECORD_FIELDS(Position, TESSALINE_FIELD(uid), TESSALINE_FIELD(accountId),
                        TESSALINE_FIELD(positionKey), TESSALINE_FIELD(quantity),
                        TESSALINE_FIELD(cost), TESSALINE_FIELD(costBasis),
                        TESSALINE_FIELD(openCost), TESSALINE_FIELD(marginRate),
                        TESSALINE_FIELD(time), TESSALINE_FIELD(modifiedTime),
                        TESSALINE_FIELD(userLogin), TESSALINE_FIELD(takeProfit),
                        TESSALINE_FIELD(stopLoss), TESSALINE_FIELD(symbol));

TESSALINE_RECORD_FIELDS(Instrument, TESSALINE_FIELD(id, Id), TESSALINE_FIELD(symbol),
                        TESSALINE_FIELD(description), TESSALINE_FIELD(type),
                        TESSALINE_FIELD(subtype), TESSALINE_FIELD(currency),
                        TESSALINE_FIELD(currencyPrecision, SmallInt),
                        TESSALINE_FIELD(precision, SmallInt), TESSALINE_FIELD(pipsSize),
                        TESSALINE_FIELD(quantityIncrement),
                        TESSALINE_FIELD(quantityPrecision, SmallInt),
                        TESSALINE_FIELD(priceIncrement), TESSALINE_FIELD(lotSize),
                        TESSALINE_FIELD(multiplier), TESSALINE_FIELD(open),
                        TESSALINE_FIELD(tradingHours), TESSALINE_FIELD(additionalFields));

TESSALINE_RECORD_FIELDS(AccountMetrics, TESSALINE_FIELD(availableFunds), TESSALINE_FIELD(openPl),
                        TESSALINE_FIELD(equity), TESSALINE_FIELD(initialMargin),
                        TESSALINE_FIELD(maintenanceMargin), TESSALINE_FIELD(netLiquidation),
                        TESSALINE_FIELD(cashWithoutLoan), TESSALINE_FIELD(stockBuyingPower),
                        TESSALINE_FIELD(settledFunds), TESSALINE_FIELD(dayClosedPl),
                        TESSALINE_FIELD(dayNetPl), TESSALINE_FIELD(dayOpenPl));

}  // namespace tessaline
