/*
 * Runs the simulator's network side: each accepted TCP connection, optionally wrapped in TLS, is
 * read as a stream of HTTP requests that are answered by `dispatch`, by a replayed capture, or
 * deliberately left unanswered. A WebSocket upgrade to the connector path becomes a `PushChannel`,
 * whose read loop records client messages and merges saved settings, while a detached write loop
 * sends the snapshot under the framing knobs and then drains a queue fed by `push`, `close` and
 * the quote loop. Cancelling the `wake_` timer is how queued work reaches the write loop. The
 * `Listener` holds the acceptor; `start_server` gives the `Simulator` a refuser that closes it and
 * reopens it on a timer. Calls flow `start_server` → `accept_loop` → `serve_connection` → `serve`
 * → `PushChannel::run`.
 */
#include "sim/dxtrade/server.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <ctime>
#include <deque>
#include <optional>

#include "sim/dxtrade/framing.h"
#include "sim/dxtrade/freeze_gate.h"
#include "sim/dxtrade/json_text.h"
#include "sim/dxtrade/replay.h"
#include "sim/dxtrade/routes.h"

namespace tessaline::sim {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::use_awaitable;
using asio::experimental::as_tuple;
using tcp = asio::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Only an upgrade request whose path, with the query cut off, equals this becomes a push channel;
// every other request goes to the HTTP side.
constexpr std::string_view k_connector_path = "/client/connector";
// One cap, 64 MiB, is used both for HTTP request bodies and for the largest WebSocket message a
// channel will read.
constexpr std::size_t k_body_limit = 64 * 1024 * 1024;

// Keeps the fields in request order, duplicates included, so that the recorder sees the headers as
// sent.
std::vector<std::pair<std::string, std::string>> header_list(const HttpRequest& request) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& field : request) {
        headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    return headers;
}

