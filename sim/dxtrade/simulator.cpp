/*
 * Holds the simulated server's run state and builds what it sends. Sessions are created at login
 * and found again from their two cookies. snapshot_messages() builds a new channel's envelopes
 * from the scenario, the orders taken and the merged user settings. Push channels are kept as weak
 * pointers in a multimap keyed by session id. The first attach() starts the scenario's timed drops
 * and restarts. The fan-out helpers lock the live channels before acting on them, and timers carry
 * out delayed work on the same executor.
 */
#include "sim/dxtrade/simulator.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>

#include "sim/dxtrade/json_text.h"

namespace tessaline::sim {

// user_settings_ can read scenario_ after the move only because scenario_ is declared first and so
// is initialized first. Seeding from random_device gives each run different session ids and
// tokens.
Simulator::Simulator(Scenario scenario, Recorder& recorder, boost::asio::any_io_executor executor,
                     bool tls)
    : scenario_(std::move(scenario)),
      recorder_(recorder),
      executor_(std::move(executor)),
      tls_(tls),
      random_(std::random_device{}()),
      user_settings_(scenario_.user_settings) {}

// Each character is random_() % 16 used as an index into the digit table, so a length of 32 gives
// 32 characters carrying 128 random bits.
std::string Simulator::random_hex(std::size_t length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) out.push_back(digits[random_() % 16]);
    return out;
}

// Index 12 becomes the first character of the third group and is set to the version digit 4. Index
// 16 starts the fourth group and gets one of 8, 9, a or b, the variant, giving the form
// xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx.
std::string Simulator::random_uuid() {
    std::string hex = random_hex(32);
    hex[12] = '4';
    hex[16] = "89ab"[random_() % 4];
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                       hex.substr(16, 4), hex.substr(20));
}

// The returned reference points into sessions_ and lasts only until restart() clears the map.
Session& Simulator::create_session() {
    Session session;
    session.id = random_hex(32);
    session.auth_token = random_hex(40);
    session.current_account = scenario_.current_account;
    auto [it, inserted] = sessions_.emplace(session.id, std::move(session));
    return it->second;
}

// Both cookies must be present and the token must equal the stored one. A bare JSESSIONID, a wrong
// DXT_AUTH, or cookies from before a restart all give nullptr.
Session* Simulator::find_session(std::string_view cookie_header) {
    auto id = cookie_value(cookie_header, "JSESSIONID");
    auto auth = cookie_value(cookie_header, "DXT_AUTH");
    if (!id || !auth) return nullptr;
    auto it = sessions_.find(*id);
    if (it == sessions_.end() || it->second.auth_token != *auth) return nullptr;
    return &it->second;
}

// Keeps first-seen order: a known key is overwritten in place and a new one is appended. If the
// input repeats a key, its last value wins.
void Simulator::merge_user_settings(
    const std::vector<std::pair<std::string, std::string>>& settings) {
    for (const auto& [key, value] : settings) {
        auto it = std::find_if(user_settings_.begin(), user_settings_.end(),
                               [&](const auto& entry) { return entry.first == key; });
        if (it != user_settings_.end())
            it->second = value;
        else
            user_settings_.emplace_back(key, value);
    }
}

std::string Simulator::user_settings_json() const {
    JsonObject settings;
    for (const auto& [key, value] : user_settings_) settings.str(key, value);
    return settings.done();
}

