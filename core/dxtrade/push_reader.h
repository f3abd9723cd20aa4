// The DXtrade event stream: a reader thread that owns the push channel, turns every message
// into StreamUpdate values for the update channel, keeps the connection alive and refreshes
// the HTTP session.
#pragma once

#include <chrono>
#include <memory>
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
    std::shared_ptr<SharedAccountId> account_id;
};

// The headers of the session refresh request, in order.
HeaderList session_refresh_headers(const SessionDetails& details, std::string cookie_header);

// GETs {base_url}/api/users/settings with a fresh 10-second client, merges the answer's
// cookies and writes the timestamped refresh lines. Never fails.
void refresh_session(const SessionDetails& details);

// Reads until the server closes the channel, a read fails or the receiver is gone.
void run_push_reader(PushChannel& channel, const UpdateSender& sender,
                     const std::optional<SessionDetails>& details);

// A starter whose start() sets the 5-second read timeout, creates the update channel and
// spawns the reader thread over `channel`.
StreamStarter make_stream_starter(std::unique_ptr<PushChannel> channel,
                                  std::optional<SessionDetails> details);

}  // namespace tessaline
