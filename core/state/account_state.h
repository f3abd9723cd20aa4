// AccountState: the in-memory picture of one broker login. Updates change it through apply(),
// one at a time; besides that, the DXtrade connect marks a collected snapshot connected and
// carries the short-locate lists over when it reopens the push channel. No lock: one owner at a
// time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/records.h"
#include "core/model/stream_update.h"
#include "core/state/message_tally.h"

namespace tessaline {

struct AccountState {
    std::optional<AccountMetrics> metrics;
    std::vector<AccountInfo> accounts;
    std::vector<Position> positions;
    std::vector<Order> orders;
    // At most one per symbol; an absent symbol is a key of its own.
    std::vector<Instrument> instruments;
    std::string status = "Disconnected";
    std::vector<std::string> short_locate_destinations;
    // At most one per id.
    std::vector<ShortLocateRequest> short_locate_requests;
    std::optional<AccountInfo> current_account;
    std::map<std::string, PriceUpdate> quotes;
    std::map<std::string, AccountMetrics> metrics_by_account;
    DefaultRouteMap default_routes;
    UserSettingsMap user_settings;
    // Lists that arrived while no account was current, held back per account id.
    std::map<std::string, std::vector<Position>> pending_positions;
    std::map<std::string, std::vector<Order>> pending_orders;
    bool connected = false;
    // Push messages by type: the snapshot's arrivals, and every message that could not be read.
    MessageTallies message_tallies;

    void apply(StreamUpdate update);

    // With no current account every id matches (the empty one too); otherwise only the
    // current account's id does.
    bool account_matches(std::string_view account_id) const;
    std::optional<std::string> current_account_id() const;
    // Whether user_settings holds "DEFAULT_ORDER_ROUTE_{current id} STOCK".
    bool has_stock_route_setting() const;
};

}  // namespace tessaline