// A body that does not parse records nothing and uses no order id. Missing string fields become
// empty text and a missing or non-numeric quantity becomes 0. Only the first leg's symbol is used.
void Simulator::accept_order(const Session& session, std::string_view body) {
    simdjson::dom::parser parser;
    simdjson::dom::element order;
    if (parser.parse(body.data(), body.size()).get(order) != simdjson::SUCCESS) return;
    const auto text = [&](const char* key) {
        std::string_view value;
        return order[key].get_string().get(value) == simdjson::SUCCESS ? std::string(value)
                                                                       : std::string();
    };
    std::string symbol;
    simdjson::dom::array legs;
    if (order["legs"].get_array().get(legs) == simdjson::SUCCESS && legs.size() > 0) {
        std::string_view value;
        if (legs.at(0)["symbol"].get_string().get(value) == simdjson::SUCCESS) symbol = value;
    }
    double quantity = 0.0;
    if (order["quantity"].get_double().get(quantity) != simdjson::SUCCESS) quantity = 0.0;
    // Ids count up from 9001, so the first order taken is orderId 9001 with orderCode "SIM-9001".
    const long long id = next_order_id_++;
    JsonObject listed;
    listed.str("account", session.current_account)
        .num("orderId", id)
        .str("orderCode", fmt::format("SIM-{}", id))
        .str("clientOrderId", text("requestId"))
        .str("type", text("orderType"))
        .str("instrument", symbol)
        .str("status", "WORKING")
        .raw("quantity", fmt::format("{}", quantity))
        .str("timeInForce", text("timeInForce"));
    double limit = 0.0;
    // limitPrice is written only when the request has a numeric one, so market orders list none.
    if (order["limitPrice"].get_double().get(limit) == simdjson::SUCCESS) {
        listed.raw("limitPrice", fmt::format("{}", limit));
    }
    // Filed under the account current at the time of the request; later account switches don't
    // move it.
    accepted_orders_[session.current_account].push_back(listed.done());
}

// Messages follow scenario_.snapshot_order, and kinds it doesn't know produce nothing. Kinds that
// need the current account's data are skipped when the scenario has none for it.
std::vector<std::string> Simulator::snapshot_messages(const Session& session) const {
    std::vector<std::string> messages;
    const std::string& current = session.current_account;
    const AccountData* data = nullptr;
    if (auto it = scenario_.account_data.find(current); it != scenario_.account_data.end()) {
        data = &it->second;
    }
    // A count of 0 or 1 counts as the session's first channel.
    const bool first_channel = session.channels_opened <= 1;
    for (const std::string& kind : scenario_.snapshot_order) {
        if (kind == "INSTRUMENTS") {
            if (scenario_.instruments)
                messages.push_back(envelope(kind, "", *scenario_.instruments));
        } else if (kind == "ACCOUNT_METRICS") {
            // Metrics of every account, the current one last, as the server refreshes them all.
            for (const auto& account : scenario_.accounts) {
                if (account.id == current) continue;
                auto it = scenario_.account_data.find(account.id);
                if (it == scenario_.account_data.end() || !it->second.metrics) continue;
                messages.push_back(envelope(kind, it->second.envelope_account_id,
                                            "{\"allMetrics\":" + *it->second.metrics + "}"));
            }
            if (data && data->metrics) {
                messages.push_back(envelope(kind, data->envelope_account_id,
                                            "{\"allMetrics\":" + *data->metrics + "}"));
            }
        } else if (kind == "POSITIONS") {
            if (data && data->positions) {
                messages.push_back(envelope(kind, data->envelope_account_id, *data->positions));
            }
        } else if (kind == "ORDERS") {
            const auto accepted = accepted_orders_.find(current);
            if (data && data->orders && accepted != accepted_orders_.end()) {
                // The scenario's orders, then the ones taken in this run.
                std::string orders = data->orders->substr(0, data->orders->rfind(']'));
                // A list that holds only '[' and whitespace, such as "[ ]", gets no leading comma
                // before the first appended order.
                bool empty = orders.find_first_not_of(" \t\r\n[") == std::string::npos;
                for (const auto& listed : accepted->second) {
                    if (!empty) orders.push_back(',');
                    orders += listed;
                    empty = false;
                }
                orders.push_back(']');
                messages.push_back(envelope(kind, data->envelope_account_id, orders));
            } else if (data && data->orders) {
                messages.push_back(envelope(kind, data->envelope_account_id, *data->orders));
            }
        } else if (kind == "ACCOUNTS") {
            // Every scenario account in order. currentAccount is JSON null when the session's
            // account is not among them.
            std::string available = "[";
            const ScenarioAccount* current_record = nullptr;
            for (const auto& account : scenario_.accounts) {
                if (available.size() > 1) available.push_back(',');
                available += account.raw_json;
                if (account.id == current) current_record = &account;
            }
            available.push_back(']');
            JsonObject body;
            body.raw("availableAccounts", available);
            body.raw("currentAccount", current_record ? current_record->raw_json : "null");
            messages.push_back(envelope(kind, "", body.done()));
        } else if (kind == "CMEG_DEFAULT_BROKERAGE_ROUTING") {
            if (scenario_.default_routes) {
                messages.push_back(
                    envelope(kind, "", "{\"defaultRoutes\":" + *scenario_.default_routes + "}"));
            }
        } else if (kind == "USER_SETTINGS") {
            messages.push_back(envelope(kind, "", "{\"settings\":" + user_settings_json() + "}"));
        } else if (kind == "SHORT_LOCATE_DESTINATIONS") {
            // With short_locate_first_channel_only set, this is sent only on the session's first
            // channel.
            if (scenario_.short_locate_destinations &&
                (first_channel || !scenario_.short_locate_first_channel_only)) {
                messages.push_back(envelope(
                    kind, "",
                    "{\"destinationCodes\":" + *scenario_.short_locate_destinations + "}"));
            }
        } else if (kind == "SHORT_LOCATE_ORDER") {
            if (scenario_.short_locate_orders &&
                (first_channel || !scenario_.short_locate_first_channel_only)) {
                messages.push_back(envelope(kind, "", *scenario_.short_locate_orders));
            }
        }
    }
    // Extra messages always follow the ordered snapshot, whatever snapshot_order lists.
    for (const auto& extra : scenario_.extra_messages) messages.push_back(extra);
    return messages;
}

