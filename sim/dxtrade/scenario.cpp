/*
 * Loads a scenario. load_scenario follows the "extends" chain from the given file through its
 * bases and parses each file. It then applies the files through load, deepest base first, so each
 * file's keys override the fields its base set. load and its helpers throw LoadError on a
 * malformed value, and load_scenario turns that into an error text naming the file. The parsed
 * roots stay in the Scenario, so section can read raw sections, searching the given file before
 * its bases.
 */
#include "sim/dxtrade/scenario.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "sim/dxtrade/json_text.h"

namespace tessaline::sim {

namespace {

// Thrown by the helpers below and caught only in load_scenario, which prefixes the path of the
// file being applied.
struct LoadError {
    std::string text;
};

std::string compact(simdjson::dom::element value) { return simdjson::minify(value); }

// A JSON null counts as absent. So "accounts": null keeps the base's list, while the opt_* helpers
// turn null into none or their fallback.
std::optional<simdjson::dom::element> member(simdjson::dom::object object, std::string_view key) {
    simdjson::dom::element value;
    if (object.at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
    if (value.is_null()) return std::nullopt;
    return value;
}

// `what` only names the value in the error text.
std::string need_string(simdjson::dom::element value, std::string_view what) {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) {
        throw LoadError{fmt::format("{} must be a string", what)};
    }
    return std::string(text);
}

// A key that is present but not a string throws rather than being ignored.
std::optional<std::string> opt_string(simdjson::dom::object object, std::string_view key) {
    auto value = member(object, key);
    if (!value) return std::nullopt;
    return need_string(*value, key);
}

std::optional<std::int64_t> opt_int(simdjson::dom::object object, std::string_view key) {
    auto value = member(object, key);
    if (!value) return std::nullopt;
    std::int64_t number = 0;
    if (value->get_int64().get(number) != simdjson::SUCCESS) {
        throw LoadError{fmt::format("{} must be an integer", key)};
    }
    return number;
}

bool opt_bool(simdjson::dom::object object, std::string_view key, bool fallback) {
    auto value = member(object, key);
    if (!value) return fallback;
    bool flag = false;
    if (value->get_bool().get(flag) != simdjson::SUCCESS) {
        throw LoadError{fmt::format("{} must be true or false", key)};
    }
    return flag;
}

simdjson::dom::object need_object(simdjson::dom::element value, std::string_view what) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) {
        throw LoadError{fmt::format("{} must be an object", what)};
    }
    return object;
}

simdjson::dom::array need_array(simdjson::dom::element value, std::string_view what) {
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) {
        throw LoadError{fmt::format("{} must be an array", what)};
    }
    return array;
}

std::optional<std::string> opt_compact(simdjson::dom::object object, std::string_view key) {
    auto value = member(object, key);
    if (!value) return std::nullopt;
    return compact(*value);
}

// Accepts 100 to 599: 599 passes, while 600 or 99 throws.
std::optional<unsigned> opt_status(simdjson::dom::object object, std::string_view key) {
    auto value = opt_int(object, key);
    if (!value) return std::nullopt;
    if (*value < 100 || *value > 599) throw LoadError{fmt::format("{} is not an HTTP status", key)};
    return static_cast<unsigned>(*value);
}

// An absent or null key gives 0 ms, not none, so a field set this way is reset whenever its key is
// missing.
std::chrono::milliseconds opt_ms(simdjson::dom::object object, std::string_view key) {
    auto value = opt_int(object, key);
    if (value && *value < 0) throw LoadError{fmt::format("{} must not be negative", key)};
    return std::chrono::milliseconds(value.value_or(0));
}

