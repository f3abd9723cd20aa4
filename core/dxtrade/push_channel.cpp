/*
 * Opens and drives a WebSocket push channel to the trading server over plain TCP or TLS, all on
 * the caller's thread. Each channel owns a single-threaded io_context that runs only inside its
 * own calls, until an operation completes or a deadline passes. PushChannel::open builds the
 * connector URL, parses it into a Target, and open_on takes the connection through name lookup,
 * TCP connect, an optional TLS handshake and the upgrade under one deadline. Once open, read_for
 * keeps at most one read pending and hands out text, binary, pong, timeout, close or error
 * results, while each send waits for its own write. The flags finished_, broken_ and interrupted_
 * are shared by reads, writes, close and interrupt, and decide which later operations are refused.
 * When a capture recorder is active, frames and open and close events are passed to it.
 */
#include "core/dxtrade/push_channel.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "core/capture/recorder.h"
#include "core/dxtrade/http_client.h"
#include "core/dxtrade/tls_trust.h"
#include "core/dxtrade/uuid.h"
#include "core/net/name_lookup.h"

namespace tessaline {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The longest a single text or ping write may take before the channel is marked broken.
constexpr std::chrono::seconds k_write_timeout{30};
// close() waits at most this long for the close handshake, then closes the socket anyway.
constexpr std::chrono::seconds k_close_timeout{2};

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Beast draws the handshake key (and the frame masks) from its own ChaCha20 generator and
// checks the server's accept value against that key, so the key must come from there; the
// generator is seeded once per process from the operating system's random source.
void seed_websocket_keys() {
    // Shared by every channel in the process, so the generator is seeded at most once even when
    // channels open concurrently.
    static std::once_flag once;
    std::call_once(once, [] {
        std::array<std::uint8_t, 32> bytes{};
        if (!os_random_bytes(bytes.data(), bytes.size())) return;  // Beast seeds itself then
        std::array<std::uint32_t, 8> words{};
        // Each four bytes form one word, low byte first: bytes 01 02 03 04 give 0x04030201.
        for (std::size_t i = 0; i < words.size(); ++i)
            words[i] = std::uint32_t{bytes[4 * i]} | std::uint32_t{bytes[4 * i + 1]} << 8 |
                       std::uint32_t{bytes[4 * i + 2]} << 16 |
                       std::uint32_t{bytes[4 * i + 3]} << 24;
        std::seed_seq seed(words.begin(), words.end());
        websocket::seed_prng(seed);
    });
}

// The parts of a ws or wss URL that the connection needs.
struct Target {
    bool tls = false;
    std::string host;  // for name lookup, SNI and certificate checks (no brackets)
    unsigned short port = 0;
    std::string path;  // request target: path and query
};

// Splits "ws://host:port/path?query" / "wss://…". Nullopt when it is not such a URL.
std::optional<Target> parse_ws_url(std::string_view url) {
    Target target;
    if (url.starts_with("wss://")) {
        target.tls = true;
        url.remove_prefix(6);
    } else if (url.starts_with("ws://")) {
        url.remove_prefix(5);
    } else {
        return std::nullopt;
    }
    // The path starts at the first '/' or '?'. With no path the target is "/", and a bare query
    // such as "?a=1" becomes "/?a=1" below.
    const auto slash = url.find_first_of("/?");
    std::string_view authority = url.substr(0, slash);
    target.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
    if (target.path.front() == '?') target.path.insert(target.path.begin(), '/');
    // Credentials ("user@host") are refused.
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view port;
    // A bracketed host is an IPv6 address: "[::1]:8443" gives host "::1" and port "8443". Anything
    // after ']' other than ":port" is refused.
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        target.host = std::string(authority.substr(1, close - 1));
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
        }
    } else {
        // The last colon splits host and port: "h:81" gives "h" and "81". With no colon the whole
        // authority is the host.
        const auto colon = authority.rfind(':');
        target.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (target.host.empty()) return std::nullopt;
    // "h:" also ends up here with an empty port and so gets the scheme's default, 443 or 80.
    if (port.empty()) {
        target.port = target.tls ? 443 : 80;
    } else {
        unsigned number = 0;
        const auto [end, parsed] = std::from_chars(port.data(), port.data() + port.size(), number);
        // The port must be all digits and at most 65535; "80x" or "70000" refuse the URL.
        if (parsed != std::errc{} || end != port.data() + port.size() || number > 65535)
            return std::nullopt;
        target.port = static_cast<unsigned short>(number);
    }
    return target;
}

