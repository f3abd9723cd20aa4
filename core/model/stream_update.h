// StreamUpdate: the one record that describes a change of account data. The account state
// changes only by applying these; after connect the back ends send them over the channel.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/model/records.h"

namespace tessaline {

struct PriceUpdate {
    std::optional<double> bid;
    std::optional<double> ask;
    // For a quote, its mark price.
    std::optional<double> last;
    // The server's timestamp, passed through unchanged.
    std::optional<std::int64_t> time;
    std::optional<std::int64_t> volume;
    std::string symbol;
    // The sizes at the bid and ask and of the last trade, where the back end reports them.
    std::optional<double> bid_size;
    std::optional<double> ask_size;
    std::optional<double> last_size;
    // Delayed (not real-time) data, as the back end says.
    bool delayed = false;
    // The back end says there is no bid (ask) now, TWS's -1 price: the side and its size are
    // gone, not merely left out of this update. Set only while `bid` (`ask`) is absent.
    bool bid_withdrawn = false;
    bool ask_withdrawn = false;
    bool operator==(const PriceUpdate&) const = default;
};

struct OrderRejection {
    std::string code;    // order key, else order code, else empty
    std::string symbol;  // possibly empty
    std::string reason;  // never empty
    bool operator==(const OrderRejection&) const = default;
};

struct MarketMakerEntry {
    std::string exchange;
    std::int64_t size = 0;
    bool operator==(const MarketMakerEntry&) const = default;
};

struct DepthLevel {
    double price = 0.0;
    std::int64_t size = 0;
    std::vector<MarketMakerEntry> market_makers;
    bool operator==(const DepthLevel&) const = default;
};

struct DepthBook {
    std::string symbol;
    std::vector<DepthLevel> bids;  // best first, as the server sends them
    std::vector<DepthLevel> asks;
    bool operator==(const DepthBook&) const = default;
};

struct TimeAndSale {
    std::string symbol;
    std::string exchange;  // empty when the server gives none
    std::int64_t time = 0;
    double price = 0.0;
    double size = 0.0;
    bool operator==(const TimeAndSale&) const = default;
};

// account id -> (instrument type -> route)
using DefaultRouteMap = std::map<std::string, std::map<std::string, std::string>>;
using UserSettingsMap = std::map<std::string, std::string>;

// The kinds of account data a push message carries: what may be incomplete when one of them
// could not be read.
enum class AccountDataKind { Accounts, Metrics, Positions, Orders, ShortLocates, Rejections };

namespace update {
struct Accounts {
    std::vector<AccountInfo> accounts;
    std::optional<AccountInfo> current;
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
struct Price {
    PriceUpdate price;
    bool operator==(const Price&) const = default;
};
struct ShortLocateDestinations {
    std::vector<std::string> destinations;
    bool operator==(const ShortLocateDestinations&) const = default;
};
struct ShortLocate {
    ShortLocateRequest request;
    bool operator==(const ShortLocate&) const = default;
};
struct OrderRejected {
    OrderRejection rejection;
    bool operator==(const OrderRejected&) const = default;
};
struct Depth {
    DepthBook book;
    bool operator==(const Depth&) const = default;
};
struct TimeAndSales {
    TimeAndSale print;
    bool operator==(const TimeAndSales&) const = default;
};
struct DefaultRoutes {
    DefaultRouteMap routes;
    bool operator==(const DefaultRoutes&) const = default;
};
struct UserSettings {
    UserSettingsMap settings;
    bool operator==(const UserSettings&) const = default;
};
struct IdleTick {
    bool operator==(const IdleTick&) const = default;
};
// A background read failed (a poll timed out, the connection was lost): what it would have
// refreshed keeps its last value, and a live view can say why it is stale.
struct ReadFailed {
    std::string account_id;
    std::string message;  // "failed to fetch positions: timed out waiting for the positions"
    bool operator==(const ReadFailed&) const = default;
};
// A notice about the back end's own link that is not an error: TWS's 1100 (TWS lost its link),
// 1101 (restored, subscriptions lost) and 1102 (restored, subscriptions kept).
struct LinkNotice {
    int code = 0;
    std::string message;
    bool operator==(const LinkNotice&) const = default;
};
// The connection under the stream is gone; nothing more comes from it.
struct ConnectionClosed {
    std::string reason;
    bool operator==(const ConnectionClosed&) const = default;
};
// The peer answered the back end's liveness probe (a WebSocket pong, TWS's current time): the
// connection carries data although no account data changed.
struct PeerAlive {
    bool operator==(const PeerAlive&) const = default;
};
// One order changed (TWS names one order per event): it takes the place of the order with the
// same id in the current list, or joins the list when it is new.
struct OrderChanged {
    std::string account_id;
    Order order;
    bool operator==(const OrderChanged&) const = default;
};
// A message that could not be read and was skipped: `type` is the message type as the server
// named it, `error` says which member failed and what was expected, never a value.
struct Unreadable {
    std::string type;
    std::optional<AccountDataKind> kind;  // absent for market data and the like
    std::string error;
    bool operator==(const Unreadable&) const = default;
};
}  // namespace update

// The variant index is the update's kind number (shown by one history diagnostic line).
using StreamUpdate =
    std::variant<update::Accounts, update::AccountSwitched, update::Metrics, update::Orders,
                 update::Positions, update::Instruments, update::Price,
                 update::ShortLocateDestinations, update::ShortLocate, update::OrderRejected,
                 update::Depth, update::TimeAndSales, update::DefaultRoutes, update::UserSettings,
                 update::IdleTick, update::ReadFailed, update::LinkNotice, update::ConnectionClosed,
                 update::PeerAlive, update::OrderChanged, update::Unreadable>;

}  // namespace tessaline