// Settings of a SAVE_USER_SETTINGS message, when `text` is one (an optional "len|" prefix is
// accepted).
std::optional<std::vector<std::pair<std::string, std::string>>> saved_settings(
    std::string_view text) {
    // The prefix is stripped only when the text before the first '|' is non-empty and all digits:
    // "57|{...}" becomes "{...}", while "{\"a\":\"x|y\"}" is left whole because '{' is not a
    // digit.
    const auto bar = text.find('|');
    if (bar != std::string_view::npos && bar > 0 &&
        text.substr(0, bar).find_first_not_of("0123456789") == std::string_view::npos) {
        text.remove_prefix(bar + 1);
    }
    simdjson::dom::parser parser;
    simdjson::dom::element message;
    std::string_view type;
    simdjson::dom::object settings;
    // A parse failure, a missing or non-string type, any other type, or body.settings that is not
    // an object all give nullopt.
    if (parser.parse(text).get(message) != simdjson::SUCCESS ||
        message["type"].get_string().get(type) != simdjson::SUCCESS ||
        type != "SAVE_USER_SETTINGS" ||
        message["body"]["settings"].get_object().get(settings) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (auto [key, value] : settings) {
        std::string_view setting;
        // A single non-string value rejects the whole message, so a settings merge is never
        // partial.
        if (value.get_string().get(setting) != simdjson::SUCCESS) return std::nullopt;
        pairs.emplace_back(std::string(key), std::string(setting));
    }
    return pairs;
}

// Message `index` of the steady quote stream: the symbols in turn, each one's bid stepping up a
// cent per message for 50 messages and starting again, the ask two cents above.
std::string stream_quote(const std::vector<std::string>& symbols, std::size_t index) {
    // Expects a non-empty symbol list, since its size is the divisor. With {AAPL, MSFT} and index
    // 5: symbol 1 (MSFT), round 2, bid 10000 + 1000 + 2 = 11002 cents.
    const std::size_t symbol = index % symbols.size();
    const std::size_t round = index / symbols.size();
    const long long bid_cents =
        10000 + 1000 * static_cast<long long>(symbol) + static_cast<long long>(round % 50);
    const auto price = [](long long cents) {
        // Whole units, then the remainder as two digits: 11002 gives "110.02", 11004 gives
        // "110.04".
        return fmt::format("{}.{:02}", cents / 100, cents % 100);
    };
    JsonObject quote;
    quote.str("symbol", symbols[symbol])
        .raw("bid", price(bid_cents))
        .raw("ask", price(bid_cents + 2))
        .raw("markPrice", price(bid_cents + 1))
        .num("date", 1765929600000LL + static_cast<long long>(index));
    std::string body = "[";
    body += quote.done();
    body += ']';
    // The quote goes out as a one-element array inside a QUOTE envelope.
    return envelope("QUOTE", "", body);
}

// One per upgraded connection, shared by `run`, `write_loop` and `quote_loop` through
// `shared_from_this` and by whatever `attach` keeps. `closed_` means the read loop has ended, and
// `closing_` means an end is queued or the socket was cut; both make later pushes no-ops.
template <class Stream>
class PushChannel : public PushSink, public std::enable_shared_from_this<PushChannel<Stream>> {
  public:
    // The snapshot, or the replay's next recorded channel, is taken here at connection time.
    // `freeze_` is built before `ws_` because it is declared first, and the gate holds a reference
    // to it.
    PushChannel(Simulator& sim, Stream stream, std::uint64_t conn, Session& session)
        : sim_(sim),
          freeze_(sim.executor()),
          ws_(FreezeGate<Stream>(std::move(stream), freeze_)),
          conn_(conn),
          channel_(sim.next_channel_id()),
          session_id_(session.id),
          wake_(sim.executor()) {
        // With expiry at the far future, a wait on `wake_` ends only when `push`, `close`, `cut`
        // or the read loop cancels it.
        wake_.expires_at(asio::steady_timer::time_point::max());
        ++session.channels_opened;
        // `random_uuid()` is evaluated even when a fixed tracking id is set, because it is the
        // argument of `value_or`.
        tracking_id_ = sim.scenario().push.tracking_id.value_or(sim.random_uuid());
        session.tracking_ids.push_back(tracking_id_);
        if (sim.replay())
            recorded_ = sim.replay()->next_channel();
        else
            snapshot_ = sim.snapshot_messages(session);
    }

    // Messages are only queued here; the write loop alone writes them out, so they never
    // interleave with snapshot frames.
    void push(std::string message) override {
        if (closed_ || closing_) return;
        queue_.push_back(std::move(message));
        wake_.cancel();
    }
    // The nullopt marker goes behind any messages already queued, so those are still sent before
    // `close_from_server` runs.
    void close() override {
        if (closed_ || closing_) return;
        closing_ = true;
        queue_.push_back(std::nullopt);
        wake_.cancel();
    }
    // Closes the socket at once with no close frame. `server_closed_` makes the read loop log the
    // end as "server", and `closing_` blocks further pushes.
    void cut() override {
        if (closed_) return;
        server_closed_ = true;
        closing_ = true;
        beast::error_code ignored;
        auto& socket = beast::get_lowest_layer(ws_).socket();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        freeze_.thaw();  // what waited for the thaw now fails on the closed socket
        wake_.cancel();
    }
    // A freeze asked for after the read loop has ended is ignored.
    void freeze(std::optional<std::chrono::milliseconds> length) override {
        if (closed_) return;
        freeze_.start(length);
    }
    void thaw() override { freeze_.thaw(); }
    std::uint64_t channel_id() const override { return channel_; }

    // The order matters: accept the handshake, record the open, attach to the session so pushes
    // can reach this channel, start the writer, then read in this coroutine. A failed accept
    // throws into `serve_connection`'s handler.
    asio::awaitable<void> run(const HttpRequest& handshake) {
        auto self = this->shared_from_this();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, "tessaline-sim"); }));
        // Same 64 MiB cap as HTTP bodies.
        ws_.read_message_max(k_body_limit);
        co_await ws_.async_accept(handshake, use_awaitable);
        sim_.recorder().ws_open(conn_, channel_, session_id_, handshake.target(),
                                header_list(handshake));
        sim_.attach(session_id_, self);
        asio::co_spawn(sim_.executor(), self->write_loop(), asio::detached);
        co_await read_loop();
    }

  private:
    // Every message is recorded, binary ones included, but only text is looked at. On exit
    // `closed_` is set and `wake_` cancelled, so the write loop and the quote loop both wind down.
    asio::awaitable<void> read_loop() {
        beast::flat_buffer buffer;
        for (;;) {
            auto [ec, size] = co_await ws_.async_read(buffer, as_tuple(use_awaitable));
            if (ec) {
                // A close frame from the client gives its code and reason; any other error is
                // logged with its message instead.
                if (ec == websocket::error::closed) {
                    const auto& reason = ws_.reason();
                    sim_.recorder().ws_closed(
                        conn_, channel_, server_closed_ ? "server" : "client",
                        static_cast<int>(reason.code),
                        std::string_view(reason.reason.data(), reason.reason.size()));
                } else {
                    sim_.recorder().ws_closed(conn_, channel_, server_closed_ ? "server" : "error",
                                              std::nullopt, ec.message());
                }
                break;
            }
            const std::string data = beast::buffers_to_string(buffer.data());
            buffer.consume(buffer.size());
            const bool text = ws_.got_text();
            sim_.recorder().ws_message(conn_, channel_, text, data);
            if (!text) continue;
            // A SAVE_USER_SETTINGS message is merged into the simulator's settings. The echo goes
            // through `push`, so this loop never writes to the socket itself.
            if (auto settings = saved_settings(data)) {
                sim_.merge_user_settings(*settings);
                if (sim_.scenario().push.echo_settings) {
                    push(envelope("USER_SETTINGS", "",
                                  "{\"settings\":" + sim_.user_settings_json() + "}"));
                }
            }
        }
        closed_ = true;
        wake_.cancel();
    }

    // Sends one WebSocket text message; false when the channel can take no more.
    asio::awaitable<bool> send(const std::string& text) {
        // The drip applies at most once per channel, to the first message that contains its text.
        // Every later message is written normally.
        const auto& knobs = sim_.scenario().push;
        if (knobs.drip && !dripped_ && text.find(knobs.drip->contains) != std::string::npos) {
            dripped_ = true;
            co_return co_await drip(text, *knobs.drip);
        }
        ws_.text(true);
        // Only messages longer than `fragment_size` are split. For example, 40 bytes with size 16
        // go out as frames of 16, 16 and 8, and only the third is flagged as the last.
        if (knobs.framing != Framing::Fragmented || text.size() <= knobs.fragment_size) {
            auto [ec, n] = co_await ws_.async_write(asio::buffer(text), as_tuple(use_awaitable));
            co_return !ec;
        }
        for (std::size_t offset = 0; offset < text.size(); offset += knobs.fragment_size) {
            const std::size_t size = std::min(knobs.fragment_size, text.size() - offset);
            const bool last = offset + size >= text.size();
            auto [ec, n] = co_await ws_.async_write_some(
                last, asio::buffer(text.data() + offset, size), as_tuple(use_awaitable));
            if (ec) co_return false;
        }
        co_return true;
    }

    // The message as raw frame bytes written a few at a time. When the knob's chunks run out
    // first, the frame stays unfinished and nothing more can be written: false.
    asio::awaitable<bool> drip(const std::string& text, const PushKnobs::Drip& knob) {
        // Pings wait until the frame is whole, so their pongs never land inside it.
        freeze_.hold_reads();
        // If the frame stays unfinished, reads stay held and the channel is left stalled on
        // purpose.
        const bool whole = co_await drip_frame(text, knob);
        if (whole) freeze_.release_reads();
        co_return whole;
    }

    asio::awaitable<bool> drip_frame(const std::string& text, const PushKnobs::Drip& knob) {
        // The frame bytes are built by hand and written below the WebSocket layer, through the
        // freeze gate, so that `ws_` plays no part in framing them.
        const std::string frame = raw_text_frame(text);
        std::size_t sent = 0;
        for (std::size_t offset = 0; offset < frame.size(); offset += knob.chunk_bytes) {
            // `chunks` counts writes: with chunks 2 and chunk_bytes 16, exactly 32 bytes go out
            // and the result is false.
            if (knob.chunks && sent == *knob.chunks) co_return false;
            // The gap comes between chunks, never before the first.
            if (offset > 0) co_await pause(knob.gap);
            if (closed_) co_return false;
            const std::size_t size = std::min(knob.chunk_bytes, frame.size() - offset);
            auto [ec, n] = co_await asio::async_write(ws_.next_layer(),
                                                      asio::buffer(frame.data() + offset, size),
                                                      as_tuple(use_awaitable));
            if (ec) co_return false;
            ++sent;
        }
        co_return true;
    }

    asio::awaitable<void> pause(std::chrono::milliseconds delay) {
        // A zero or negative delay returns at once, without a timer.
        if (delay.count() <= 0) co_return;
        asio::steady_timer timer(sim_.executor(), delay);
        co_await timer.async_wait(as_tuple(use_awaitable));
    }

    asio::awaitable<void> close_from_server() {
        server_closed_ = true;
        // With the drop knob the socket is simply cut, and the read loop then ends on an error.
        // Otherwise a normal close handshake is sent and its result ignored.
        if (sim_.scenario().push.close_drops_connection) {
            beast::error_code ignored;
            beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
            beast::get_lowest_layer(ws_).socket().close(ignored);
        } else {
            co_await ws_.async_close(websocket::close_code::normal, as_tuple(use_awaitable));
        }
    }

    // A replayed channel: the recorded frames as they were, in order, then the end the server
    // gave it, or nothing more until the client leaves.
    asio::awaitable<void> replay_loop() {
        // Each recorded frame goes out as one text message through `send`, so the drip and
        // fragmentation knobs still apply to a replay.
        for (const std::string& frame : recorded_.frames) {
            if (closed_ || !co_await send(frame)) co_return;
        }
        if (recorded_.ended_by_server) {
            co_await close_from_server();
            co_return;
        }
        // Here only `closed_` is watched; messages queued to a replayed channel are never sent.
        while (!closed_) {
            co_await wake_.async_wait(as_tuple(use_awaitable));
            wake_.expires_at(asio::steady_timer::time_point::max());
        }
    }

    asio::awaitable<void> write_loop() {
        // Holds a reference so the channel outlives `run` while this coroutine is still running.
        auto self = this->shared_from_this();
        if (sim_.replay()) {
            co_await replay_loop();
            co_return;
        }
        const auto& knobs = sim_.scenario().push;
        // The initial delay comes before everything, the tracking frame included.
        co_await pause(knobs.initial_delay);
        if (closed_) co_return;

        if (knobs.framing == Framing::Glued) {
            // Everything in one WebSocket message, Atmosphere units back to back.
            std::string frame =
                atmosphere_unit(handshake_message(tracking_id_, knobs.handshake_fields));
            std::size_t count = 0;
            for (const auto& message : snapshot_) {
                if (knobs.close_after_messages && count == *knobs.close_after_messages) break;
                if (knobs.garbage) frame += atmosphere_unit("garbage");
                frame += atmosphere_unit(message);
                ++count;
            }
            if (!co_await send(frame)) co_return;
            if (knobs.close_after_messages) {
                co_await close_from_server();
                co_return;
            }
        } else {
            // The tracking frame goes out as a message of its own and is not counted toward
            // `close_after_messages`.
            if (!co_await send(tracking_frame(tracking_id_, knobs.handshake_fields))) co_return;
            std::size_t count = 0;
            std::size_t garbage = 0;
            for (const auto& message : snapshot_) {
                if (knobs.close_after_messages && count == *knobs.close_after_messages) break;
                // The delay falls between snapshot messages, not before the first.
                if (count > 0) co_await pause(knobs.message_delay);
                if (closed_) co_return;
                std::string frame;
                if (knobs.garbage) {
                    // The garbage counter runs across the whole snapshot. A piece that wants its
                    // own frame is sent alone and a second piece is drawn; if that one also wants
                    // its own frame, it is discarded.
                    GarbagePiece piece = garbage_piece(garbage++);
                    if (piece.own_frame) {
                        if (!co_await send(piece.text)) co_return;
                        piece = garbage_piece(garbage++);
                    }
                    if (!piece.own_frame) frame = piece.text;
                }
                frame += atmosphere_unit(message);
                if (!co_await send(frame)) co_return;
                ++count;
            }
            // The close happens whenever the knob is set, even if it is larger than the snapshot:
            // with close_after 10 and 6 messages, all 6 go out and then the channel closes.
            if (knobs.close_after_messages) {
                co_await close_from_server();
                co_return;
            }
        }

        // Quotes start only once the snapshot is out, and never when the channel was closed after
        // its snapshot.
        if (!knobs.quotes.empty() || knobs.quote_stream_count > 0) {
            asio::co_spawn(sim_.executor(), self->quote_loop(), asio::detached);
        }

        // Later pushes: account switches, settings echoes, answers that routes schedule, and
        // closes that routes ask for.
        for (;;) {
            // Drains in order. A message pushed while `send` was in progress is still found here,
            // because the queue is checked again before every wait.
            while (!queue_.empty() && !closed_) {
                std::optional<std::string> message = std::move(queue_.front());
                queue_.pop_front();
                // The nullopt queued by `close()`: the messages before it have gone out, and
                // nothing after it is sent.
                if (!message) {
                    co_await close_from_server();
                    co_return;
                }
                if (!co_await send(atmosphere_unit(*message))) co_return;
            }
            if (closed_) co_return;
            // A cancel ends the wait with an error that is ignored. The expiry is set back to the
            // far future so the next wait blocks again.
            co_await wake_.async_wait(as_tuple(use_awaitable));
            wake_.expires_at(asio::steady_timer::time_point::max());
        }
    }

    // The scenario's quotes, then its steady stream, queued like any later push. The stream
    // keeps its rate by waiting for absolute times.
    asio::awaitable<void> quote_loop() {
        // Quotes go through `push`, so the write loop stays the only writer and they follow any
        // earlier queued messages.
        auto self = this->shared_from_this();
        const auto& knobs = sim_.scenario().push;
        for (const auto& entry : knobs.quotes) {
            co_await pause(entry.delay);
            if (closed_ || closing_) co_return;
            push(entry.message);
        }
        asio::steady_timer timer(sim_.executor());
        // Deadlines are fixed from a start time: with a 1 ms interval and 3 messages, the waits
        // end at start + 1, + 2 and + 3 ms however long each push took, so the rate does not
        // drift.
        auto at = asio::steady_timer::clock_type::now();
        for (std::size_t i = 0; i < knobs.quote_stream_count; ++i) {
            at += knobs.quote_stream_interval;
            timer.expires_at(at);
            co_await timer.async_wait(as_tuple(use_awaitable));
            if (closed_ || closing_) co_return;
            push(stream_quote(knobs.quote_stream_symbols, i));
        }
    }

    // A reference: the `Simulator` must outlive every channel.
    Simulator& sim_;
    Freeze freeze_;  // before ws_, whose gate refers to it
    websocket::stream<FreezeGate<Stream>> ws_;
    std::uint64_t conn_;
    std::uint64_t channel_;
    std::string session_id_;
    std::string tracking_id_;
    // Filled only when not replaying; `recorded_` is used instead when replaying.
    std::vector<std::string> snapshot_;
    RecordedChannel recorded_;                      // with --replay, instead of the snapshot
    std::deque<std::optional<std::string>> queue_;  // nullopt: end the channel there
    asio::steady_timer wake_;
    bool closed_ = false;
    bool closing_ = false;  // an end is queued
    bool server_closed_ = false;
    bool dripped_ = false;  // the drip knob's message has gone out (or begun to)
};