// CR, LF and NUL are refused because they could end a header line and split the handshake request.
bool valid_header_value(std::string_view value) {
    for (const char c : value)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

// True for a numeric IPv4 or IPv6 address, which open() does not send as a TLS server name.
bool is_ip_literal(const std::string& host) {
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// The channel over one concrete stream type (plain TCP or TLS over TCP).
template <typename NextLayer>
class BeastPushChannel final : public PushChannel {
  public:
    using Ws = websocket::stream<NextLayer>;

    // The arguments go to the stream's constructor: none for TCP, the SSL context for TLS.
    // auto_fragment(false) sends each message as one frame, and the message size limit bounds what
    // a read may buffer.
    template <typename... Args>
    explicit BeastPushChannel(Args&&... args) : ws_(ioc_, std::forward<Args>(args)...) {
        ws_.read_message_max(k_push_message_max);
        ws_.auto_fragment(false);
        // Called by a pending read as it passes a control frame.
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::pong) pong_ = true;
        });
    }

    // Closing the socket first means no pending handler is left referring to a live connection
    // when ioc_ is destroyed after ws_.
    ~BeastPushChannel() override {
        // Tear the socket down before the io_context drops the pending handlers.
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws_).close(ignored);
    }

    Ws& ws() { return ws_; }
    asio::io_context& ioc() { return ioc_; }

    // Drives the io_context until `done()` or the deadline; false when the deadline passed.
    template <typename Done>
    bool run_until(Done done, Clock::time_point deadline) {
        while (!done()) {
            // run_one_for stops the io_context when it runs out of work, and a stopped context
            // must be restarted before it will run handlers again.
            if (ioc_.stopped()) ioc_.restart();
            const auto now = Clock::now();
            if (now >= deadline) return false;
            ioc_.run_one_for(deadline - now);
        }
        return true;
    }

    // A read that is still pending at the timeout stays pending. The next call finds reading_ set,
    // does not start another read, and keeps waiting on the same one.
    PushRead read_for(Clock::duration limit) override {
        const auto deadline = Clock::now() + limit;
        if (!finished_) start_read();
        run_until([&] { return completed_.has_value() || pong_; }, deadline);
        if (!completed_) {
            // Neither a message nor a pong: the read goes on in the background.
            if (!pong_) return {PushRead::Kind::TimedOut, {}};
            // A pong is reported on its own, and any message still being read is kept for a later
            // call.
            pong_ = false;
            return {PushRead::Kind::Pong, {}};
        }
        PushRead result = std::move(*completed_);
        completed_.reset();
        // A failure ends the channel; later reads report it again.
        if (result.kind == PushRead::Kind::Closed || result.kind == PushRead::Kind::Error)
            completed_ = result;
        return result;
    }

    // The frame is recorded before it is sent. `written` lives on this call's stack, and
    // wait_written drives the io_context until the handler fills it.
    Result<void> send_text(std::string_view text) override {
        if (finished_ || broken_ || interrupted_)
            return tl::unexpected(BrokerError::websocket("the connection is closed"));
        if (auto* recorder = capture::active_recorder())
            recorder->push_frame(capture::Direction::Out, text);
        std::optional<boost::system::error_code> written;
        // Marks the outgoing frame as text rather than binary.
        ws_.text(true);
        ws_.async_write(asio::buffer(text.data(), text.size()),
                        [&written](boost::system::error_code ec, std::size_t) { written = ec; });
        return wait_written(written);
    }

    Result<void> send_ping() override {
        if (finished_ || broken_ || interrupted_)
            return tl::unexpected(BrokerError::websocket("the connection is closed"));
        std::optional<boost::system::error_code> written;
        ws_.async_ping({}, [&written](boost::system::error_code ec) { written = ec; });
        return wait_written(written);
    }

    // Drives the io_context until the write started before has completed.
    Result<void> wait_written(std::optional<boost::system::error_code>& written) {
        if (!run_until([&] { return written.has_value(); }, Clock::now() + k_write_timeout)) {
            // The write is still pending and must not be joined by another one.
            broken_ = true;
            return tl::unexpected(BrokerError::websocket("sending timed out"));
        }
        // A write that completed with an error reports that error's message; the channel is not
        // marked broken for it.
        if (*written) return tl::unexpected(BrokerError::websocket(written->message()));
        return ok();
    }

    // The close is recorded only the first time, while finished_ is still false.
    void close() override {
        if (auto* recorder = capture::active_recorder(); recorder && !finished_)
            recorder->push_closed("client");
        // A close frame is sent only over a stream that can still write: not after the stream
        // ended, a write timed out, or interrupt() was called.
        if (!finished_ && !broken_ && !interrupted_ && ws_.is_open()) {
            bool closed = false;
            ws_.async_close(websocket::close_reason{},
                            [&closed](boost::system::error_code) { closed = true; });
            run_until([&] { return closed; }, Clock::now() + k_close_timeout);
        }
        finished_ = true;
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws_).close(ignored);
        // An earlier Error stays in completed_ so later reads keep reporting the real failure;
        // otherwise every later read reports Closed.
        if (!completed_ || completed_->kind != PushRead::Kind::Error)
            completed_ = PushRead{PushRead::Kind::Closed, {}};
    }

    // The flag is atomic because this may be called from another thread. The posted handler runs
    // the next time the owning thread drives ioc_.
    void interrupt() override {
        interrupted_ = true;
        // The socket belongs to the thread that drives the io_context: it closes it there,
        // which ends a pending read or write at once.
        asio::post(ioc_, [this] {
            finished_ = true;
            boost::system::error_code ignored;
            beast::get_lowest_layer(ws_).close(ignored);
            // With a read pending, its handler reports Closed itself, since interrupted_ is set.
            // Without one, Closed is stored here, unless a result is still waiting to be handed
            // out.
            if (!reading_ && !completed_) completed_ = PushRead{PushRead::Kind::Closed, {}};
        });
    }

    // Bytes of a message still being read; zero when no read is pending.
    std::size_t partial_bytes() const override { return reading_ ? buffer_.size() : 0; }

  private:
    // At most one read is in flight, and none starts while a result is waiting, so each message is
    // handed out before the next one is read.
    void start_read() {
        if (reading_ || completed_) return;
        reading_ = true;
        buffer_.clear();
        ws_.async_read(buffer_, [this](boost::system::error_code ec, std::size_t) {
            reading_ = false;
            if (!ec) {
                // got_text tells text from binary messages. Only text messages go to the recorder.
                completed_ =
                    PushRead{ws_.got_text() ? PushRead::Kind::Text : PushRead::Kind::Binary,
                             beast::buffers_to_string(buffer_.data())};
                buffer_.clear();
                if (auto* recorder = capture::active_recorder();
                    recorder && completed_->kind == PushRead::Kind::Text)
                    recorder->push_frame(capture::Direction::In, completed_->data);
                return;
            }
            // Any read error ends the stream. A close frame or an interrupt counts as an orderly
            // close; anything else carries its error message.
            finished_ = true;
            if (ec == websocket::error::closed || interrupted_)
                completed_ = PushRead{PushRead::Kind::Closed, {}};
            else
                completed_ = PushRead{PushRead::Kind::Error, ec.message()};
            // The recorder notes who ended the stream: "server" for a close frame, otherwise the
            // error text. Nothing is recorded after an interrupt.
            if (auto* recorder = capture::active_recorder(); recorder && !interrupted_)
                recorder->push_closed(ec == websocket::error::closed ? "server" : ec.message());
        });
    }

    // Declared first: destroyed last, after the stream whose operations it holds.
    asio::io_context ioc_{1};
    // Built from ioc_ in the constructor; every operation on it runs on ioc_.
    Ws ws_;
    // Holds the message being read; cleared before each read and after each completed one.
    beast::flat_buffer buffer_;
    // Set while an async_read is in flight.
    bool reading_ = false;
    // Set once the stream has ended (close frame, error, or closed here).
    bool finished_ = false;
    // A write timed out: nothing more may be written.
    bool broken_ = false;
    // interrupt() was called (from any thread).
    std::atomic<bool> interrupted_{false};
    // The result of the last read, not yet handed out (or the terminal one).
    std::optional<PushRead> completed_;
    // A pong arrived that no read has reported yet.
    bool pong_ = false;
};