void load_http(simdjson::dom::object http, HttpKnobs& knobs) {
    // Assigned even when absent, giving none. load resets HttpKnobs whenever "http" appears, so a
    // file's "http" replaces its base's entirely rather than merging.
    knobs.login_status = opt_status(http, "login_status");
    knobs.login_body = opt_string(http, "login_body");
    knobs.switch_status = opt_status(http, "switch_status");
    knobs.switch_body = opt_string(http, "switch_body");
    knobs.settings_status = opt_status(http, "settings_status");
    // Seconds, and negative offsets are accepted.
    knobs.clock_offset = std::chrono::seconds(opt_int(http, "clock_offset_s").value_or(0));
    if (auto delays = member(http, "delays_ms")) {
        for (auto [path, value] : need_object(*delays, "http.delays_ms")) {
            std::int64_t ms = 0;
            if (value.get_int64().get(ms) != simdjson::SUCCESS || ms < 0) {
                throw LoadError{"http.delays_ms values must be non-negative integers"};
            }
            knobs.delays[std::string(path)] = std::chrono::milliseconds(ms);
        }
    }
    if (auto drop = member(http, "drop")) {
        // Each entry must be a string; one bad entry fails the whole scenario.
        for (auto path : need_array(*drop, "http.drop"))
            knobs.drop.push_back(need_string(path, "http.drop entries"));
    }
    if (auto redirects = member(http, "redirects")) {
        for (auto [path, value] : need_object(*redirects, "http.redirects")) {
            const auto spec = need_object(value, "http.redirects entries");
            RedirectAnswer answer;
            // A redirect with no status or location answers 302 to "/".
            answer.status = opt_status(spec, "status").value_or(302);
            answer.location = opt_string(spec, "location").value_or("/");
            knobs.redirects[std::string(path)] = std::move(answer);
        }
    }
    if (auto limited = member(http, "rate_limited")) {
        for (auto [path, value] : need_object(*limited, "http.rate_limited")) {
            const auto spec = need_object(value, "http.rate_limited entries");
            RateLimitAnswer answer;
            answer.count = static_cast<unsigned>(opt_int(spec, "count").value_or(1));
            answer.retry_after = opt_string(spec, "retry_after");
            knobs.rate_limited[std::string(path)] = std::move(answer);
        }
    }
    if (auto bombs = member(http, "gzip_zeros_mib")) {
        for (auto [path, value] : need_object(*bombs, "http.gzip_zeros_mib")) {
            std::uint64_t mib = 0;
            // The cap is inclusive: 4096 is accepted and 4097 throws, as does a negative value.
            if (value.get_uint64().get(mib) != simdjson::SUCCESS || mib > 4096) {
                throw LoadError{"http.gzip_zeros_mib values must be integers up to 4096"};
            }
            knobs.gzip_zeros_mib[std::string(path)] = mib;
        }
    }
}

