#include "core/dxtrade/push_reader.h"

#include <fmt/format.h>

#include <thread>

#include "core/broker/thread_guard.h"
#include "core/dxtrade/frame_split.h"
#include "core/dxtrade/push_decode.h"
#include "core/log/log.h"

namespace tessaline {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::seconds whole_seconds_since(Clock::time_point then) {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - then);
}

// Sends the updates of one text frame; false when the receiver is gone.
bool forward_frame(const std::string& frame, const UpdateSender& sender) {
    for (const auto& message : split_frame(frame).messages) {
        auto event = decode_message(message);
        if (!event) continue;
        for (auto& update : to_updates(std::move(*event)))
            if (!sender.send(std::move(update))) return false;
    }
    return true;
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
    const std::size_t merged = details.cookies->capture(outcome->set_cookies());
    if (outcome->is_error()) {
        log_line(fmt::format("[ws] HTTP session refresh FAILED: HTTP {} (cookies updated: {})",
                             outcome->status, merged > 0));
    } else if (merged > 0) {
        log_line(fmt::format("[ws] HTTP session refresh: {} Set-Cookie headers merged", merged));
    }
}

void run_push_reader(PushChannel& channel, const UpdateSender& sender,
                     const std::optional<SessionDetails>& details) {
    auto last_keepalive = Clock::now();
    // The first refresh comes 105 seconds after the start, later ones every 120 seconds.
    auto last_refresh = Clock::now() - std::chrono::seconds(15);
    while (true) {
        const PushRead read = channel.read();
        switch (read.kind) {
            case PushRead::Kind::Text:
                if (!forward_frame(read.data, sender)) {
                    channel.close();
                    return;
                }
                break;
            case PushRead::Kind::Binary:
                break;
            case PushRead::Kind::TimedOut:
                if (!sender.send(update::IdleTick{})) {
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
        if (details) refresh_session(*details);
        last_refresh = Clock::now();
    }
}

StreamStarter make_stream_starter(std::unique_ptr<PushChannel> channel,
                                  std::optional<SessionDetails> details) {
    // std::function needs a copyable target; the channel is still used by one owner only.
    std::shared_ptr<PushChannel> shared_channel = std::move(channel);
    return StreamStarter(
        [shared_channel, details = std::move(details)]() mutable -> Result<EventStream> {
            shared_channel->set_read_timeout(k_reader_read_timeout);
            auto [sender, receiver] = make_update_channel();
            std::thread reader([channel = std::move(shared_channel), sender = std::move(sender),
                                details = std::move(details)] {
                run_guarded("[ws] push reader ended",
                            [&] { run_push_reader(*channel, sender, details); });
            });
            return EventStream{std::move(receiver), ThreadHandle(std::move(reader))};
        });
}

}  // namespace tessaline