// "Sun, 06 Nov 1994 08:49:37 GMT" for now plus `offset`.
std::string http_date(std::chrono::seconds offset) {
    const std::time_t at =
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + offset);
    std::tm parts{};
    gmtime_r(&at, &parts);
    char text[64];
    // `strftime` returns the length written, and 64 bytes is more than this format needs.
    const std::size_t size = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return std::string(text, size);
}

template <class Stream>
asio::awaitable<void> write_reply(Stream& stream, HttpReply reply, bool keep_alive,
                                  std::chrono::seconds clock_offset) {
    // `prepare_payload` sets the body length headers from the body after keep-alive and Date are
    // set.
    reply.response.keep_alive(keep_alive);
    reply.response.set(http::field::date, http_date(clock_offset));
    reply.response.prepare_payload();
    co_await http::async_write(stream, reply.response, use_awaitable);
}

template <class Stream>
asio::awaitable<void> serve(Simulator& sim, Stream stream, std::uint64_t conn) {
    // One buffer serves the whole connection, so bytes of a pipelined next request read early are
    // kept; each request gets a fresh parser.
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(k_body_limit);
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, as_tuple(use_awaitable));
        if (ec) co_return;  // the peer went away or spoke no HTTP
        HttpRequest request = parser.release();
        const std::string_view target = request.target();
        const std::string_view path = target.substr(0, target.find('?'));

        if (websocket::is_upgrade(request) && path == k_connector_path) {
            // The session comes from the Cookie header; without a matching cookie, the upgrade is
            // refused unless a replay creates one.
            Session* session = sim.find_session(request[http::field::cookie]);
            // A replay takes whatever cookies the recorded answers handed out.
            if (session == nullptr && sim.replay()) session = &sim.create_session();
            std::optional<HttpReply> refusal;
            // `reject_status` wins even over a valid session; otherwise a missing session gives
            // 401.
            if (auto status = sim.scenario().push.reject_status) {
                refusal = error_reply(static_cast<http::status>(*status), "Push channel refused");
            } else if (session == nullptr) {
                refusal = error_reply(http::status::unauthorized, "Not authenticated");
            }
            // The request is recorded, then the loop reads again. That read ends only when the
            // client closes or errs, and `serve` then returns.
            if (!refusal && sim.scenario().push.silent_upgrade) {
                // Never answered: wait for whatever the client does next (it closes).
                sim.recorder().http_request(conn, request.method_string(), target,
                                            header_list(request), request.body());
                continue;
            }
            if (refusal) {
                sim.recorder().http_request(conn, request.method_string(), target,
                                            header_list(request), request.body());
                // A refusal is always sent with keep-alive off, and the connection is done.
                co_await write_reply(stream, std::move(*refusal), false,
                                     sim.scenario().http.clock_offset);
                co_return;
            }
            // Any deadline on the socket is cleared; the WebSocket's own suggested timeouts take
            // over from here.
            beast::get_lowest_layer(stream).expires_never();
            auto channel =
                std::make_shared<PushChannel<Stream>>(sim, std::move(stream), conn, *session);
            co_await channel->run(request);
            co_return;
        }

        sim.recorder().http_request(conn, request.method_string(), target, header_list(request),
                                    request.body());
        // Nothing replayed: the capture holds no answer to the request.
        std::optional<HttpReply> replayed;
        if (sim.replay()) replayed = sim.replay()->reply(request);
        const auto& drop = sim.scenario().http.drop;
        // A request is dropped when a replay has no answer for it or its path is listed in the
        // drop knob.
        if ((sim.replay() && !replayed) ||
            std::find(drop.begin(), drop.end(), path) != drop.end()) {
            // Read, recorded, and never answered: the connection just ends. An order still
            // counts: the server took it, only its answer was lost.
            if (path == "/api/orders/single" && request.method() == http::verb::post) {
                // The order is still counted when the cookie matches a session, even though its
                // answer is lost.
                if (Session* session = sim.find_session(request[http::field::cookie])) {
                    sim.accept_order(*session, request.body());
                }
            }
            beast::error_code ignored;
            beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
            beast::get_lowest_layer(stream).socket().close(ignored);
            co_return;
        }
        HttpReply reply = replayed ? std::move(*replayed) : dispatch(sim, request);
        // A reply's own delay is waited out before anything is written.
        if (reply.delay.count() > 0) {
            asio::steady_timer timer(sim.executor(), reply.delay);
            co_await timer.async_wait(as_tuple(use_awaitable));
        }
        const bool keep_alive = request.keep_alive();
        co_await write_reply(stream, std::move(reply), keep_alive,
                             sim.scenario().http.clock_offset);
        // Only the sending side is shut down here; the socket itself closes when the stream is
        // destroyed on return.
        if (!keep_alive) {
            beast::error_code ignored;
            beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
    }
}