using PlainChannel = BeastPushChannel<tcp::socket>;
using TlsChannel = BeastPushChannel<beast::ssl_stream<tcp::socket>>;

// The handshake request carries exactly these headers in this order; the key is the one
// Beast generated, so its check of the server's accept value still holds.
auto handshake_decorator(std::string host, std::string cookie, std::string origin) {
    return websocket::stream_base::decorator(
        [host = std::move(host), cookie = std::move(cookie),
         origin = std::move(origin)](websocket::request_type& request) {
            // Saved first because the loop below erases every header, Beast's generated key
            // included.
            const std::string key(request[http::field::sec_websocket_key]);
            for (auto it = request.begin(); it != request.end();) it = request.erase(it);
            request.insert(http::field::host, host);
            request.insert(http::field::cookie, cookie);
            request.insert(http::field::origin, origin);
            request.insert(http::field::connection, "Upgrade");
            request.insert(http::field::upgrade, "websocket");
            request.insert(http::field::sec_websocket_version, "13");
            request.insert(http::field::sec_websocket_key, key);
        });
}

// One deadline covers the whole open: name lookup, TCP connection, TLS and the upgrade.
template <typename Channel, typename Connected>
Result<std::unique_ptr<PushChannel>> open_on(std::unique_ptr<Channel> channel, const Target& target,
                                             Clock::time_point deadline, Connected on_connected) {
    // Every asynchronous step writes its result into `step`. run_step waits for that result under
    // the shared deadline, turns a timeout or error into a websocket error, and resets `step` for
    // the next stage.
    auto& ws = channel->ws();
    std::optional<boost::system::error_code> step;
    auto run_step = [&](std::string_view waiting_for) -> Result<void> {
        if (!channel->run_until([&] { return step.has_value(); }, deadline))
            return tl::unexpected(BrokerError::websocket(
                fmt::format("opening the push channel timed out after {} s waiting for {}",
                            k_push_open_timeout.count(), waiting_for)));
        if (*step) return tl::unexpected(BrokerError::websocket(step->message()));
        step.reset();
        return ok();
    };

    // Name lookup and TCP connection.
    const auto addresses = net::lookup_addresses(target.host, deadline);
    if (!addresses) return tl::unexpected(BrokerError::websocket(addresses.error()));
    // Only entries that parse as IP addresses become endpoints, each with the target's port.
    std::vector<tcp::endpoint> endpoints;
    for (const auto& address : *addresses) {
        boost::system::error_code not_an_address;
        const auto ip = asio::ip::make_address(address, not_an_address);
        if (!not_an_address) endpoints.emplace_back(ip, target.port);
    }
    // async_connect tries the endpoints in list order until one connects.
    asio::async_connect(beast::get_lowest_layer(ws), endpoints,
                        [&](boost::system::error_code ec, const tcp::endpoint&) { step = ec; });
    if (auto done = run_step("the TCP connection"); !done) return tl::unexpected(done.error());

    // TLS, when the scheme asks for it.
    if (auto done = on_connected(*channel, step, run_step); !done)
        return tl::unexpected(done.error());

    // The WebSocket upgrade.
    ws.async_handshake(target.host, target.path, [&](boost::system::error_code ec) { step = ec; });
    if (auto done = run_step("the answer to the WebSocket upgrade"); !done)
        return tl::unexpected(done.error());
    // Every step succeeded: the channel is handed out as the abstract PushChannel.
    return std::unique_ptr<PushChannel>(std::move(channel));
}

}  // namespace

