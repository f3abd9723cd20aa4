// PushChannel: the DXtrade Atmosphere WebSocket (ws:// for an http base, wss:// with verified
// TLS for https). Reads wait at most a settable time without ever cancelling the read: one
// asynchronous read stays outstanding on a private io_context that the owning thread drives
// with a deadline, so a timed-out read simply keeps waiting for the next call.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/broker/broker.h"

namespace tessaline {

// The largest incoming message accepted (a year of order history fits well below it); a
// larger one is a stream error.
inline constexpr std::size_t k_push_message_max = 256u * 1024u * 1024u;

// How long opening the channel (name lookup, TCP, TLS and WebSocket handshakes) may take, all
// steps together.
inline constexpr std::chrono::seconds k_push_open_timeout{30};

struct PushRead {
    enum class Kind {
        Text,
        Binary,
        // The server closed the WebSocket (close frame) or the channel was closed here.
        Closed,
        // Nothing arrived in time; the read is still pending and the channel usable.
        TimedOut,
        // The peer answered a ping (a pong frame) while no message came; the read is still
        // pending and the channel usable.
        Pong,
        // Any other failure; `data` holds its text. The channel is unusable afterwards.
        Error,
    };
    Kind kind = Kind::TimedOut;
    std::string data;
};

// "{ws base}/client/connector?X-Atmosphere-tracking-id=0&…": base_url with every "https://"
// made "wss://", then every "http://" made "ws://".
std::string connector_url(std::string_view base_url);

// The Host header of the handshake: the text after the first "://" up to the next "/"
// (without "://", everything up to the first "/").
std::string handshake_host(std::string_view base_url);

// How long a read may wait: the read timeout, cut short by the deadline (zero once it passed).
std::chrono::steady_clock::duration read_wait(std::chrono::steady_clock::duration timeout,
                                              std::chrono::steady_clock::time_point deadline,
                                              std::chrono::steady_clock::time_point now);

class PushChannel {
  public:
    // Connects and performs the WebSocket handshake with exactly Host, Cookie, Origin,
    // Connection, Upgrade, Sec-WebSocket-Version and Sec-WebSocket-Key, in that order.
    // Failures are WebSocketError.
    static Result<std::unique_ptr<PushChannel>> open(std::string_view base_url,
                                                     std::string_view cookie_header);

    virtual ~PushChannel() = default;

    void set_read_timeout(std::chrono::milliseconds timeout) { read_timeout_ = timeout; }

    // Waits at most the read timeout for the next message.
    PushRead read() { return read_for(read_timeout_); }
    // Waits at most the smaller of the read timeout and the time left until `deadline`.
    PushRead read_before(std::chrono::steady_clock::time_point deadline);
    // Waits at most `limit`.
    virtual PushRead read_for(std::chrono::steady_clock::duration limit) = 0;

    // Sends one text frame.
    virtual Result<void> send_text(std::string_view text) = 0;
    // Sends a WebSocket ping; the answer comes back as a read of kind Pong.
    virtual Result<void> send_ping() = 0;
    // Sends a close frame without code or reason and shuts the connection down.
    virtual void close() = 0;
    // Callable from any thread while another one uses the channel: closes the connection
    // without a close frame, so a read or send in progress returns at once (a read as Closed).
    virtual void interrupt() = 0;
    // Bytes of an incoming message that has begun to arrive and is not complete.
    virtual std::size_t partial_bytes() const = 0;

  protected:
    PushChannel() = default;

  private:
    std::chrono::milliseconds read_timeout_{15'000};
};

}  // namespace tessaline