asio::awaitable<void> serve_connection(Simulator& sim, tcp::socket socket, asio::ssl::context* tls,
                                       std::uint64_t conn) {
    // Awaited operations that fail throw, for example the WebSocket accept or a reply write. They
    // end only this connection and are printed with its number.
    try {
        if (tls == nullptr) {
            co_await serve(sim, PlainStream(std::move(socket)), conn);
        } else {
            TlsStream stream(PlainStream(std::move(socket)), *tls);
            // The TLS handshake must finish within 30 seconds. The deadline is cleared afterwards
            // so that idle keep-alive connections are not cut by it.
            beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
            auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server,
                                                        as_tuple(use_awaitable));
            if (ec) co_return;  // e.g. a client that does not trust our certificate
            beast::get_lowest_layer(stream).expires_never();
            co_await serve(sim, std::move(stream), conn);
        }
    } catch (const std::exception& e) {
        fmt::print(stderr, "tessaline-sim: connection {}: {}\n", conn, e.what());
    }
}

// The listening socket and what reopens it after a refusal.
struct Listener {
    // Shared by the accept loops and the reopen handler. `acceptor` is the caller's and must
    // outlive the listener, and `endpoint` is kept so that the same address can be bound again.
    Simulator& sim;
    tcp::acceptor& acceptor;
    asio::ssl::context* tls;
    tcp::endpoint endpoint;
    asio::steady_timer reopen;
    // Pre-incremented when used, so the first connection is number 1.
    std::uint64_t connections = 0;
};