// Expired entries are purged on each attach so the multimap does not grow with dead channels. One
// session may hold several channels.
void Simulator::attach(const std::string& session_id, std::weak_ptr<PushSink> sink) {
    // Forget channels that have gone away.
    for (auto it = sinks_.begin(); it != sinks_.end();) {
        if (it->second.expired())
            it = sinks_.erase(it);
        else
            ++it;
    }
    sinks_.emplace(session_id, std::move(sink));
    // The fault schedule starts once per Simulator, timed from the first channel of the run.
    if (!schedule_started_) {
        schedule_started_ = true;
        start_schedule();
    }
}

// Counts per path. With a count of 2, the first two calls return true and later ones false.
// Unlisted paths return false without creating an entry.
bool Simulator::take_rate_limit(const std::string& path) {
    const auto limit = scenario_.http.rate_limited.find(path);
    if (limit == scenario_.http.rate_limited.end()) return false;
    unsigned& answered = rate_limited_[path];
    if (answered >= limit->second.count) return false;
    ++answered;
    return true;
}

std::size_t Simulator::drop(std::chrono::milliseconds refuse) {
    // Cutting ends the channels' coroutines later; collect first so the map is not changed
    // under the loop.
    std::vector<std::shared_ptr<PushSink>> open;
    for (const auto& [session, weak] : sinks_) {
        if (auto sink = weak.lock()) open.push_back(std::move(sink));
    }
    // Clearing the map keeps later fan-outs and per-session pushes from reaching channels that
    // were cut.
    sinks_.clear();
    for (const auto& sink : open) sink->cut();
    // The listener refuses connections only for a positive duration and only if the server
    // installed a refuser.
    if (refuse.count() > 0 && refuser_) refuser_(refuse);
    return open.size();
}

std::size_t Simulator::restart(std::chrono::milliseconds refuse) {
    // Sessions are cleared first, so clients reconnecting after the cut find their cookies no
    // longer valid.
    sessions_.clear();
    return drop(refuse);
}

std::size_t Simulator::push_to_all(const std::string& message) {
    return for_all_sinks([&message](PushSink& sink) { sink.push(message); });
}

std::size_t Simulator::freeze(std::optional<std::chrono::milliseconds> length) {
    return for_all_sinks([length](PushSink& sink) { sink.freeze(length); });
}

