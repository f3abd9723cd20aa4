/*
 * Applies one stream update to an AccountState by visiting the update variant with Applier, one
 * overload per kind of update. Account lists, switches and per-account lists work together through
 * the current account. Positions and orders that name an account while none is current are
 * buffered per account id, and moved in when an Accounts update makes that account current. A
 * change of current account clears positions and orders and restores metrics from the per-account
 * cache. Each step can emit a "[state]" line through Trace, which formats nothing when the sink is
 * null; apply() picks the stderr sink only when debug is enabled.
 */
#include "core/state/account_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/log/log.h"
#include "core/state/apply_update.h"
#include "core/state/debug_form.h"

namespace tessaline {
namespace {

// Formats and emits one "[state]" line, or does nothing at all when there is no sink. The
// arguments are references (DebugForm) or plain values, so a call with debug off is free.
class Trace {
  public:
    explicit Trace(const StateLineSink* sink) : sink_(sink) {}

    template <typename... Args>
    void operator()(fmt::format_string<Args...> format, Args&&... args) const {
        // The null check comes first, so with debug off no buffer is built and no DebugForm
        // argument is ever turned into text.
        if (sink_ == nullptr) return;
        fmt::memory_buffer line;
        fmt::format_to(fmt::appender(line), format, std::forward<Args>(args)...);
        line.push_back('\n');
        (*sink_)(std::string_view(line.data(), line.size()));
    }

  private:
    const StateLineSink* sink_;
};

// Returns a copy of the last metrics cached for that account id, or nothing when none has arrived,
// so switching to an account without cached metrics leaves metrics empty.
std::optional<AccountMetrics> cached_metrics(const AccountState& state, const std::string& id) {
    const auto it = state.metrics_by_account.find(id);
    if (it == state.metrics_by_account.end()) return std::nullopt;
    return it->second;
}

// Positions without a symbol take it from the first instrument whose id is their instrument id.
void complete_symbols(std::vector<Position>& positions,
                      const std::vector<Instrument>& instruments) {
    for (Position& position : positions) {
        // Skips positions that already have a symbol, or that have no instrument id to look up.
        if (position.symbol || !position.positionKey || !position.positionKey->instrumentId) {
            continue;
        }
        const std::string& instrument_id = *position.positionKey->instrumentId;
        const auto it =
            std::find_if(instruments.begin(), instruments.end(),
                         [&](const Instrument& i) { return i.id && *i.id == instrument_id; });
        if (it != instruments.end()) position.symbol = it->symbol;
    }
}

// The visitor for StreamUpdate: it mutates the referenced state in place and takes each update by
// non-const reference, so its lists can be moved out rather than copied.
class Applier {
  public:
    Applier(AccountState& state, Trace trace) : s_(state), trace_(trace) {}

    void operator()(update::Accounts& u) {
        const std::optional<std::string> old_id = s_.current_account_id();
        std::optional<std::string> new_id;
        if (u.current) new_id = u.current->id;
        trace_("[state] ACCOUNTS: old_current={} new_current={} available={}", debug_form(old_id),
               debug_form(new_id), u.accounts.size());

        // Only a change of the current id clears positions and orders. For example, old Some("A")
        // and new Some("B") give B's cached metrics and empty lists until B's lists arrive. An
        // Accounts update that repeats the same current id keeps everything; a new id of none
        // empties metrics.
        if (old_id != new_id) {
            s_.metrics = new_id ? cached_metrics(s_, *new_id) : std::nullopt;
            s_.positions.clear();
            s_.orders.clear();
            trace_("[state] Account changed — metrics_cached={}", s_.metrics.has_value());
        }
        s_.current_account = std::move(u.current);
        s_.accounts = std::move(u.accounts);

        // With no current account the buffered lists stay pending until a later Accounts update
        // names their account.
        if (!s_.current_account) return;
        const std::string& id = s_.current_account->id;
        // extract removes the entry, so a buffered list is applied only once. Symbols are
        // completed at this point because instruments may have arrived after the positions were
        // buffered.
        if (auto node = s_.pending_positions.extract(id)) {
            std::vector<Position>& positions = node.mapped();
            complete_symbols(positions, s_.instruments);
            trace_("[state] Applying {} buffered positions for account {}", positions.size(), id);
            s_.positions = std::move(positions);
        }
        if (auto node = s_.pending_orders.extract(id)) {
            std::vector<Order>& orders = node.mapped();
            trace_("[state] Applying {} buffered orders for account {}", orders.size(), id);
            s_.orders = std::move(orders);
        }
    }

