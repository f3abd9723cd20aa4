// PushEvent: one decoded DXtrade push message, before it is turned into StreamUpdate values.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/dxtrade/wire_records.h"
#include "core/model/records.h"
#include "core/model/stream_update.h"

namespace tessaline {

namespace push {
struct Accounts {
    std::vector<DxTradeAccount> available;
    std::optional<DxTradeAccount> current;
    bool operator==(const Accounts&) const = default;
};
struct Quotes {
    std::vector<PriceUpdate> prices;
    bool operator==(const Quotes&) const = default;
};
struct Trades {
    std::vector<PriceUpdate> prices;
    bool operator==(const Trades&) const = default;
};
// Summaries are checked and then dropped: the list is always empty.
struct Summaries {
    std::vector<PriceUpdate> prices;
    bool operator==(const Summaries&) const = default;
};
struct ShortLocateUpdate {
    ShortLocateRequest request;
    bool operator==(const ShortLocateUpdate&) const = default;
};
struct ShortLocateOrders {
    std::vector<ShortLocateRequest> requests;
    bool operator==(const ShortLocateOrders&) const = default;
};
struct Ladder {
    std::vector<LadderBookWire> books;
    bool operator==(const Ladder&) const = default;
};
struct TimeAndSales {
    std::vector<TimeAndSaleSymbolWire> entries;
    bool operator==(const TimeAndSales&) const = default;
};
// Never empty.
struct OrderRejections {
    std::vector<OrderRejection> rejections;
    // A rejection among them that could not be read (describe_failure's form); empty when
    // every one was.
    std::string unreadable;
    bool operator==(const OrderRejections&) const = default;
};
// An unknown type, or a known type whose body did not decode.
struct Unhandled {
    std::string type;
    // The body as compact JSON text ("null" when absent).
    RawJson body;
    // Why a known type's body did not decode, naming members and what was expected but no
    // value ("position quantity: expected a number"); empty for a type that is not read (an
    // unknown type, a MESSAGE without rejections).
    std::string failure;
    bool operator==(const Unhandled&) const = default;
};
}  // namespace push

// Messages whose payload is already an update's (AccountSwitched, Metrics, ...) carry that
// update itself; the push:: records are those that to_updates still has to convert.
using PushEvent =
    std::variant<push::Accounts, update::AccountSwitched, update::Metrics, update::Orders,
                 update::Positions, update::Instruments, push::Quotes, push::Trades,
                 push::Summaries, update::ShortLocateDestinations, push::ShortLocateUpdate,
                 push::ShortLocateOrders, update::DefaultRoutes, update::UserSettings, push::Ladder,
                 push::TimeAndSales, push::OrderRejections, push::Unhandled>;

}  // namespace tessaline