std::string connector_url(std::string_view base_url) {
    const std::string ws_base =
        replace_all(replace_all(std::string(base_url), "https://", "wss://"), "http://", "ws://");
    return fmt::format(
        "{}/client/connector?X-Atmosphere-tracking-id={}&X-Atmosphere-Framework=2.3.2-javascript"
        "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
        "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
        "&sessionState=dx-new&guest-mode=false",
        ws_base, "0");
}

std::string handshake_host(std::string_view base_url) {
    const auto scheme = base_url.find("://");
    const std::string_view rest =
        scheme == std::string_view::npos ? base_url : base_url.substr(scheme + 3);
    return std::string(rest.substr(0, rest.find('/')));
}

// The remaining time before the deadline, capped at `timeout` and never negative. With a 5 s
// timeout, a deadline 2 s away gives 2 s; a deadline already past gives zero, and read_for then
// returns only what is already there.
Clock::duration read_wait(Clock::duration timeout, Clock::time_point deadline,
                          Clock::time_point now) {
    return std::clamp(deadline - now, Clock::duration::zero(), timeout);
}

// read_timeout_ is the per-call cap; the deadline can only shorten it.
PushRead PushChannel::read_before(Clock::time_point deadline) {
    return read_for(read_wait(read_timeout_, deadline, Clock::now()));
}