    void operator()(update::AccountSwitched& u) {
        const std::optional<std::string> old_id = s_.current_account_id();
        trace_("[state] ACCOUNT_SWITCHED: old={} new={}", debug_form(old_id), u.account_id);

        // A switch to an id missing from the accounts list is ignored, and the current account,
        // metrics and lists stay as they were.
        const auto found = std::find_if(s_.accounts.begin(), s_.accounts.end(),
                                        [&](const AccountInfo& a) { return a.id == u.account_id; });
        if (found == s_.accounts.end()) {
            trace_("[state] ACCOUNT_SWITCHED: account {} not found in accounts list", u.account_id);
            return;
        }
        const bool same = old_id == u.account_id;
        s_.current_account = *found;
        // Metrics are reloaded from the cache even when switching to the same account, and become
        // empty when nothing is cached for it.
        s_.metrics = cached_metrics(s_, u.account_id);
        if (!same) {
            s_.positions.clear();
            s_.orders.clear();
        }
        trace_("[state] Switched to account {}, same={}, metrics_cached={}", u.account_id, same,
               s_.metrics.has_value());
    }

    void operator()(update::Metrics& u) {
        // While no account is current, account_matches holds for any id, so those metrics become
        // the current metrics.
        const bool matches = s_.account_matches(u.account_id);
        const std::optional<std::string> current = s_.current_account_id();
        trace_("[state] ACCOUNT_METRICS accountId={} current={} matches={}",
               debug_form(u.account_id), debug_form(current), matches);
        // The cache skips the empty id, so metrics without an account id can reach the current
        // view but are never cached.
        if (!u.account_id.empty()) s_.metrics_by_account[u.account_id] = u.metrics;
        if (matches) {
            trace_("[state] Metrics values: equity={} bp={} openPl={} dayRpl={}",
                   debug_form(u.metrics.equity), debug_form(u.metrics.stockBuyingPower),
                   debug_form(u.metrics.openPl), debug_form(u.metrics.dayClosedPl));
            s_.metrics = std::move(u.metrics);
        }
    }

    void operator()(update::Orders& u) {
        // While no account is current, a list naming an account is buffered, and a later one for
        // the same account replaces it. A list with an empty id falls through to account_matches,
        // which then holds, so it becomes the current list. Once an account is current, only a
        // list with its id replaces the orders; any other is dropped.
        if (!s_.current_account && !u.account_id.empty()) {
            s_.pending_orders[u.account_id] = std::move(u.orders);
        } else if (s_.account_matches(u.account_id)) {
            s_.orders = std::move(u.orders);
        }
    }

    void operator()(update::OrderChanged& u) {
        // Changes for another account, or without an order id, are dropped. Otherwise the order
        // replaces the one with the same id, or is appended when there is none.
        if (!s_.account_matches(u.account_id) || !u.order.orderId) return;
        trace_("[state] ORDER_CHANGED orderId={} status={}", *u.order.orderId,
               debug_form(u.order.status));
        const auto same = std::find_if(s_.orders.begin(), s_.orders.end(), [&](const Order& o) {
            return o.orderId == u.order.orderId;
        });
        if (same == s_.orders.end()) {
            s_.orders.push_back(std::move(u.order));
        } else {
            *same = std::move(u.order);
        }
    }

    void operator()(update::Positions& u) {
        if (!s_.current_account && !u.account_id.empty()) {
            s_.pending_positions[u.account_id] = std::move(u.positions);
        } else if (s_.account_matches(u.account_id)) {
            complete_symbols(u.positions, s_.instruments);
            s_.positions = std::move(u.positions);
        }
    }

    void operator()(update::Instruments& u) {
        // Instruments are merged by symbol: an entry with the same symbol (two absent symbols
        // count as equal) is replaced whole, and any other is appended. Positions already stored
        // are not completed again here.
        for (Instrument& instrument : u.instruments) {
            trace_("[state] INSTRUMENT sym={} additionalFields={}", debug_form(instrument.symbol),
                   debug_form(instrument.additionalFields));
            const auto same =
                std::find_if(s_.instruments.begin(), s_.instruments.end(),
                             [&](const Instrument& i) { return i.symbol == instrument.symbol; });
            if (same != s_.instruments.end()) {
                *same = std::move(instrument);
            } else {
                s_.instruments.push_back(std::move(instrument));
            }
        }
    }

    void operator()(update::Price& u) {
        const PriceUpdate& p = u.price;
        trace_("[state] PRICE_UPDATE symbol={} bid={} ask={} last={}", p.symbol, debug_form(p.bid),
               debug_form(p.ask), debug_form(p.last));
        // Quotes merge field by field: try_emplace makes the entry on a symbol's first update,
        // present fields overwrite, and absent ones keep their value. For example, with a stored
        // bid of 10.0 and ask of 10.2, an update carrying only an ask of 10.3 leaves bid 10.0 and
        // ask 10.3.
        auto [it, inserted] = s_.quotes.try_emplace(p.symbol);
        PriceUpdate& quote = it->second;
        if (inserted) quote.symbol = p.symbol;
        if (p.bid) quote.bid = p.bid;
        if (p.ask) quote.ask = p.ask;
        if (p.last) quote.last = p.last;
        if (p.time) quote.time = p.time;
        if (p.volume) quote.volume = p.volume;
        if (p.bid_size) quote.bid_size = p.bid_size;
        if (p.ask_size) quote.ask_size = p.ask_size;
        if (p.last_size) quote.last_size = p.last_size;
        // A side that is left out keeps its price; one that is withdrawn loses it, so that no
        // stale price is shown or used to price an order.
        const auto side = [](std::optional<double>& price, std::optional<double>& size,
                             bool& withdrawn, const std::optional<double>& now, bool gone) {
            // A price that is present wins over a withdrawal flag in the same update and clears
            // the side's withdrawn mark. A withdrawal drops the size together with the price.
            if (now) {
                withdrawn = false;
            } else if (gone) {
                price.reset();
                size.reset();
                withdrawn = true;
            }
        };
        side(quote.bid, quote.bid_size, quote.bid_withdrawn, p.bid, p.bid_withdrawn);
        side(quote.ask, quote.ask_size, quote.ask_withdrawn, p.ask, p.ask_withdrawn);
        // delayed is not merged: each update sets it, whatever it carried.
        quote.delayed = p.delayed;
    }

