#include "core/dxtrade/connect.h"

#include <fmt/format.h>

#include <thread>

#include "core/broker/account_guard.h"
#include "core/config/credential_store.h"
#include "core/config/secure_wipe.h"
#include "core/dxtrade/account_switch.h"
#include "core/dxtrade/collect.h"
#include "core/dxtrade/dxtrade_broker.h"
#include "core/dxtrade/login.h"
#include "core/dxtrade/push_channel.h"
#include "core/dxtrade/push_reader.h"
#include "core/log/log.h"
#include "core/model/json_writer.h"

namespace tessaline {
namespace {

using namespace std::chrono_literals;

constexpr auto k_switch_wait = 2s;
constexpr auto k_drain_time = 2s;
constexpr auto k_drain_read_timeout = 500ms;
constexpr auto k_settings_wait = 500ms;
constexpr std::string_view k_fallback_route = "SMART";
constexpr std::string_view k_route_instrument_type = "STOCK";

std::string debug_text(const std::optional<std::string>& text) {
    return text ? fmt::format("Some(\"{}\")", *text) : "None";
}

Result<Credentials> read_stored_credentials() {
    auto stored = load_credentials();
    if (!stored) return tl::unexpected(stored.error());
    Credentials credentials{std::move(stored->first), std::move(stored->second)};
    // A short password is copied, not moved, out of the string's inline buffer.
    secure_wipe(stored->second);
    return credentials;
}

std::optional<std::string> stock_route(const AccountState& state, const std::string& account) {
    const auto routes = state.default_routes.find(account);
    if (routes == state.default_routes.end()) return std::nullopt;
    const auto route = routes->second.find(std::string(k_route_instrument_type));
    if (route == routes->second.end()) return std::nullopt;
    return route->second;
}

// The accounts a snapshot knows: its account list, plus the current account's record when the
// list lacks it.
std::vector<AccountInfo> known_accounts(const AccountState& state) {
    std::vector<AccountInfo> accounts = state.accounts;
    if (state.current_account && !find_account(accounts, state.current_account->id))
        accounts.push_back(*state.current_account);
    return accounts;
}

// The accounts of the final snapshot, then those only the first one knew.
std::vector<AccountInfo> merge_accounts(std::vector<AccountInfo> latest,
                                        const std::vector<AccountInfo>& earlier) {
    for (const auto& account : earlier) {
        if (!find_account(latest, account.id)) latest.push_back(account);
    }
    return latest;
}

void write_short_locate_counts(std::string_view what, const AccountState& state) {
    write_stderr(fmt::format("[connect] {}: {} destinations, {} requests\n", what,
                             state.short_locate_destinations.size(),
                             state.short_locate_requests.size()));
}

// {"settings":{key:route}}, optionally wrapped as a SAVE_USER_SETTINGS push message.
std::string settings_json(const std::string& key, const std::string& route, bool as_message) {
    std::string out;
    JsonWriter writer(out);
    writer.begin_object();
    if (as_message) {
        writer.key("body");
        writer.begin_object();
    }
    writer.key("settings");
    writer.begin_object();
    writer.key(key);
    writer.string(route);
    writer.end_object();
    if (as_message) {
        writer.end_object();
        writer.key("type");
        writer.string("SAVE_USER_SETTINGS");
    }
    writer.end_object();
    return out;
}

// Writes the default stock route setting: over the push channel, or over REST when that
// send fails. Never fails the connect.
void save_stock_route(const DxTradeSession& session, PushChannel& channel, const std::string& key,
                      const std::string& route) {
    if (channel.send_text(settings_json(key, route, true))) {
        std::this_thread::sleep_for(k_settings_wait);
        return;
    }
    const HeaderList headers{
        {"Content-Type", "application/json; charset=UTF-8"},
        {"X-CSRF-Token", session.csrf_token},
        {"Cookie", session.cookies->header_value()},
    };
    const auto outcome =
        session.http->send("PUT", fmt::format("{}/api/users/settings", session.base_url), headers,
                           settings_json(key, route, false), RequestOptions{.changes_state = true});
    std::optional<std::string> failure;
    if (!outcome)
        failure = outcome.error().text;
    else if (outcome->is_error())
        failure = outcome->status_error_text();
    if (failure)
        write_stderr(fmt::format(
            "[connect] WARNING: Could not set default stock route via REST: {}\n", *failure));
}

// A snapshot whose collection ran out in the middle of a message lacks everything behind it,
// the accounts included: the channel is stuck, which is worth its own error.
Result<void> check_not_stalled(const Snapshot& snapshot) {
    if (snapshot.stalled_bytes == 0) return ok();
    return tl::unexpected(BrokerError::websocket(fmt::format(
        "the server stopped sending in the middle of a push message ({} bytes of it arrived); "
        "no account data within {} s",
        snapshot.stalled_bytes,
        std::chrono::duration_cast<std::chrono::seconds>(CollectPhases{}.first).count())));
}

enum class SwitchOutcome { Switched, Refused };

// Sends the switch to `target` (even for the account already selected), waits, drains the
// channel, and when the account changed reopens the channel for a fresh snapshot: the server
// only delivers the new account's data on a new channel. Short-locate lists the new snapshot
// lacks are kept from the old one.
Result<SwitchOutcome> switch_and_refill(const DxTradeSession& session,
                                        std::unique_ptr<PushChannel>& channel, Snapshot& snapshot,
                                        const std::string& target) {
    const auto current = snapshot.state.current_account_id();
    const bool needs_new_channel = !current || *current != target;
    write_stderr(fmt::format("[connect] Account switch: target={}, current={}, needs_new_ws={}\n",
                             target, debug_text(current), needs_new_channel));
    write_short_locate_counts("Pre-drain short locate", snapshot.state);

    // A refusal is only reported.
    auto switched = session.cookies->locked([&](CookieMap& cookies) {
        return request_account_switch(*session.http, session.base_url, session.csrf_token, target,
                                      cookies);
    });
    if (!switched) return tl::unexpected(switched.error());
    const bool refused = switched->is_error();
    std::this_thread::sleep_for(k_switch_wait);
    channel->set_read_timeout(k_drain_read_timeout);
    drain(*channel, snapshot.state, k_drain_time);
    channel->set_read_timeout(k_collect_read_timeout);
    write_short_locate_counts("Post-drain short locate", snapshot.state);

    if (needs_new_channel) {
        const auto saved_destinations = snapshot.state.short_locate_destinations;
        const auto saved_requests = snapshot.state.short_locate_requests;
        write_stderr(fmt::format("[connect] Saved {} destinations and {} locates before new WS\n",
                                 saved_destinations.size(), saved_requests.size()));
        channel->close();
        auto reopened = PushChannel::open(session.base_url, session.cookies->header_value());
        if (!reopened) return tl::unexpected(reopened.error());
        channel = std::move(*reopened);
        snapshot = collect_snapshot(*channel);
        if (auto stalled = check_not_stalled(snapshot); !stalled)
            return tl::unexpected(stalled.error());
        write_short_locate_counts("New WS handshake", snapshot.state);
        if (snapshot.state.short_locate_destinations.empty())
            snapshot.state.short_locate_destinations = saved_destinations;
        if (snapshot.state.short_locate_requests.empty())
            snapshot.state.short_locate_requests = saved_requests;
    }
    write_short_locate_counts("Final short locate", snapshot.state);

    if (refused) {
        const auto staying = snapshot.state.current_account_id();
        if (staying != target) {
            write_stderr(fmt::format("[connect] Switch to account {} refused; staying on {}\n",
                                     target, staying.value_or("no account")));
        }
        return SwitchOutcome::Refused;
    }
    return SwitchOutcome::Switched;
}

// Makes sure the server has a default route for stock orders: the session keeps the server's
// route for the current account, and when no such setting exists one is saved for `target`.
void ensure_stock_route(DxTradeSession& session, PushChannel& channel, const AccountState& state,
                        const std::optional<std::string>& target) {
    const auto current = state.current_account_id();
    const std::optional<std::string> server_route =
        current ? stock_route(state, *current) : std::nullopt;
    session.default_stock_route = server_route;
    if (state.has_stock_route_setting() || !target) return;
    const std::string route = stock_route(state, *target).value_or(std::string(k_fallback_route));
    const std::string key = fmt::format("DEFAULT_ORDER_ROUTE_{} STOCK", *target);
    save_stock_route(session, channel, key, route);
    if (!server_route) session.default_stock_route = route;
}

}  // namespace

Result<ConnectResult> connect_dxtrade(const Config& config) {
    auto logged_in = login(config, read_stored_credentials);
    if (!logged_in) return tl::unexpected(logged_in.error());
    DxTradeSession session = std::move(*logged_in);

    // The push channel and the first snapshot.
    auto opened = PushChannel::open(session.base_url, session.cookies->header_value());
    if (!opened) return tl::unexpected(opened.error());
    std::unique_ptr<PushChannel> channel = std::move(*opened);
    Snapshot snapshot = collect_snapshot(*channel);
    if (auto stalled = check_not_stalled(snapshot); !stalled)
        return tl::unexpected(stalled.error());

    std::optional<std::string> target =
        config.account.id ? config.account.id : snapshot.state.current_account_id();
    std::vector<AccountInfo> accounts = known_accounts(snapshot.state);
    // Nothing is sent for an account the guard refuses, the switch included.
    if (auto allowed = check_account_allowed(config.account.allow_live, accounts, target); !allowed)
        return tl::unexpected(allowed.error());
    if (target) {
        auto switched = switch_and_refill(session, channel, snapshot, *target);
        if (!switched) return tl::unexpected(switched.error());
        accounts = merge_accounts(known_accounts(snapshot.state), accounts);
        // A refused switch leaves the server on its account: the session acts on that one,
        // never on the account it refused to switch to.
        if (*switched == SwitchOutcome::Refused) target = snapshot.state.current_account_id();
    }
    // The account the session will act on, looked up in what the snapshots reported.
    if (auto allowed = check_account_allowed(config.account.allow_live, accounts, target); !allowed)
        return tl::unexpected(allowed.error());

    ensure_stock_route(session, *channel, snapshot.state, target);

    log_line(fmt::format("[connect] Final cookie keys: {}",
                         format_cookie_names(cookie_names(session.cookies->header_value()))));

    session.tracking_id = snapshot.tracking_id;
    session.account_id->set(target);
    session.accounts = std::move(accounts);
    SessionDetails details{session.base_url, session.csrf_token, session.tracking_id,
                           session.cookies};
    auto stream = std::make_shared<PushStreamControl>(std::move(channel));
    auto broker = std::make_shared<DxTradeBroker>(std::move(session), stream);
    return ConnectResult{std::move(snapshot.state), std::move(broker),
                         make_stream_starter(std::move(stream), std::move(details))};
}

}  // namespace tessaline
