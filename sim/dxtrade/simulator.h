// The simulated DXtrade server's state: logged-in sessions, the user's settings, the open push
// channels, and the snapshot it pushes. Everything runs on the server's one I/O thread, so none
// of this is locked.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sim/dxtrade/recorder.h"
#include "sim/dxtrade/scenario.h"

namespace tessaline::sim {

class Replay;

// An open push channel as seen by the rest of the simulator.
class PushSink {
  public:
    virtual ~PushSink() = default;
    // Queues one message; it goes out framed as "len|message" after the snapshot.
    virtual void push(std::string message) = 0;
    // Ends the channel, as push.close_mode says, once the messages queued before have gone out;
    // later pushes are dropped.
    virtual void close() = 0;
    // Cuts the TCP connection now, without a WebSocket close, as a lost network does.
    virtual void cut() = 0;
    // Holds the channel still for `length` (until thaw() without one): nothing is written and
    // nothing read is acted on, so WebSocket pings go unanswered; the connection stays open.
    virtual void freeze(std::optional<std::chrono::milliseconds> length) = 0;
    virtual void thaw() = 0;
    virtual std::uint64_t channel_id() const = 0;
};

struct Session {
    std::string id;          // the JSESSIONID cookie value
    std::string auth_token;  // the DXT_AUTH cookie value
    std::string current_account;
    std::size_t channels_opened = 0;
    std::vector<std::string> tracking_ids;  // of every channel opened, in order
};

class Simulator {
  public:
    Simulator(Scenario scenario, Recorder& recorder, boost::asio::any_io_executor executor,
              bool tls);

    const Scenario& scenario() const { return scenario_; }
    Recorder& recorder() { return recorder_; }
    boost::asio::any_io_executor executor() const { return executor_; }
    bool tls() const { return tls_; }
    // Serving a capture back (--replay) instead of the scenario; nullptr otherwise.
    Replay* replay() const { return replay_; }
    void set_replay(Replay* replay) { replay_ = replay; }

    // A random lower-case hexadecimal text of `length` characters.
    std::string random_hex(std::size_t length);
    // A random version-4 UUID (the form of an Atmosphere tracking id).
    std::string random_uuid();

    Session& create_session();
    // The session named by the request's cookies (JSESSIONID and DXT_AUTH), if any.
    Session* find_session(std::string_view cookie_header);

    // The user's settings (changed by SAVE_USER_SETTINGS and PUT /api/users/settings).
    const std::vector<std::pair<std::string, std::string>>& user_settings() const {
        return user_settings_;
    }
    void merge_user_settings(const std::vector<std::pair<std::string, std::string>>& settings);
    std::string user_settings_json() const;  // {"KEY":"value",...}

    // The snapshot messages (envelope JSON texts) for a new push channel of `session`.
    std::vector<std::string> snapshot_messages(const Session& session) const;

    // An order request (the body of POST /api/orders/single) the server took: from now on the
    // account's order list in every snapshot shows it as a working order, with the request id
    // as its client order id. Also for a request left unanswered: the server acted on it.
    void accept_order(const Session& session, std::string_view body);

    // Push channels.
    void attach(const std::string& session_id, std::weak_ptr<PushSink> sink);
    // Sends `message` to every open push channel of the session, now or after `delay`.
    void push_to_session(const std::string& session_id, std::string message,
                         std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // Ends every open push channel of the session, now or after `delay`.
    void close_session_channels(const std::string& session_id,
                                std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    std::uint64_t next_channel_id() { return ++channel_counter_; }

    // Whether this request to `path` is one of the first ones the scenario answers with 429.
    bool take_rate_limit(const std::string& path);

    // Connection faults, on command (the control routes) or on the scenario's schedule, which
    // starts with the run's first push channel. drop() cuts every push channel's connection and
    // has the listener refuse new connections for `refuse`; it returns the channels cut.
    std::size_t drop(std::chrono::milliseconds refuse);
    // A new server life: every session is forgotten (its cookies then get the answer of a
    // request without a session), then as drop().
    std::size_t restart(std::chrono::milliseconds refuse);
    // On command only: `message` to every open push channel, after its snapshot; freezing and
    // thawing every open push channel (see PushSink). Each returns the channels reached.
    std::size_t push_to_all(const std::string& message);
    std::size_t freeze(std::optional<std::chrono::milliseconds> length);
    std::size_t thaw();
    // How the listener refuses connections for a while; set by the server.
    void set_refuser(std::function<void(std::chrono::milliseconds)> refuser) {
        refuser_ = std::move(refuser);
    }

  private:
    void start_schedule();
    // One drop of the schedule, and the next one when drops repeat.
    void scheduled_drop();
    // Runs `action` after `delay` on the simulator's executor.
    void after(std::chrono::milliseconds delay, std::function<void()> action);
    // Calls `action` with every open push channel; returns how many there were.
    std::size_t for_all_sinks(const std::function<void(PushSink&)>& action);
    // Calls `action` with every open push channel of the session, now or after `delay`.
    void for_session_sinks(const std::string& session_id, std::chrono::milliseconds delay,
                           std::function<void(PushSink&)> action);

    Scenario scenario_;
    Recorder& recorder_;
    boost::asio::any_io_executor executor_;
    bool tls_;
    Replay* replay_ = nullptr;
    std::mt19937_64 random_;
    std::map<std::string, Session> sessions_;
    std::vector<std::pair<std::string, std::string>> user_settings_;
    std::multimap<std::string, std::weak_ptr<PushSink>> sinks_;
    std::uint64_t channel_counter_ = 0;
    std::function<void(std::chrono::milliseconds)> refuser_;
    bool schedule_started_ = false;
    // Orders taken in this run, per account: compact DxTradeOrder objects.
    std::map<std::string, std::vector<std::string>> accepted_orders_;
    long long next_order_id_ = 9001;
    std::map<std::string, unsigned> rate_limited_;  // requests answered 429 so far, by path
};

// Value of one cookie in a Cookie header ("a=b; c=d").
std::optional<std::string> cookie_value(std::string_view cookie_header, std::string_view name);

// An envelope {"type":...,"accountId":...,"body":...}; `account_id_json` may be empty (omitted).
std::string envelope(std::string_view type, std::string_view account_id_json,
                     std::string_view body_json);

}  // namespace tessaline::sim
