// The scenario file: the user, the accounts and their data that the simulator pushes, and the
// knobs that make it misbehave on purpose. See sim/scenarios/README.md for the format.
#pragma once

#include <simdjson.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaline::sim {

// How snapshot messages are put into WebSocket messages.
enum class Framing {
    Separate,    // one "len|message" per WebSocket message
    Glued,       // every snapshot message "len|message" back to back in one WebSocket message
    Fragmented,  // like Separate, each WebSocket message sent as several WebSocket frames
};

struct PushKnobs {
    Framing framing = Framing::Separate;
    std::size_t fragment_size = 16;
    std::chrono::milliseconds initial_delay{0};
    std::chrono::milliseconds message_delay{0};
    // Ends the channel after this many snapshot messages (the tracking-id frame not counted).
    std::optional<std::size_t> close_after_messages;
    // "close_frame" (a WebSocket close) or "drop" (the TCP connection is cut without one).
    bool close_drops_connection = false;
    // Puts non-envelope pieces between the snapshot messages.
    bool garbage = false;
    // Answers the WebSocket handshake with this HTTP status instead of accepting it.
    std::optional<unsigned> reject_status;
    // A fixed tracking id; a random one per channel when absent.
    std::optional<std::string> tracking_id;
    // Answers SAVE_USER_SETTINGS with a USER_SETTINGS push of the merged settings.
    bool echo_settings = true;
    // Opens channels with "len|<id>|0||" (real servers) instead of "36|<id>|".
    bool handshake_fields = false;
    // Reads the WebSocket upgrade request and never answers it.
    bool silent_upgrade = false;
    // The first message whose text contains `contains` goes out as raw frame bytes, `chunk_bytes`
    // at a time with `gap` between them; with `chunks`, only that many are sent and the channel
    // then stalls (nothing more is written to it).
    struct Drip {
        std::string contains;
        std::size_t chunk_bytes = 16;
        std::chrono::milliseconds gap{0};
        std::optional<std::size_t> chunks;
    };
    std::optional<Drip> drip;

    // Scheduled drops and restarts, counted from the run's first push channel: a drop cuts every
    // push channel's connection (then again every `drop_every`, when set) and refuses new
    // connections for `refuse`; a restart also forgets every session.
    std::optional<std::chrono::milliseconds> drop_after;
    std::chrono::milliseconds drop_every{0};
    std::chrono::milliseconds refuse{0};
    std::optional<std::chrono::milliseconds> restart_after;
    // Messages pushed to each channel after its snapshot, each `delay` after the one before.
    struct ScriptedPush {
        std::chrono::milliseconds delay{0};
        std::string message;
    };
    std::vector<ScriptedPush> quotes;
    // The `quotes` messages are pushed again, at once and without their delays, to the session's
    // channels when it asks for market data (PUT /api/marketdata), as a server answers a new
    // subscription with the current quote.
    bool quotes_on_subscribe = false;
    // A steady QUOTE stream to each channel after its snapshot (and `quotes`): this many
    // messages, one every `quote_stream_interval`, the symbols taken in turn.
    std::size_t quote_stream_count = 0;
    std::chrono::microseconds quote_stream_interval{1000};
    std::vector<std::string> quote_stream_symbols{"AAPL"};
};

struct RedirectAnswer {
    unsigned status = 302;
    std::string location;
};

// The first `count` requests to a path are answered 429 Too Many Requests, with this
// Retry-After value when one is given.
struct RateLimitAnswer {
    unsigned count = 1;
    std::optional<std::string> retry_after;
};

struct HttpKnobs {
    std::optional<unsigned> login_status;
    std::optional<std::string> login_body;  // raw answer text replacing the generated one
    std::optional<unsigned> switch_status;
    std::optional<std::string> switch_body;
    std::optional<unsigned> settings_status;                  // GET and PUT /api/users/settings
    std::map<std::string, std::chrono::milliseconds> delays;  // by request path
    // Requests to these paths are read and recorded, then the connection is closed unanswered.
    std::vector<std::string> drop;
    // Requests to these paths (any method) are answered with a redirect instead.
    std::map<std::string, RedirectAnswer> redirects;
    std::map<std::string, RateLimitAnswer> rate_limited;  // by request path
    // Answers to these paths carry a gzip body (Content-Encoding: gzip) that decodes to this
    // many MiB of zero bytes.
    std::map<std::string, std::size_t> gzip_zeros_mib;
    // Added to the time in every answer's Date header: a server whose clock is off.
    std::chrono::seconds clock_offset{0};
};

struct ScenarioAccount {
    std::string id;        // id as text ("12345" for a JSON number)
    std::string raw_json;  // the DxTradeAccount object, compact
};

struct AccountData {
    // Compact JSON of the envelope's accountId (the id as a JSON string when not given).
    std::string envelope_account_id;
    std::optional<std::string> metrics;    // allMetrics object
    std::optional<std::string> positions;  // array
    std::optional<std::string> orders;     // array
};

struct Scenario {
    std::string username;
    std::string password;
    std::optional<std::string> csrf_token;  // absent: the login page carries no token
    std::string current_account;            // current after login
    std::vector<ScenarioAccount> accounts;
    std::optional<std::string> instruments;  // array
    std::map<std::string, AccountData> account_data;
    std::optional<std::string> default_routes;  // object: account -> type -> route
    std::vector<std::pair<std::string, std::string>> user_settings;
    std::optional<std::string> short_locate_destinations;  // array of codes
    std::optional<std::string> short_locate_orders;        // array of ShortLocateOrderWire
    bool short_locate_first_channel_only = false;
    std::vector<std::string> extra_messages;  // sent verbatim after the snapshot
    std::vector<std::string> snapshot_order;
    HttpKnobs http;
    PushKnobs push;

    const ScenarioAccount* find_account(std::string_view id) const;

    // A top-level section for route files that keep their own (e.g. "locate"): taken from the
    // scenario file, else from the file it extends.
    std::optional<simdjson::dom::element> section(std::string_view key) const;

    // The parsed documents, the scenario file first, then the files it extends.
    std::vector<std::shared_ptr<simdjson::dom::parser>> documents;
    std::vector<simdjson::dom::element> roots;
};

// The message kinds of a snapshot, in the default order.
const std::vector<std::string>& default_snapshot_order();

// Loads a scenario; on failure returns the reason in `error`. A scenario may name another file
// in "extends" (relative to its own directory): it starts from that one, and each top-level key
// it has replaces the same key of the base.
std::optional<Scenario> load_scenario(const std::string& path, std::string& error);

// Id text of a JSON value: a string as it is, anything else as compact JSON.
std::string id_text(simdjson::dom::element value);

}  // namespace tessaline::sim