asio::awaitable<void> accept_loop(std::shared_ptr<Listener> listener) {
    for (;;) {
        auto [ec, socket] = co_await listener->acceptor.async_accept(as_tuple(use_awaitable));
        if (ec) {
            // Closing the acceptor aborts the pending accept and ends this loop; a reopen starts a
            // new loop. Other accept errors are skipped.
            if (ec == asio::error::operation_aborted || !listener->acceptor.is_open()) co_return;
            continue;
        }
        asio::co_spawn(listener->sim.executor(),
                       serve_connection(listener->sim, std::move(socket), listener->tls,
                                        ++listener->connections),
                       asio::detached);
    }
}

// Closes the listener, so that connections are refused, and opens it again on the same port
// `refuse` later (or later still when a refusal is already running longer).
void refuse_connections(const std::shared_ptr<Listener>& listener,
                        std::chrono::milliseconds refuse) {
    // Only a refusal that would end later takes effect. With 3 s of a refusal left, a new 2 s
    // request is ignored, while a 10 s request pushes the reopen out.
    const auto until = asio::steady_timer::clock_type::now() + refuse;
    if (until <= listener->reopen.expiry()) return;
    boost::system::error_code ignored;
    listener->acceptor.close(ignored);
    // Setting the expiry cancels the wait already pending, so the older handler sees an error and
    // returns without reopening.
    listener->reopen.expires_at(until);
    listener->reopen.async_wait([listener](boost::system::error_code ec) {
        if (ec) return;  // replaced by a longer refusal
        auto& acceptor = listener->acceptor;
        boost::system::error_code error;
        // Reopens step by step and stops at the first error; `reuse_address` lets the same port be
        // bound again while old sockets linger.
        acceptor.open(listener->endpoint.protocol(), error);
        if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
        if (!error) acceptor.bind(listener->endpoint, error);
        if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
        if (error) {
            fmt::print(stderr, "tessaline-sim: cannot listen again: {}\n", error.message());
            return;
        }
        // The old accept loop ended when the acceptor closed, so a fresh one is started.
        asio::co_spawn(listener->sim.executor(), accept_loop(listener), asio::detached);
    });
}

}  // namespace

void start_server(Simulator& sim, tcp::acceptor& acceptor, asio::ssl::context* tls) {
    // The endpoint is read now, while the acceptor is open, so that a later refusal can reopen it
    // on the same port.
    auto listener = std::make_shared<Listener>(Listener{
        sim, acceptor, tls, acceptor.local_endpoint(), asio::steady_timer(sim.executor())});
    // The `Simulator` triggers refusals through this callback, for example the scenario's
    // scheduled drops with their `refuse` time.
    sim.set_refuser(
        [listener](std::chrono::milliseconds refuse) { refuse_connections(listener, refuse); });
    asio::co_spawn(sim.executor(), accept_loop(listener), asio::detached);
}

}  // namespace tessaline::sim