void load_push(simdjson::dom::object push, PushKnobs& knobs) {
    // Only these three names are accepted. An absent key keeps the PushKnobs default.
    if (auto framing = opt_string(push, "framing")) {
        if (*framing == "separate")
            knobs.framing = Framing::Separate;
        else if (*framing == "glued")
            knobs.framing = Framing::Glued;
        else if (*framing == "fragmented")
            knobs.framing = Framing::Fragmented;
        else
            throw LoadError{fmt::format("unknown push.framing {}", *framing)};
    }
    if (auto size = opt_int(push, "fragment_size")) {
        if (*size < 1) throw LoadError{"push.fragment_size must be at least 1"};
        knobs.fragment_size = static_cast<std::size_t>(*size);
    }
    // These two become 0 when absent, unlike drop_after and restart_after below.
    knobs.initial_delay = opt_ms(push, "initial_delay_ms");
    knobs.message_delay = opt_ms(push, "message_delay_ms");
    if (auto count = opt_int(push, "close_after_messages")) {
        if (*count < 0) throw LoadError{"push.close_after_messages must not be negative"};
        knobs.close_after_messages = static_cast<std::size_t>(*count);
    }
    // "close_frame" is accepted but changes nothing; only "drop" sets close_drops_connection.
    if (auto mode = opt_string(push, "close_mode")) {
        if (*mode == "drop")
            knobs.close_drops_connection = true;
        else if (*mode != "close_frame")
            throw LoadError{fmt::format("unknown close_mode {}", *mode)};
    }
    knobs.garbage = opt_bool(push, "garbage", false);
    knobs.reject_status = opt_status(push, "reject_status");
    knobs.tracking_id = opt_string(push, "tracking_id");
    // echo_settings defaults to true, unlike the other flags here.
    knobs.echo_settings = opt_bool(push, "echo_settings", true);
    if (auto handshake = opt_string(push, "handshake")) {
        if (*handshake == "fields")
            knobs.handshake_fields = true;
        else if (*handshake != "id")
            throw LoadError{fmt::format("unknown push.handshake {}", *handshake)};
    }
    knobs.silent_upgrade = opt_bool(push, "silent_upgrade", false);
    // Within drip, "contains" is required and non-empty. chunk_bytes and chunks keep the Drip
    // defaults when absent.
    if (auto drip = member(push, "drip")) {
        auto object = need_object(*drip, "push.drip");
        PushKnobs::Drip knob;
        knob.contains = opt_string(object, "contains").value_or("");
        if (knob.contains.empty()) throw LoadError{"push.drip.contains must be a non-empty text"};
        if (auto size = opt_int(object, "chunk_bytes")) {
            if (*size < 1) throw LoadError{"push.drip.chunk_bytes must be at least 1"};
            knob.chunk_bytes = static_cast<std::size_t>(*size);
        }
        knob.gap = opt_ms(object, "gap_ms");
        if (auto chunks = opt_int(object, "chunks")) {
            if (*chunks < 0) throw LoadError{"push.drip.chunks must not be negative"};
            knob.chunks = static_cast<std::size_t>(*chunks);
        }
        knobs.drip = std::move(knob);
    }
    // drop_after and restart_after are assigned only when their key is present, so absence keeps
    // the PushKnobs defaults. drop_every and refuse become 0.
    if (member(push, "drop_after_ms")) knobs.drop_after = opt_ms(push, "drop_after_ms");
    knobs.drop_every = opt_ms(push, "drop_every_ms");
    knobs.refuse = opt_ms(push, "refuse_ms");
    if (member(push, "restart_after_ms")) knobs.restart_after = opt_ms(push, "restart_after_ms");
    if (auto quotes = member(push, "quotes")) {
        for (auto entry : need_array(*quotes, "push.quotes")) {
            const auto object = need_object(entry, "push.quotes entries");
            auto message = member(object, "message");
            if (!message) throw LoadError{"push.quotes entries need a message"};
            std::string_view text;
            PushKnobs::ScriptedPush push_entry;
            push_entry.delay = opt_ms(object, "delay_ms");
            // A string message is sent as its text and any other value as compact JSON, the same
            // rule as message_text.
            push_entry.message = message->get_string().get(text) == simdjson::SUCCESS
                                     ? std::string(text)
                                     : compact(*message);
            knobs.quotes.push_back(std::move(push_entry));
        }
    }
    knobs.quotes_on_subscribe = opt_bool(push, "quotes_on_subscribe", false);
    if (auto count = opt_int(push, "quote_stream_count")) {
        if (*count < 0) throw LoadError{"push.quote_stream_count must not be negative"};
        knobs.quote_stream_count = static_cast<std::size_t>(*count);
    }
    if (auto interval = opt_int(push, "quote_stream_interval_us")) {
        if (*interval < 1) throw LoadError{"push.quote_stream_interval_us must be at least 1"};
        knobs.quote_stream_interval = std::chrono::microseconds(*interval);
    }
    if (auto symbols = member(push, "quote_stream_symbols")) {
        // Cleared first so a listed set replaces the default symbols rather than adding to them.
        knobs.quote_stream_symbols.clear();
        for (auto symbol : need_array(*symbols, "push.quote_stream_symbols"))
            knobs.quote_stream_symbols.push_back(
                need_string(symbol, "push.quote_stream_symbols entries"));
        if (knobs.quote_stream_symbols.empty())
            throw LoadError{"push.quote_stream_symbols must not be empty"};
    }
}