    void operator()(update::ShortLocateDestinations& u) {
        trace_("[state] SHORT_LOCATE_DESTINATIONS: {}", debug_form(u.destinations));
        s_.short_locate_destinations = std::move(u.destinations);
    }

    void operator()(update::ShortLocate& u) {
        ShortLocateRequest& r = u.request;
        trace_("[state] SHORT_LOCATE_UPDATE: id={} symbol={} status={}", r.id, r.symbol,
               to_string(r.status));
        auto& requests = s_.short_locate_requests;
        // Locate requests are merged by id, so the list keeps at most one per id, in order of
        // first arrival.
        const auto same = std::find_if(requests.begin(), requests.end(),
                                       [&](const ShortLocateRequest& x) { return x.id == r.id; });
        if (same != requests.end()) {
            *same = std::move(r);
        } else {
            requests.push_back(std::move(r));
        }
    }

    void operator()(update::OrderRejected& u) {
        const OrderRejection& r = u.rejection;
        trace_("[state] ORDER_REJECTION: code={} symbol={} reason={}", r.code, r.symbol, r.reason);
        // A rejection marks every order whose code or id equals its code, and, by symbol, only
        // orders of that instrument already in REJECTED status. Orders that arrive later are not
        // marked, and with both code and symbol empty nothing changes.
        for (Order& order : s_.orders) {
            const bool by_code =
                !r.code.empty() && (order.orderCode == r.code || order.orderId == r.code);
            const bool by_symbol =
                !r.symbol.empty() && order.instrument == r.symbol && order.status == "REJECTED";
            if (by_code || by_symbol) order.rejectReason = r.reason;
        }
    }

    void operator()(update::DefaultRoutes& u) {
        trace_("[state] DEFAULT_ROUTES: {}", debug_form(u.routes));
        s_.default_routes = std::move(u.routes);
    }

    void operator()(update::UserSettings& u) {
        trace_("[state] USER_SETTINGS: {} keys", u.settings.size());
        s_.user_settings = std::move(u.settings);
    }

    // Channel-only updates: they never change the state.
    void operator()(update::Depth&) {}
    void operator()(update::TimeAndSales&) {}
    void operator()(update::IdleTick&) {}
    void operator()(update::LinkNotice&) {}
    void operator()(update::ConnectionClosed&) {}
    void operator()(update::PeerAlive&) {}
    void operator()(update::Unreadable& u) {
        // operator[] creates the tally on a type's first failure. Only that first failure's error
        // text is kept, while kind is overwritten each time.
        MessageTally& tally = s_.message_tallies[u.type];
        if (tally.failed++ == 0) tally.first_error = std::move(u.error);
        tally.kind = u.kind;
    }
    void operator()(update::ReadFailed&) {}

  private:
    AccountState& s_;
    Trace trace_;
};

}  // namespace

void apply_update(AccountState& state, StreamUpdate update, const StateLineSink* sink) {
    // The variant is passed as an lvalue, so each Applier overload gets a non-const reference and
    // can move from the update that this function owns by value.
    std::visit(Applier(state, Trace(sink)), update);
}

void AccountState::apply(StreamUpdate update) {
    if (debug_enabled()) {
        // The sink is a function-local static, built once, so the pointer passed down stays valid
        // for every call.
        static const StateLineSink to_stderr = [](std::string_view line) { write_stderr(line); };
        apply_update(*this, std::move(update), &to_stderr);
    } else {
        apply_update(*this, std::move(update), nullptr);
    }
}

bool AccountState::account_matches(std::string_view account_id) const {
    // With a current account the empty id never matches, even though it matches everything while
    // none is current.
    if (!current_account) return true;
    return !account_id.empty() && account_id == current_account->id;
}

std::optional<std::string> AccountState::current_account_id() const {
    if (!current_account) return std::nullopt;
    return current_account->id;
}

bool AccountState::has_stock_route_setting() const {
    if (!current_account) return false;
    // Only the presence of the key is checked; its value is not read. For example, an id of "A1"
    // gives the key "DEFAULT_ORDER_ROUTE_A1 STOCK".
    return user_settings.contains(
        fmt::format("DEFAULT_ORDER_ROUTE_{} {}", current_account->id, "STOCK"));
}

}  // namespace tessaline
