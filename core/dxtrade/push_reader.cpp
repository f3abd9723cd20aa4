/*
 * Runs the reader thread of the push channel. start() on make_stream_starter's starter claims the
 * channel from PushStreamControl, sets the read timeout, creates the update channel and spawns a
 * thread. That thread runs run_push_reader under run_guarded and then calls reader_ended.
 * run_push_reader loops on channel.read(): decoded text frames become updates, read timeouts
 * become IdleTick plus a ping, and pongs become PeerAlive. Between reads it sends the keepalive
 * text and calls refresh_session on a timer. PushStreamControl's mutex and running_ flag let
 * another thread stop the reader, either by interrupting it or by closing an idle channel, and
 * then wait for it to end.
 */
#include "core/dxtrade/push_reader.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "core/broker/thread_guard.h"
#include "core/dxtrade/frame_decode.h"
#include "core/log/log.h"

namespace tessaline {
namespace {

using Clock = std::chrono::steady_clock;

// Truncates to whole seconds, so the interval checks below compare whole seconds: 14.9 s counts as
// 14 and is still below a 15-second interval.
std::chrono::seconds whole_seconds_since(Clock::time_point then) {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - then);
}

// Sends the updates of one text frame; false when the receiver is gone.
bool forward_frame(const std::string& frame, const UpdateSender& sender) {
    bool delivered = true;
    // A failed send makes the callback return false and records the loss in delivered; while every
    // send succeeds the callback returns true.
    decode_frame(frame, [&](PushEvent&& event) {
        // One event can yield several updates, for example one per price in a quotes message, and
        // each is sent in order.
        for (auto& update : to_updates(std::move(event)))
            if (!sender.send(std::move(update))) return delivered = false;
        return true;
    });
    return delivered;
}

}  // namespace

HeaderList session_refresh_headers(const SessionDetails& details, std::string cookie_header) {
    return {
        {"Accept", "application/json"},       {"X-Requested-With", "XMLHttpRequest"},
        {"X-CSRF-Token", details.csrf_token}, {"X-Atmosphere-tracking-id", details.tracking_id},
        {"Cookie", std::move(cookie_header)}, {"Sec-Fetch-Dest", "empty"},
        {"Sec-Fetch-Mode", "cors"},           {"Sec-Fetch-Site", "same-origin"},
    };
}

// Ends with a log line on a transport failure and otherwise returns nothing, so a failed refresh
// never stops the reader; the 10-second request timeout bounds how long one call can block the
// reader loop.
void refresh_session(const SessionDetails& details) {
    std::string cookie_header = details.cookies->header_value();
    HttpClientOptions options;
    options.request_timeout = std::chrono::seconds(10);
    options.connect_timeout = std::chrono::milliseconds(0);
    options.max_redirects = 10;
    const HttpClient client(options);
    const auto outcome = client.send("GET", fmt::format("{}/api/users/settings", details.base_url),
                                     session_refresh_headers(details, std::move(cookie_header)));
    if (!outcome) {
        log_line(fmt::format("[ws] HTTP session refresh FAILED: {} (connection/timeout error)",
                             outcome.error().text));
        return;
    }
    // Cookies are merged before the status is checked, so even an error response updates the
    // shared jar.
    const std::size_t merged = details.cookies->capture(outcome->set_cookies());
    if (outcome->is_error()) {
        log_line(fmt::format("[ws] HTTP session refresh FAILED: HTTP {} (cookies updated: {})",
                             outcome->status, merged > 0));
    } else if (merged > 0) {
        log_line(fmt::format("[ws] HTTP session refresh: {} Set-Cookie headers merged", merged));
    }
}

PushStreamControl::PushStreamControl(std::unique_ptr<PushChannel> channel)
    : channel_(std::move(channel)) {}

// Runs under the same mutex as request_stop: either the stop comes first and null is returned, or
// running_ is set first and the stop interrupts the reader instead of closing the channel under
// it.
std::shared_ptr<PushChannel> PushStreamControl::begin_reading() {
    std::lock_guard lock(mutex_);
    if (stop_.load()) return nullptr;
    running_ = true;
    return channel_;
}

// running_ is cleared under the lock so that wait_ended's predicate sees it; the notify then wakes
// any waiting stopper.
void PushStreamControl::reader_ended() {
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    ended_.notify_all();
}

void PushStreamControl::request_stop() {
    std::lock_guard lock(mutex_);
    stop_.store(true);
    // A running reader owns the channel and may only be interrupted; otherwise nobody else
    // uses it, and no reader can start any more.
    if (running_)
        channel_->interrupt();
    else
        channel_->close();
}

