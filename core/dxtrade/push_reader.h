// The DXtrade event stream: a reader thread that owns the push channel, turns every message
// into StreamUpdate values for the update channel, keeps the connection alive and refreshes
// the HTTP session.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/broker/broker.h"
#include "core/dxtrade/cookie_jar.h"
#include "core/dxtrade/push_channel.h"
#include "core/dxtrade/session.h"

namespace tessaline {

inline constexpr std::chrono::seconds k_reader_read_timeout{5};
inline constexpr std::chrono::seconds k_keepalive_interval{15};
inline constexpr std::chrono::seconds k_refresh_interval{120};

// What the reader needs to refresh the HTTP session.
struct SessionDetails {
    std::string base_url;
    std::string csrf_token;
    std::string tracking_id;
    std::shared_ptr<CookieJar> cookies;
};

// The headers of the session refresh request, in order.
HeaderList session_refresh_headers(const SessionDetails& details, std::string cookie_header);

// GETs {base_url}/api/users/settings with a fresh 10-second client, merges the answer's
// cookies and writes the timestamped refresh lines. Never fails.
void refresh_session(const SessionDetails& details);

// How long disconnect waits for the reader to end: above the longest step the reader does not
// break off (a session refresh, 10 s).
inline constexpr std::chrono::seconds k_reader_stop_wait{15};

// The push channel after the connect, shared by the broker and the event stream: a stop request
// that any thread may make, and whether a reader thread runs.
class PushStreamControl {
  public:
    explicit PushStreamControl(std::unique_ptr<PushChannel> channel);

    // For start(): the channel, or null once a stop was requested (nothing is started then).
    std::shared_ptr<PushChannel> begin_reading();
    // The reader thread's last step.
    void reader_ended();

    // Asks the reader to end and closes the connection, waking a read or send in progress; with
    // no reader running, closes the channel here.
    void request_stop();
    bool stop_requested() const { return stop_.load(); }
    // Waits at most `limit` until no reader runs; true when none does.
    bool wait_ended(std::chrono::steady_clock::duration limit);

  private:
    std::shared_ptr<PushChannel> channel_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable ended_;
    bool running_ = false;
};

// Reads until the server closes the channel, a read fails, the receiver is gone or a stop is
// requested (checked after every read, so at least once per read timeout). After each read
// timeout it sends IdleTick and a WebSocket ping; the pong becomes update::PeerAlive.
void run_push_reader(PushChannel& channel, const UpdateSender& sender,
                     const std::optional<SessionDetails>& details,
                     const PushStreamControl& control);

// A starter whose start() sets the 5-second read timeout, creates the update channel and
// spawns the reader thread over the control's channel.
StreamStarter make_stream_starter(std::shared_ptr<PushStreamControl> control,
                                  std::optional<SessionDetails> details);

}  // namespace tessaline
