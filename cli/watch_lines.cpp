/*
 * Turns an AccountState into keyed WatchItems for the one kind being watched. For orders and
 * positions, each item also carries the line to print when the item disappears. ChangedLines::take
 * then compares the items with what was printed before and returns only new or changed lines and
 * gone lines. Text and JSON build different lines but the same keys, so change detection behaves
 * the same in both formats.
 */
#include "cli/watch_lines.h"

#include <fmt/format.h>

#include <set>

#include "cli/json_views.h"
#include "cli/quote_format.h"
#include "cli/views.h"
#include "core/model/json_writer.h"
#include "core/model/order_json.h"

namespace tessaline {
namespace {

constexpr const char* k_gone = "  (no longer listed)";

// Prefers the order id, then the order code, then the client id. Only with none of them is the key
// "row N", which ties identity to list position, so such an order that moves in the list looks
// like a different item.
std::string order_key(const Order& order, std::size_t index) {
    if (order.orderId) return "id " + *order.orderId;
    if (order.orderCode) return "code " + *order.orderCode;
    if (order.clientOrderId) return "client " + *order.clientOrderId;
    return fmt::format("row {}", index);
}

// The account part keeps equal codes or symbols of different accounts apart; with no account id
// the prefix is empty, giving " code X".
std::string position_key(const Position& position, std::size_t index) {
    if (position.uid) return "uid " + *position.uid;
    const std::string account = position.accountId.value_or("");
    if (position.positionKey && position.positionKey->positionCode)
        return fmt::format("{} code {}", account, *position.positionKey->positionCode);
    if (position.symbol) return fmt::format("{} symbol {}", account, *position.symbol);
    return fmt::format("row {}", index);
}

// {"type":TYPE,"listed":LISTED,MEMBER:OBJECT}
std::string listed_object(const char* type, bool listed, const char* member,
                          const std::string& object) {
    // `object` is already JSON and is written raw; the form with listed=false is used as the gone
    // line, {"type":"order","listed":false,"order":{...}}.
    std::string out;
    JsonWriter writer(out);
    writer.begin_object();
    writer.key("type");
    writer.string(type);
    writer.key("listed");
    writer.boolean(listed);
    writer.key(member);
    writer.raw(object);
    writer.end_object();
    return out;
}

void add_quotes(std::vector<WatchItem>& items, const AccountState& state, const WatchView& view) {
    // Follows the user's symbol order rather than the state's; a symbol given twice yields one
    // item.
    std::set<std::string> seen;
    for (const std::string& symbol : view.symbols) {
        if (!seen.insert(symbol).second) continue;
        const auto found = state.quotes.find(symbol);
        // A symbol without a quote, or whose quote has no price, yields no item until a priced
        // quote arrives.
        if (found == state.quotes.end() || !has_price(found->second)) continue;
        // Asked only once a priced quote exists; without a callback the decimals stay unknown.
        const std::optional<int> decimals = view.decimals ? view.decimals(symbol) : std::nullopt;
        std::string line;
        if (view.format == ResultFormat::Json) {
            JsonWriter writer(line);
            writer.begin_object();
            writer.key("type");
            writer.string("quote");
            writer.key("symbol");
            writer.string(symbol);
            write_quote_members(writer, found->second, decimals);
            writer.end_object();
        } else {
            line = quote_text(symbol, found->second, decimals);
        }
        // No gone line: a quote missing from a later snapshot stays remembered, and is not
        // reprinted if it returns unchanged.
        items.push_back({"quote " + symbol, std::move(line), {}});
    }
}

void add_orders(std::vector<WatchItem>& items, const AccountState& state, const WatchView& view) {
    for (std::size_t i = 0; i < state.orders.size(); ++i) {
        const Order& order = state.orders[i];
        WatchItem& item = items.emplace_back();
        item.key = order_key(order, i);
        if (view.format == ResultFormat::Json) {
            const std::string object = order_to_json(order);
            // Both forms come from the same serialized order, so the gone line carries the last
            // state that was shown.
            item.line = listed_object("order", true, "order", object);
            item.gone_line = listed_object("order", false, "order", object);
        } else {
            // The first leg's figures, as the orders view shows them; an order without legs
            // (TWS sends none) its own quantity and limit.
            const OrderLeg* leg =
                order.legs && !order.legs->empty() ? &order.legs->front() : nullptr;
            const auto quantity = leg ? leg->quantity : order.quantity;
            const auto price = leg ? leg->price : order.limitPrice;
            // The order id prefix ("?" when absent) tells the lines of different orders apart.
            item.line =
                fmt::format("order {}  {}", order.orderId.value_or("?"),
                            views::order_row(order, quantity.value_or(0.0), price.value_or(0.0)));
            item.gone_line = item.line + k_gone;
        }
    }
}

void add_positions(std::vector<WatchItem>& items, const AccountState& state,
                   const WatchView& view) {
    for (std::size_t i = 0; i < state.positions.size(); ++i) {
        const Position& position = state.positions[i];
        WatchItem& item = items.emplace_back();
        item.key = position_key(position, i);
        if (view.format == ResultFormat::Json) {
            const std::string object = json_views::position_object(position);
            item.line = listed_object("position", true, "position", object);
            item.gone_line = listed_object("position", false, "position", object);
        } else {
            // The text lines of orders and positions start with "order" or "position", so the kind
            // of each line is visible.
            item.line = "position " + views::position_row(position);
            item.gone_line = item.line + k_gone;
        }
    }
}

void add_account(std::vector<WatchItem>& items, const AccountState& state, const WatchView& view) {
    // No item at all until metrics exist.
    if (!state.metrics) return;
    const std::optional<std::string> account = state.current_account_id();
    std::string line;
    if (view.format == ResultFormat::Json) {
        JsonWriter writer(line);
        writer.begin_object();
        writer.key("type");
        writer.string("account");
        writer.key("account");
        writer.string(account);
        writer.key("metrics");
        writer.raw(json_views::metrics_object(*state.metrics));
        writer.end_object();
    } else {
        const std::string metrics = views::metrics_line(*state.metrics);
        line = fmt::format("account {}  {}", account.value_or("?"),
                           metrics.empty() ? "no metrics" : metrics);
    }
    // The key includes the account id, so switching accounts makes a new item; the old one has no
    // gone line and leaves silently. Without a current account the key is "account ".
    items.push_back({"account " + account.value_or(""), std::move(line), {}});
}

}  // namespace

// Produces items of exactly one kind per view, in the state's order, or in the symbol order for
// quotes.
std::vector<WatchItem> watch_items(const AccountState& state, const WatchView& view) {
    std::vector<WatchItem> items;
    switch (view.what) {
        case command::WatchWhat::Quotes:
            add_quotes(items, state, view);
            break;
        case command::WatchWhat::Orders:
            add_orders(items, state, view);
            break;
        case command::WatchWhat::Positions:
            add_positions(items, state, view);
            break;
        case command::WatchWhat::Account:
            add_account(items, state, view);
            break;
    }
    return items;
}

// A line is returned when its key is new or its text differs from the stored one. Two items
// sharing a key in one snapshot are each compared with whatever was stored last, so both can
// print.
std::vector<std::string> ChangedLines::take(std::vector<WatchItem> items) {
    std::vector<std::string> lines;
    std::set<std::string> present;
    for (WatchItem& item : items) {
        present.insert(item.key);
        const auto known = shown_.find(item.key);
        if (known != shown_.end() && known->second.line == item.line) continue;
        // The line is copied out before the item is moved into the map; in the other order it
        // would push a moved-from string.
        lines.push_back(item.line);
        shown_[item.key] = std::move(item);
    }
    // Second pass over keys absent from this snapshot: those with a gone line print it once and
    // are erased, so a later return counts as new and prints again.
    for (auto it = shown_.begin(); it != shown_.end();) {
        if (present.count(it->first) != 0) {
            ++it;
            continue;
        }
        // Kept, so that the item coming back unchanged is not printed again.
        if (it->second.gone_line.empty()) {
            ++it;
            continue;
        }
        lines.push_back(it->second.gone_line);
        it = shown_.erase(it);
    }
    return lines;
}

}  // namespace tessaline