std::size_t Simulator::thaw() {
    return for_all_sinks([](PushSink& sink) { sink.thaw(); });
}

std::size_t Simulator::for_all_sinks(const std::function<void(PushSink&)>& action) {
    // Locking first holds each sink alive for the whole loop, even if an action leads to it being
    // released elsewhere.
    std::vector<std::shared_ptr<PushSink>> open;
    for (const auto& [session, weak] : sinks_) {
        if (auto sink = weak.lock()) open.push_back(std::move(sink));
    }
    for (const auto& sink : open) action(*sink);
    return open.size();
}

void Simulator::start_schedule() {
    const PushKnobs& knobs = scenario_.push;
    // drop_after and restart_after are independent; a scenario may schedule both.
    if (knobs.drop_after) after(*knobs.drop_after, [this] { scheduled_drop(); });
    if (knobs.restart_after)
        after(*knobs.restart_after, [this] { restart(scenario_.push.refuse); });
}

void Simulator::scheduled_drop() {
    drop(scenario_.push.refuse);
    // A zero drop_every means this drop is the only one; otherwise it reschedules itself
    // indefinitely.
    if (scenario_.push.drop_every.count() > 0) {
        after(scenario_.push.drop_every, [this] { scheduled_drop(); });
    }
}

void Simulator::after(std::chrono::milliseconds delay, std::function<void()> action) {
    // The handler owns a copy of the shared_ptr, which keeps the timer alive until it fires. A
    // failed or cancelled wait skips the action.
    auto timer = std::make_shared<boost::asio::steady_timer>(executor_, delay);
    timer->async_wait([timer, action = std::move(action)](boost::system::error_code ec) {
        if (!ec) action();
    });
}

void Simulator::push_to_session(const std::string& session_id, std::string message,
                                std::chrono::milliseconds delay) {
    for_session_sinks(session_id, delay,
                      [message = std::move(message)](PushSink& sink) { sink.push(message); });
}

void Simulator::close_session_channels(const std::string& session_id,
                                       std::chrono::milliseconds delay) {
    for_session_sinks(session_id, delay, [](PushSink& sink) { sink.close(); });
}

void Simulator::for_session_sinks(const std::string& session_id, std::chrono::milliseconds delay,
                                  std::function<void(PushSink&)> action) {
    // session_id is copied so the caller's string may go away. Channels are looked up when
    // delivery happens, so those attached during the delay are reached and those gone are skipped.
    auto deliver = [this, session_id, action = std::move(action)] {
        auto [first, last] = sinks_.equal_range(session_id);
        for (auto it = first; it != last; ++it) {
            if (auto sink = it->second.lock()) action(*sink);
        }
    };
    // A zero or negative delay delivers synchronously, inside this call.
    if (delay.count() <= 0) {
        deliver();
        return;
    }
    auto timer = std::make_shared<boost::asio::steady_timer>(executor_, delay);
    timer->async_wait([timer, deliver = std::move(deliver)](boost::system::error_code ec) {
        if (!ec) deliver();
    });
}

// Pairs are split on ';' with leading spaces trimmed, pairs without '=' are skipped, and the first
// match wins. For example, "a=b; JSESSIONID=xyz" with name JSESSIONID gives "xyz".
std::optional<std::string> cookie_value(std::string_view cookie_header, std::string_view name) {
    while (!cookie_header.empty()) {
        const auto end = cookie_header.find(';');
        std::string_view pair = cookie_header.substr(0, end);
        cookie_header =
            end == std::string_view::npos ? std::string_view() : cookie_header.substr(end + 1);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        if (pair.substr(0, equals) == name) return std::string(pair.substr(equals + 1));
    }
    return std::nullopt;
}

std::string envelope(std::string_view type, std::string_view account_id_json,
                     std::string_view body_json) {
    JsonObject object;
    object.str("type", type);
    // accountId is inserted as raw JSON, so callers pass already-quoted or numeric text.
    if (!account_id_json.empty()) object.raw("accountId", account_id_json);
    object.raw("body", body_json);
    return object.done();
}

}  // namespace tessaline::sim