// Fills the fields whose keys `root` has; the others keep their values (defaults, or the base
// scenario's).
void load(simdjson::dom::object root, Scenario& scenario) {
    // A credentials object resets both fields. A missing username becomes empty, which
    // load_scenario rejects only after every file is applied.
    if (auto credentials = member(root, "credentials")) {
        auto creds = need_object(*credentials, "credentials");
        scenario.username = opt_string(creds, "username").value_or("");
        scenario.password = opt_string(creds, "password").value_or("");
    }
    // at_key rather than member so an explicit null is seen. Null clears the token to none, while
    // an absent key keeps the base's value.
    if (root.at_key("csrf_token").error() == simdjson::SUCCESS) {
        scenario.csrf_token = opt_string(root, "csrf_token");  // null: a page without a token
    }

    // Replaced whole. Each account keeps its id as text plus the whole account object compacted,
    // e.g. {"id":42,...} stores "42".
    if (auto accounts = member(root, "accounts")) {
        scenario.accounts.clear();
        for (auto account : need_array(*accounts, "accounts")) {
            auto object = need_object(account, "an account");
            simdjson::dom::element id;
            if (object.at_key("id").get(id) != simdjson::SUCCESS) {
                throw LoadError{"every account needs an id"};
            }
            scenario.accounts.push_back({id_text(id), compact(account)});
        }
    }
    if (auto current = opt_string(root, "current_account")) scenario.current_account = *current;

    // Stored as compact JSON text whatever its type; the same holds for default_routes.
    if (auto instruments = opt_compact(root, "instruments")) scenario.instruments = instruments;
    if (auto data = member(root, "account_data")) {
        scenario.account_data.clear();
        for (auto [id, value] : need_object(*data, "account_data")) {
            auto object = need_object(value, "account_data entry");
            AccountData entry;
            // Without "accountId" the envelope id is the map key passed through json_quote,
            // matching the fallback envelope_account uses for unknown accounts.
            entry.envelope_account_id =
                opt_compact(object, "accountId").value_or(json_quote(std::string(id)));
            entry.metrics = opt_compact(object, "metrics");
            entry.positions = opt_compact(object, "positions");
            entry.orders = opt_compact(object, "orders");
            scenario.account_data[std::string(id)] = std::move(entry);
        }
    }
    if (auto routes = opt_compact(root, "default_routes")) scenario.default_routes = routes;
    if (auto settings = member(root, "user_settings")) {
        scenario.user_settings.clear();
        for (auto [key, value] : need_object(*settings, "user_settings")) {
            scenario.user_settings.emplace_back(std::string(key),
                                                need_string(value, "a user setting"));
        }
    }
    // A short_locate object sets all three fields, and its missing keys become none or false.
    if (auto locate = member(root, "short_locate")) {
        auto object = need_object(*locate, "short_locate");
        scenario.short_locate_destinations = opt_compact(object, "destinations");
        scenario.short_locate_orders = opt_compact(object, "orders");
        scenario.short_locate_first_channel_only = opt_bool(object, "first_channel_only", false);
    }
    if (auto extra = member(root, "extra_messages")) {
        scenario.extra_messages.clear();
        // Strings are kept as their text, and other values as compact JSON.
        for (auto message : need_array(*extra, "extra_messages")) {
            std::string_view text;
            if (message.get_string().get(text) == simdjson::SUCCESS) {
                scenario.extra_messages.emplace_back(text);
            } else {
                scenario.extra_messages.push_back(compact(message));
            }
        }
    }
    if (auto order = member(root, "snapshot_order")) {
        scenario.snapshot_order.clear();
        for (auto kind : need_array(*order, "snapshot_order")) {
            auto text = need_string(kind, "a snapshot_order entry");
            const auto& known = default_snapshot_order();
            // Only names from default_snapshot_order are allowed, though repeats pass, and the
            // listed order replaces the default.
            if (std::find(known.begin(), known.end(), text) == known.end()) {
                throw LoadError{fmt::format("unknown snapshot_order entry {}", text)};
            }
            scenario.snapshot_order.push_back(std::move(text));
        }
    }
    if (auto http = member(root, "http")) {
        // Reset before loading, so nothing from a base's "http" survives.
        scenario.http = HttpKnobs{};
        load_http(need_object(*http, "http"), scenario.http);
    }
    if (auto push = member(root, "push")) {
        scenario.push = PushKnobs{};
        load_push(need_object(*push, "push"), scenario.push);
    }
}

}  // namespace