// Whatever the outcome, the attempt is recorded when a recorder is active, and any failure is
// marked with the Connection cause through or_cause.
Result<std::unique_ptr<PushChannel>> PushChannel::open(std::string_view base_url,
                                                       std::string_view cookie_header) {
    // Every step of opening is the way to the server: what fails here is the connection.
    auto opened = [&]() -> Result<std::unique_ptr<PushChannel>> {
        const std::string url = connector_url(base_url);
        const auto target = parse_ws_url(url);
        if (!target)
            return tl::unexpected(BrokerError::websocket(
                fmt::format("Failed to build WS request: invalid URL {}", url)));
        // base_url is checked as well because it is sent as the Origin header.
        if (!valid_header_value(cookie_header) || !valid_header_value(base_url))
            return tl::unexpected(
                BrokerError::websocket("Failed to build WS request: invalid header value"));
        // The deadline is taken after the cheap checks and covers everything from name lookup to
        // the upgrade answer.
        const auto deadline = Clock::now() + k_push_open_timeout;
        seed_websocket_keys();

        auto decorator = handshake_decorator(handshake_host(base_url), std::string(cookie_header),
                                             std::string(base_url));
        try {
            // Plain channels have no step between TCP and the upgrade, so the callback succeeds at
            // once.
            if (!target->tls) {
                auto channel = std::make_unique<PlainChannel>();
                channel->ws().set_option(std::move(decorator));
                return open_on(std::move(channel), *target, deadline,
                               [](PlainChannel&, auto&, auto&) -> Result<void> { return ok(); });
            }

            // Certificates are always verified: against SSL_CERT_FILE when it names a bundle,
            // otherwise against the system store; the name must match the host.
            ssl::context context(ssl::context::tls_client);
            boost::system::error_code ec;
            set_trusted_roots(context, ec);
            // A failure to load the trusted roots ends the open before any connection is made.
            if (ec) return tl::unexpected(BrokerError::websocket(ec.message()));

            auto channel = std::make_unique<TlsChannel>(context);
            channel->ws().set_option(std::move(decorator));
            auto& stream = channel->ws().next_layer();
            // A server name is sent only for host names, not for numeric addresses. The verify
            // callback then requires the certificate to match target->host.
            if (!is_ip_literal(target->host) &&
                !SSL_set_tlsext_host_name(stream.native_handle(), target->host.c_str()))
                return tl::unexpected(BrokerError::websocket("cannot set the TLS server name"));
            stream.set_verify_callback(ssl::host_name_verification(target->host));
            return open_on(
                std::move(channel), *target, deadline,
                [](TlsChannel& tls, auto& step, auto& run_step) -> Result<void> {
                    // The TLS handshake reports through the same `step` and waits under the same
                    // deadline as the other stages.
                    tls.ws().next_layer().async_handshake(
                        ssl::stream_base::client,
                        [&step](boost::system::error_code handshake_ec) { step = handshake_ec; });
                    return run_step("the TLS handshake");
                });
        } catch (const std::exception& error) {
            return tl::unexpected(BrokerError::websocket(error.what()));
        }
    }();
    if (auto* recorder = capture::active_recorder()) {
        // The failure text is built as a local string first, so the string_view passed to the
        // recorder refers to a live string.
        const std::string failure = opened ? std::string() : opened.error().display();
        recorder->push_opened(connector_url(base_url), cookie_header,
                              opened ? std::nullopt : std::optional<std::string_view>(failure));
    }
    if (!opened)
        return tl::unexpected(std::move(opened.error()).or_cause(BrokerError::Cause::Connection));
    return opened;
}

}  // namespace tessaline