// Returns true at once when no reader was ever started, because the predicate is checked before
// waiting.
bool PushStreamControl::wait_ended(Clock::duration limit) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, limit, [&] { return !running_; });
}

void run_push_reader(PushChannel& channel, const UpdateSender& sender,
                     const std::optional<SessionDetails>& details,
                     const PushStreamControl& control) {
    auto last_keepalive = Clock::now();
    // The first refresh comes 105 seconds after the start, later ones every 120 seconds.
    auto last_refresh = Clock::now() - std::chrono::seconds(15);
    while (true) {
        // Blocks for at most the read timeout set in start(), which bounds how long a stop request
        // can go unnoticed.
        const PushRead read = channel.read();
        // Checked before the read is handled, so a frame that arrives after a stop is dropped
        // rather than forwarded.
        if (control.stop_requested()) {
            channel.close();
            return;
        }
        switch (read.kind) {
            case PushRead::Kind::Text:
                // False means the receiver is gone, so nothing is left to read for and the channel
                // is closed.
                if (!forward_frame(read.data, sender)) {
                    channel.close();
                    return;
                }
                break;
            case PushRead::Kind::Binary:
                // Binary frames carry nothing this reader uses and are ignored.
                break;
            case PushRead::Kind::TimedOut:
                if (!sender.send(update::IdleTick{})) {
                    channel.close();
                    return;
                }
                // Silence alone does not tell a quiet server from a hung one: a ping does, by
                // its pong (below).
                if (auto pinged = channel.send_ping(); !pinged)
                    write_stderr(fmt::format("[ws] ping send FAILED: {}\n", pinged.error().text()));
                break;
            case PushRead::Kind::Pong:
                if (!sender.send(update::PeerAlive{})) {
                    channel.close();
                    return;
                }
                break;
            case PushRead::Kind::Closed:
                write_stderr("[ws] Server sent Close frame \u2014 stream ending\n");
                channel.close();
                return;
            case PushRead::Kind::Error:
                write_stderr(fmt::format("[ws] Stream error (closing): {}\n", read.data));
                channel.close();
                return;
        }

        // The Atmosphere heartbeat.
        if (whole_seconds_since(last_keepalive) >= k_keepalive_interval) {
            if (auto sent = channel.send_text("X"); !sent)
                write_stderr(fmt::format("[ws] keepalive send FAILED: {}\n", sent.error().text()));
            last_keepalive = Clock::now();
        }

        if (whole_seconds_since(last_refresh) < k_refresh_interval) continue;
        // A refresh is skipped once a stop is requested, but the timer still restarts, so the next
        // attempt waits a full interval.
        if (details && !control.stop_requested()) refresh_session(*details);
        last_refresh = Clock::now();
    }
}

StreamStarter make_stream_starter(std::shared_ptr<PushStreamControl> control,
                                  std::optional<SessionDetails> details) {
    return StreamStarter([control = std::move(control),
                          details = std::move(details)]() mutable -> Result<EventStream> {
        std::shared_ptr<PushChannel> channel = control->begin_reading();
        // A stop was requested before start(), so no thread is spawned and the caller gets a
        // websocket error.
        if (!channel) return tl::unexpected(BrokerError::websocket("the connection is closed"));
        channel->set_read_timeout(k_reader_read_timeout);
        auto [sender, receiver] = make_update_channel();
        try {
            // The thread holds shared pointers to the control and the channel, which keeps both
            // alive for as long as it runs, even after the broker drops its own references.
            std::thread reader([control, channel = std::move(channel), sender = std::move(sender),
                                details = std::move(details)]() mutable {
                {
                    // Dropped before the end is announced: once disconnect returns, the
                    // receiver sees the stream closed.
                    const UpdateSender owned = std::move(sender);
                    run_guarded("[ws] push reader ended",
                                [&] { run_push_reader(*channel, owned, details, *control); });
                }
                // Runs after the sender's scope has closed, so wait_ended returns true only once
                // the receiver already sees the stream as closed.
                control->reader_ended();
            });
            return EventStream{std::move(receiver), ThreadHandle(std::move(reader))};
        } catch (const std::system_error& error) {
            control->reader_ended();
            return tl::unexpected(
                BrokerError::io(fmt::format("cannot start the push reader: {}", error.what())));
        }
    });
}

}  // namespace tessaline