// Linear search that returns the first account with that id, or null when none matches.
const ScenarioAccount* Scenario::find_account(std::string_view id) const {
    for (const auto& account : accounts) {
        if (account.id == id) return &account;
    }
    return nullptr;
}

const std::vector<std::string>& default_snapshot_order() {
    // Built once on first call and shared; load_scenario copies it as the starting order.
    static const std::vector<std::string> order = {
        "INSTRUMENTS",        "ACCOUNT_METRICS",
        "POSITIONS",          "ORDERS",
        "ACCOUNTS",           "CMEG_DEFAULT_BROKERAGE_ROUTING",
        "USER_SETTINGS",      "SHORT_LOCATE_DESTINATIONS",
        "SHORT_LOCATE_ORDER",
    };
    return order;
}

std::string id_text(simdjson::dom::element value) {
    std::string_view text;
    if (value.get_string().get(text) == simdjson::SUCCESS) return std::string(text);
    return compact(value);
}

// Searches the roots in chain order, given file first, and returns the first file's whole section.
// Sections are not merged, so a "history" in the given file hides its base's "history" entirely.
std::optional<simdjson::dom::element> Scenario::section(std::string_view key) const {
    for (const auto& root : roots) {
        simdjson::dom::element value;
        if (root.at_key(key).get(value) == simdjson::SUCCESS) return value;
    }
    return std::nullopt;
}

// Returns none with `error` set on any failure; `error` is left alone on success.
std::optional<Scenario> load_scenario(const std::string& path, std::string& error) {
    // The chain of files, the given one first.
    std::vector<std::shared_ptr<simdjson::dom::parser>> documents;
    std::vector<simdjson::dom::element> roots;
    std::vector<std::string> paths;
    // A relative "extends" is resolved against the directory of the file that names it.
    std::filesystem::path next = path;
    while (true) {
        // The check runs before each load, so at most nine files are read. A tenth level, or a
        // chain that loops back on itself, ends here instead of running forever.
        if (paths.size() > 8) {
            error = fmt::format("scenario {}: too many levels of extends", path);
            return std::nullopt;
        }
        auto parser = std::make_shared<simdjson::dom::parser>();
        simdjson::dom::element root;
        if (auto code = parser->load(next.string()).get(root); code != simdjson::SUCCESS) {
            error = fmt::format("cannot read scenario {}: {}", next.string(),
                                simdjson::error_message(code));
            return std::nullopt;
        }
        if (!root.is_object()) {
            error = fmt::format("scenario {}: must be a JSON object", next.string());
            return std::nullopt;
        }
        // Each root refers into memory owned by its parser, so the parsers are kept and later
        // moved into the Scenario with the roots.
        documents.push_back(parser);
        roots.push_back(root);
        paths.push_back(next.string());
        std::string_view base;
        // A missing or non-string "extends" ends the chain.
        if (root["extends"].get_string().get(base) != simdjson::SUCCESS) break;
        next = next.parent_path() / std::filesystem::path(std::string(base));
    }

    Scenario scenario;
    scenario.snapshot_order = default_snapshot_order();
    // The deepest base first, so every file overrides the one it extends.
    for (std::size_t i = roots.size(); i-- > 0;) {
        try {
            // value_unsafe is sound here because every root passed the is_object check above.
            load(roots[i].get_object().value_unsafe(), scenario);
        } catch (const LoadError& e) {
            error = fmt::format("scenario {}: {}", paths[i], e.text);
            return std::nullopt;
        }
    }
    // Checked after the merge, so the username may come from any file in the chain.
    if (scenario.username.empty()) {
        error = fmt::format("scenario {}: credentials.username is required", path);
        return std::nullopt;
    }
    // When no file names a current account, the first listed account becomes current.
    if (scenario.current_account.empty() && !scenario.accounts.empty()) {
        scenario.current_account = scenario.accounts.front().id;
    }
    scenario.documents = std::move(documents);
    scenario.roots = std::move(roots);
    return scenario;
}

}  // namespace tessaline::sim
