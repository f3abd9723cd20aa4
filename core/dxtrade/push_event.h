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
struct AccountSwitched {
    std::string account_id;
    bool operator==(const AccountSwitched&) const = default;
};
struct Metrics {
    AccountMetrics metrics;
    std::string account_id;
    bool operator==(const Metrics&) const = default;
};
struct Orders {
    std::string account_id;
    std::vector<Order> orders;
    bool operator==(const Orders&) const = default;
};
struct Positions {
    std::string account_id;
    std::vector<Position> positions;
    bool operator==(const Positions&) const = default;
};
struct Instruments {
    std::vector<Instrument> instruments;
    bool operator==(const Instruments&) const = default;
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
struct ShortLocateDestinations {
    std::vector<std::string> destinations;
    bool operator==(const ShortLocateDestinations&) const = default;
};
struct ShortLocateUpdate {
    ShortLocateRequest request;
    bool operator==(const ShortLocateUpdate&) const = default;
};
struct ShortLocateOrders {
    std::vector<ShortLocateRequest> requests;
    bool operator==(const ShortLocateOrders&) const = default;
};
struct DefaultRoutes {
    DefaultRouteMap routes;
    bool operator==(const DefaultRoutes&) const = default;
};
struct UserSettings {
    UserSettingsMap settings;
    bool operator==(const UserSettings&) const = default;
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
    bool operator==(const OrderRejections&) const = default;
};
// An unknown type, or a known type whose body did not decode.
struct Unhandled {
    std::string type;
    // The body as compact JSON text ("null" when absent).
    RawJson body;
    bool operator==(const Unhandled&) const = default;
};
}  // namespace push

using PushEvent =
    std::variant<push::Accounts, push::AccountSwitched, push::Metrics, push::Orders,
                 push::Positions, push::Instruments, push::Quotes, push::Trades, push::Summaries,
                 push::ShortLocateDestinations, push::ShortLocateUpdate, push::ShortLocateOrders,
                 push::DefaultRoutes, push::UserSettings, push::Ladder, push::TimeAndSales,
                 push::OrderRejections, push::Unhandled>;

}  // namespace tessaline
