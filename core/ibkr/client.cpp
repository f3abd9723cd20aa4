/*
 * Runs one client connection to TWS over TCP. connect parses host:port, sends the version
 * handshake and START_API under one deadline, then starts a reader thread that holds only the
 * shared Core. The reader cuts incoming bytes into frames, decodes each into a Message and, under
 * routes_mutex, hands it to channel senders ("routes"). Routes are kept per request id, per order
 * id, in first-come queues for one-shot requests, or in broadcast lists for long-lived streams.
 * Public methods register their route before writing the request, so no answer can arrive ahead of
 * it, and Core::write serialises and paces every outgoing frame. When the reader stops, the
 * connection is marked closed and every route is cleared, and later registrations fail.
 */
#include "core/ibkr/client.h"

#include <fmt/format.h>

#include <charconv>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/broker/thread_guard.h"
#include "core/capture/recorder.h"
#include "core/ibkr/message_tally.h"
#include "core/log/log.h"

namespace tessaline::tws {

namespace {
// With a capture running, every message in and out goes to its recorder.
void report_message(capture::Direction direction, std::string_view payload) {
    if (auto* recorder = capture::active_recorder()) recorder->tws_message(direction, payload);
}
}  // namespace

using Clock = std::chrono::steady_clock;
using Route = Sender<Message>;

// Shared state of one connection, owned jointly by the client and the reader thread through a
// shared_ptr so either may outlive the other. write_mutex covers the socket writes and the pacer,
// routes_mutex covers the route containers and closed, and the atomics are read without a lock.
struct TwsClient::Core {
    Core(TcpSocket s, std::chrono::milliseconds timeout, int messages_per_second)
        : socket(std::move(s)), write_timeout(timeout), pacer(messages_per_second) {}

    TcpSocket socket;
    // Used for every socket write after the handshake; open_connection passes
    // options.request_timeout here.
    const std::chrono::milliseconds write_timeout;
    std::mutex write_mutex;
    // Guarded by write_mutex: a writer that must wait holds the others behind it.
    MessagePacer pacer;
    // Cleared by close(), by a failed write and when the reader ends; once false, write refuses to
    // send.
    std::atomic<bool> open{true};
    // Handed out by fetch_add in next_order_id; dispatch only ever raises it when a NextValidId
    // arrives.
    std::atomic<std::int32_t> next_order_id{0};
    // Clock ticks of the last message read, for the liveness probe.
    std::atomic<Clock::rep> last_received{Clock::now().time_since_epoch().count()};
    // Set once before the reader thread starts and only read after that, so it needs no lock;
    // decode_message gets it for every frame.
    int server_version = 0;

    // Every route below is guarded by routes_mutex. A route whose subscription was dropped is
    // removed the first time a message for it fails to send.
    std::mutex routes_mutex;
    // Set by close_routes. Every method that registers a route checks it under the same lock, so
    // no route can be added after the clear and then wait forever.
    bool closed = false;
    // Request id to the routes waiting for its answers. An entry goes when its last message
    // arrives, when all its routes are dead, or on cancel.
    std::map<std::int32_t, std::list<Route>> by_request;
    // Order id to the routes from cancel_order. No message routed here is marked last, so an entry
    // only goes once every route in it fails to send.
    std::map<std::int32_t, std::list<Route>> by_order;
    // The three *_waiting queues serve one request at a time in the order they were registered.
    // to_oldest gives each message to the front route, and the message marked last passes the turn
    // to the next route.
    std::list<Route> accounts_waiting;
    std::list<Route> positions_waiting;
    std::list<Route> open_orders_waiting;
    // order_streams and link_streams each get a copy of every matching message through broadcast.
    std::list<Route> order_streams;
    std::list<Route> link_streams;
    // The market data requests whose messages go to the market data streams.
    std::set<std::int32_t> market_data_ids;
    // Every stream here gets the ticks of every id in market_data_ids; a stream does not pick one
    // request.
    std::list<Route> market_data_streams;

    // Registers a route in `list` and returns its receiving end, or fails once closed.
    Result<Receiver<Message>> add(std::list<Route>& list) {
        // The channel is made before the lock is taken, so the lock is held only for the check and
        // the push. When closed, both ends are simply dropped.
        auto [sender, receiver] = make_channel<Message>();
        std::lock_guard lock(routes_mutex);
        if (closed) return tl::unexpected(BrokerError::io("not connected to TWS"));
        list.push_back(std::move(sender));
        return std::move(receiver);
    }

    // Called by the reader thread once it stops. Dropping every sender is what lets a waiting
    // receiver report a closed connection rather than a timeout, the two cases managed_accounts
    // tells apart.
    void close_routes() {
        std::lock_guard lock(routes_mutex);
        closed = true;
        by_request.clear();
        by_order.clear();
        accounts_waiting.clear();
        positions_waiting.clear();
        open_orders_waiting.clear();
        order_streams.clear();
        link_streams.clear();
        market_data_ids.clear();
        market_data_streams.clear();
    }

    // Caller holds routes_mutex. Messages for ids not in market_data_ids, such as ids already
    // cancelled or ended, are dropped. last removes the id after this final broadcast.
    void to_market_data(std::int32_t req_id, const Message& message, bool last) {
        if (!market_data_ids.count(req_id)) return;
        broadcast_market_data(message);
        if (last) market_data_ids.erase(req_id);
    }
    void broadcast_market_data(const Message& message);

    // Sends one framed payload, with framing done before the lock to keep the lock short. While
    // write_mutex is held the pacer says how long to wait, and sleeping with the lock held keeps
    // later writers queued behind. open is checked again after the sleep because the connection
    // may have closed meanwhile.
    Result<void> write(std::string_view payload) {
        if (!open.load()) return tl::unexpected(BrokerError::io("not connected to TWS"));
        const std::string frame = make_frame(payload);
        std::lock_guard lock(write_mutex);
        if (const auto wait = pacer.reserve(Clock::now()); wait > Clock::duration::zero()) {
            std::this_thread::sleep_for(wait);
            if (!open.load()) return tl::unexpected(BrokerError::io("not connected to TWS"));
        }
        auto sent = socket.write_all(frame, write_timeout);
        // Only payloads whose whole frame was written are captured.
        if (sent) report_message(capture::Direction::Out, payload);
        if (!sent) {
            // Part of the frame may have gone out: nothing sent after it would be understood.
            open = false;
            // The shutdown also ends the reader's blocked read, and the reader then clears every
            // route.
            socket.shutdown();
        }
        return sent;
    }

    // Every message the reader got, by type; read by whoever asks.
    MessageCounter counter;

    void dispatch(Message message);
    void dispatch_malformed(const std::vector<std::string_view>& fields, std::string error);
    void read_messages(FrameAssembler assembler);
};

namespace {

// Sends to every live route of the list, dropping the dead ones.
void broadcast(std::list<Route>& routes, const Message& message) {
    // Caller holds routes_mutex. erase returns the next iterator, so a dead route is removed
    // without skipping the one after it.
    for (auto it = routes.begin(); it != routes.end();) {
        it = it->send(message) ? std::next(it) : routes.erase(it);
    }
}

// Sends to the oldest live route; `last` ends that route's turn.
void to_oldest(std::list<Route>& routes, const Message& message, bool last) {
    // Example: queue [A dead, B, C]. A fails and is popped, then B gets the message; with last, B
    // is popped too and C waits for the next message. If every route is dead the message is lost.
    while (!routes.empty()) {
        if (routes.front().send(message)) {
            if (last) routes.pop_front();
            return;
        }
        routes.pop_front();
    }
}

// Broadcasts to every route under key, then drops the entry when the message ends the request or
// no live route is left. An unknown key drops the message.
void to_keyed(std::map<std::int32_t, std::list<Route>>& map, std::int32_t key,
              const Message& message, bool last) {
    const auto it = map.find(key);
    if (it == map.end()) return;
    broadcast(it->second, message);
    if (last || it->second.empty()) map.erase(it);
}

// Splits on the last colon so a bracketed IPv6 host keeps its own colons. Examples: "[::1]:4002"
// gives host "::1" and port 4002. "h:" and ":80" fail the colon checks. "h:80x" fails because
// from_chars stops before the end. "h:0" and "h:70000" fail the range check.
Result<std::pair<std::string, std::uint16_t>> split_address(const std::string& address) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) {
        return tl::unexpected(
            BrokerError::config(fmt::format("invalid address '{}' (expected host:port)", address)));
    }
    std::string host = address.substr(0, colon);
    // Brackets are stripped only as a pair; a host such as "[::1" is kept as it is.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const std::string_view port_text(address.data() + colon + 1, address.size() - colon - 1);
    unsigned port = 0;
    const auto [end, ec] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 ||
        port > 65535) {
        return tl::unexpected(
            BrokerError::config(fmt::format("invalid port in address '{}'", address)));
    }
    return std::make_pair(std::move(host), static_cast<std::uint16_t>(port));
}

// Reads the next frame before `deadline`; std::nullopt when the peer closed the connection.
Result<std::optional<std::string>> read_frame(TcpSocket& socket, FrameAssembler& assembler,
                                              Clock::time_point deadline) {
    // A frame already complete in the assembler is returned before any read. This matters because
    // the hello and START_API share one assembler, and one read may bring more than one frame.
    char buffer[4096];
    for (;;) {
        auto frame = assembler.next();
        if (!frame) return tl::unexpected(BrokerError::io(frame.error()));
        if (*frame) return std::move(*frame);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Each read gets only the time left before the shared deadline, so the deadline bounds the
        // whole loop and not each single read.
        if (left.count() <= 0) return tl::unexpected(BrokerError::io("timed out"));
        if (auto set = socket.set_read_timeout(left); !set) return tl::unexpected(set.error());
        auto n = socket.read_some(buffer, sizeof buffer);
        if (!n) return tl::unexpected(n.error());
        // A zero-byte read is the peer's orderly close, returned as an empty optional rather than
        // as an error.
        if (*n == 0) return std::optional<std::string>();
        assembler.append(buffer, *n);
    }
}

// Merges several lambdas into one visitor for std::visit; the deduction guide below lets it be
// built from a braced list of lambdas.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

void TwsClient::Core::broadcast_market_data(const Message& message) {
    broadcast(market_data_streams, message);
}

// Runs on the reader thread and holds routes_mutex for the whole visit, including the sends.
// Registering, cancelling and routing a message therefore never interleave.
void TwsClient::Core::dispatch(Message message) {
    std::lock_guard lock(routes_mutex);
    std::visit(
        Overloaded{
            [&](const ManagedAccounts&) { to_oldest(accounts_waiting, message, true); },
            [&](const NextValidId& m) {
                // Never step back: ids below the current one may already be in use.
                std::int32_t current = next_order_id.load();
                // compare_exchange_weak reloads current when it fails, so the loop ends once the
                // stored id is at least m.order_id. Example: stored 12 and message 10, the loop
                // never runs; stored 10 and message 12, it stores 12.
                while (m.order_id > current &&
                       !next_order_id.compare_exchange_weak(current, m.order_id)) {
                }
            },
            [&](const CurrentTime&) { broadcast(link_streams, message); },
            [&](const AccountSummaryRow& m) { to_keyed(by_request, m.req_id, message, false); },
            [&](const AccountSummaryEnd& m) { to_keyed(by_request, m.req_id, message, false); },
            [&](const PositionRow&) { to_oldest(positions_waiting, message, false); },
            [&](const PositionEnd&) { to_oldest(positions_waiting, message, true); },
            [&](const PnlUpdate& m) { to_keyed(by_request, m.req_id, message, false); },
            [&](const OpenOrder&) {
                // An open order goes to every order stream and to the oldest all-open-orders
                // request, which keeps its turn until OpenOrderEnd.
                broadcast(order_streams, message);
                to_oldest(open_orders_waiting, message, false);
            },
            [&](const OrderStatus& m) {
                // A status also reaches any cancel_order routes for that order id.
                broadcast(order_streams, message);
                to_keyed(by_order, m.order_id, message, false);
                to_oldest(open_orders_waiting, message, false);
            },
            [&](const OpenOrderEnd&) { to_oldest(open_orders_waiting, message, true); },
            [&](const SymbolSamples& m) { to_keyed(by_request, m.req_id, message, true); },
            [&](const ContractDetails& m) { to_keyed(by_request, m.req_id, message, false); },
            [&](const ContractDataEnd& m) { to_keyed(by_request, m.req_id, message, true); },
            [&](const ErrorMessage& m) {
                // Every error reaches the link streams first, whatever else then receives it.
                broadcast(link_streams, message);
                // A negative id names no request or order. Only codes from k_connectivity_lost to
                // k_connectivity_restored_data_kept also go to the market data streams.
                if (m.id < 0) {
                    if (m.code >= k_connectivity_lost &&
                        m.code <= k_connectivity_restored_data_kept) {
                        broadcast_market_data(message);
                    }
                    return;
                }
                // Market data ids are checked before the range test because they are request ids
                // too. A non-informational error ends the market data request, and an
                // informational one leaves it running.
                if (market_data_ids.count(m.id)) {
                    to_market_data(m.id, message, !is_informational(m.code));
                    return;
                }
                // The id's range says what it names: a request, or an order.
                if (is_request_id(m.id)) {
                    to_keyed(by_request, m.id, message, !is_informational(m.code));
                    return;
                }
                // Any other id is taken as an order id; the error goes to its cancel routes, if
                // any, and to every order stream.
                to_keyed(by_order, m.id, message, false);
                broadcast(order_streams, message);
            },
            [&](const TickPrice& m) { to_market_data(m.req_id, message, false); },
            [&](const TickSize& m) { to_market_data(m.req_id, message, false); },
            [&](const TickGeneric& m) { to_market_data(m.req_id, message, false); },
            [&](const TickString& m) { to_market_data(m.req_id, message, false); },
            [&](const TickSnapshotEnd& m) { to_market_data(m.req_id, message, true); },
            [&](const MarketDataType& m) { to_market_data(m.req_id, message, false); },
            [&](const TickReqParams& m) { to_market_data(m.req_id, message, false); },
            [&](const Unhandled&) {},
            [&](const Malformed&) {},
        },
        message);
}

// A frame that fails to decode is passed to its waiting request when a request-range id can still
// be read from it, so the caller gets an error instead of waiting out its timeout. The Malformed
// value ends that request. Frames without such an id are only logged. The message id comes from
// the first field, or is 0 when that field cannot be read.
void TwsClient::Core::dispatch_malformed(const std::vector<std::string_view>& fields,
                                         std::string error) {
    if (debug_enabled()) write_stderr(fmt::format("[ibkr] dropped a TWS message: {}\n", error));
    const auto req_id = peek_request_id(fields);
    if (!req_id || !is_request_id(*req_id)) return;
    const auto msg_id = parse_int64(fields[0]).value_or(std::nullopt).value_or(0);
    std::lock_guard lock(routes_mutex);
    to_keyed(by_request, *req_id, Malformed{static_cast<std::int32_t>(msg_id), std::move(error)},
             true);
}

namespace {

// The handshake's answer: the version used to decode every later frame, and the connection time
// the client keeps.
struct ServerHello {
    int server_version = 0;
    std::string connection_time;
};

BrokerError closed_early(std::string_view detail) {
    return BrokerError::io(fmt::format("failed to fill whole buffer: {}", detail));
}

// Waits for the server version and connection time that answer the announced version range.
Result<ServerHello> read_server_hello(TcpSocket& socket, FrameAssembler& assembler,
                                      Clock::time_point deadline) {
    // Frames that do not have exactly two fields are skipped. A version that fails to parse, is
    // zero, or falls outside k_min_server_version..k_max_server_version ends the handshake
    // instead.
    for (;;) {
        auto frame = read_frame(socket, assembler, deadline);
        if (!frame) {
            return tl::unexpected(
                BrokerError::io(fmt::format("handshake failed: {}", frame.error().text())));
        }
        if (!*frame)
            return tl::unexpected(closed_early("TWS closed the connection during the handshake"));
        report_message(capture::Direction::In, **frame);
        const auto fields = split_fields(**frame);
        if (fields.size() != 2) continue;
        const auto version = parse_int64(fields[0]);
        if (!version || !*version) {
            return tl::unexpected(BrokerError::io("handshake failed: bad server version"));
        }
        if (**version < k_min_server_version || **version > k_max_server_version) {
            return tl::unexpected(BrokerError::io(
                fmt::format("TWS server version {} is outside the supported range {}..{}",
                            **version, k_min_server_version, k_max_server_version)));
        }
        return ServerHello{static_cast<int>(**version), std::string(fields[1])};
    }
}

// Sends START_API and waits for the first next valid id, which it returns. TWS refuses a
// duplicate client id with error 326 and closes the socket; that error names the failure.
Result<std::int32_t> start_api(TcpSocket& socket, FrameAssembler& assembler,
                               Clock::time_point deadline, std::chrono::milliseconds write_timeout,
                               std::int32_t client_id, int server_version) {
    auto start = encode_start_api(client_id);
    if (auto sent = socket.write_all(make_frame(*start), write_timeout); !sent) {
        return tl::unexpected(sent.error());
    }
    report_message(capture::Direction::Out, *start);
    // refusal keeps the last non-informational error with a negative id and a code below 1100. The
    // close, not the error, ends the loop, so an error followed by a next valid id still succeeds.
    std::string refusal;
    std::optional<int> refusal_code;
    for (;;) {
        auto frame = read_frame(socket, assembler, deadline);
        if (!frame) {
            return tl::unexpected(BrokerError::io(fmt::format(
                "handshake failed waiting for the next valid id: {}", frame.error().text())));
        }
        if (!*frame) {
            if (refusal.empty())
                return tl::unexpected(closed_early("TWS closed the connection after START_API"));
            auto refused = closed_early(refusal).with_cause(BrokerError::Cause::Refused);
            if (refusal_code) refused = std::move(refused).with_peer_code(*refusal_code);
            return tl::unexpected(std::move(refused));
        }
        report_message(capture::Direction::In, **frame);
        const auto fields = split_fields(**frame);
        auto message = decode_message(fields, server_version);
        // Frames that fail to decode are skipped during the handshake.
        if (!message) continue;
        if (const auto* error = std::get_if<ErrorMessage>(&*message);
            error && error->id < 0 && !is_informational(error->code) && error->code < 1100) {
            refusal = fmt::format("TWS error {}: {}", error->code, error->message);
            refusal_code = error->code;
        }
        // The first NextValidId ends the handshake. Frames after it that are already in the
        // assembler stay there for the reader.
        if (const auto* id = std::get_if<NextValidId>(&*message)) return id->order_id;
    }
}

}  // namespace

// The reader thread's loop: every complete frame is decoded and routed, then the socket is read
// for more, until the peer closes it, a read fails or a frame length is over the limit (the
// stream cannot be resynchronised after that).
void TwsClient::Core::read_messages(FrameAssembler assembler) {
    // Unlike the handshake, there is no deadline here. Reads block until data arrives, the peer
    // closes, or close() shuts the socket down.
    std::vector<char> buffer(65536);
    for (;;) {
        for (;;) {
            auto frame = assembler.next();
            // An assembler error returns here, and the thread lambda then closes everything.
            if (!frame) return;
            if (!*frame) break;
            // Stamped for each frame before decoding, so even a malformed message counts as life
            // on the link.
            last_received = Clock::now().time_since_epoch().count();
            report_message(capture::Direction::In, **frame);
            const auto fields = split_fields(**frame);
            auto message = decode_message(fields, server_version);
            if (message) {
                // A null error pointer tells the counter that the frame decoded.
                counter.count(fields, nullptr);
                dispatch(std::move(*message));
            } else {
                counter.count(fields, &message.error());
                dispatch_malformed(fields, std::move(message.error()));
            }
        }
        auto n = socket.read_some(buffer.data(), buffer.size());
        // A failed read and a zero-byte read end the loop alike.
        if (!n || *n == 0) return;
        assembler.append(buffer.data(), *n);
    }
}

Result<std::shared_ptr<TwsClient>> TwsClient::connect(const std::string& address,
                                                      std::int32_t client_id,
                                                      const ClientOptions& options) {
    // An address that cannot be split fails before any socket is opened and is tagged as a
    // configuration problem. Failures while opening pass through or_cause with Connection.
    auto host_port = split_address(address);
    if (!host_port) {
        return tl::unexpected(
            std::move(host_port.error()).with_cause(BrokerError::Cause::Configuration));
    }
    auto opened = open_connection(*host_port, client_id, options);
    if (!opened) {
        return tl::unexpected(std::move(opened.error()).or_cause(BrokerError::Cause::Connection));
    }
    return opened;
}

// The socket, the handshake and START_API: everything that fails here failed on the way to the
// gateway, except a refusal TWS sends before it closes.
Result<std::shared_ptr<TwsClient>> TwsClient::open_connection(
    const std::pair<std::string, std::uint16_t>& host_port, std::int32_t client_id,
    const ClientOptions& options) {
    // Order matters: the prefix and version range go out first, the server answers with its
    // version, and only then is START_API sent. One assembler carries through both reads and into
    // the reader thread, so bytes already buffered are not lost.
    auto socket = TcpSocket::connect(host_port.first, host_port.second, options.connect_timeout,
                                     options.name_lookup);
    if (!socket) return tl::unexpected(socket.error());

    // Announce the version range; the server's answer and START_API share one deadline.
    if (auto sent = socket->write_all(handshake_prefix(), options.connect_timeout); !sent) {
        return tl::unexpected(sent.error());
    }
    // The version range, framed after the "API\0" prefix.
    report_message(capture::Direction::Out,
                   fmt::format("v{}..{}", k_min_server_version, k_max_server_version));
    FrameAssembler assembler;
    // A single deadline bounds the reads of the hello and of START_API together.
    const auto deadline = Clock::now() + options.connect_timeout;
    auto hello = read_server_hello(*socket, assembler, deadline);
    if (!hello) return tl::unexpected(hello.error());
    auto first_order_id = start_api(*socket, assembler, deadline, options.connect_timeout,
                                    client_id, hello->server_version);
    if (!first_order_id) return tl::unexpected(first_order_id.error());
    // Clears the read timeout that read_frame left set, so the reader thread's blocking reads are
    // not cut short by the last remainder of the deadline.
    if (auto cleared = socket->set_read_timeout(std::chrono::milliseconds(0)); !cleared) {
        return tl::unexpected(cleared.error());
    }

    auto core = std::make_shared<Core>(std::move(*socket), options.request_timeout,
                                       options.max_messages_per_second);
    core->server_version = hello->server_version;
    // Seeded with the id from the handshake; later NextValidId messages can only raise it.
    core->next_order_id = *first_order_id;
    std::shared_ptr<TwsClient> client(new TwsClient(
        core, hello->server_version, std::move(hello->connection_time), client_id, options));
    // The reader owns nothing but the core: the client can go away while it runs.
    client->reader_ = std::thread([core, assembler = std::move(assembler)]() mutable {
        // An exception (out of memory, say) ends the reading as a lost connection does.
        run_guarded("[ibkr] reader ended", [&] { core->read_messages(std::move(assembler)); });
        // Runs however read_messages ended: it marks the connection closed, stops the socket and
        // clears every route.
        core->open = false;
        core->socket.shutdown();
        core->close_routes();
    });
    return client;
}

TwsClient::TwsClient(std::shared_ptr<Core> core, int server_version, std::string connection_time,
                     std::int32_t client_id, ClientOptions options)
    : core_(std::move(core)),
      server_version_(server_version),
      connection_time_(std::move(connection_time)),
      client_id_(client_id),
      options_(std::move(options)) {}

// close shuts the socket down, which ends the reader's blocked read, so the join can return.
TwsClient::~TwsClient() {
    close();
    if (reader_.joinable()) reader_.join();
}

// Does not clear routes itself; the reader thread does that once its read returns.
void TwsClient::close() {
    core_->open = false;
    core_->socket.shutdown();
}

bool TwsClient::connected() const { return core_->open.load(); }

// fetch_add returns the value from before the increment, so each call yields a distinct id.
// Example: with 7 stored, two calls get 7 and then 8.
std::int32_t TwsClient::next_order_id() { return core_->next_order_id.fetch_add(1); }

// Request ids cycle over k_first_request_id..INT32_MAX. k_range is computed in uint32 so the +1
// cannot overflow int32, and the remainder keeps the sum at or below INT32_MAX. After k_range
// calls the ids start again at k_first_request_id.
std::int32_t TwsClient::next_request_id() {
    constexpr auto k_range = static_cast<std::uint32_t>(INT32_MAX - k_first_request_id) + 1;
    return k_first_request_id + static_cast<std::int32_t>(request_count_.fetch_add(1) % k_range);
}

// An encoding failure becomes a configuration error, and nothing is written.
Result<void> TwsClient::send(Decoded<std::string> payload) {
    if (!payload) return tl::unexpected(BrokerError::config(payload.error()));
    return core_->write(*payload);
}

// The route is registered before the write, so an answer read right after the write still finds
// it. If the write fails, the whole entry for req_id is dropped, since no answer will come.
Result<Subscription> TwsClient::request(std::int32_t req_id, Result<std::string> payload) {
    if (!payload) return tl::unexpected(payload.error());
    std::optional<Receiver<Message>> receiver;
    {
        auto [sender, rx] = make_channel<Message>();
        std::lock_guard lock(core_->routes_mutex);
        if (core_->closed) return tl::unexpected(BrokerError::io("not connected to TWS"));
        core_->by_request[req_id].push_back(std::move(sender));
        receiver.emplace(std::move(rx));
    }
    if (auto sent = core_->write(*payload); !sent) {
        std::lock_guard lock(core_->routes_mutex);
        core_->by_request.erase(req_id);
        return tl::unexpected(sent.error());
    }
    return Subscription(std::move(*receiver), req_id);
}

namespace {
Result<std::string> to_result(Decoded<std::string> payload) {
    if (!payload) return tl::unexpected(BrokerError::config(payload.error()));
    return std::move(*payload);
}
}  // namespace

// Waits for one ManagedAccounts. std::get cannot fail here because dispatch routes only that type
// to accounts_waiting. On a timeout the route stays queued until a send to it fails.
Result<std::vector<std::string>> TwsClient::managed_accounts() {
    auto receiver = core_->add(core_->accounts_waiting);
    if (!receiver) return tl::unexpected(receiver.error());
    if (auto sent = send(encode_req_managed_accounts()); !sent) {
        return tl::unexpected(sent.error());
    }
    auto answer = receiver->recv_timeout(options_.request_timeout);
    if (!answer) {
        return tl::unexpected(BrokerError::io(answer.error() == RecvError::TimedOut
                                                  ? "timed out waiting for the managed accounts"
                                                  : "connection to TWS closed"));
    }
    return std::get<ManagedAccounts>(*answer).accounts;
}

Result<Subscription> TwsClient::request_account_summary(std::string_view group,
                                                        std::string_view tags) {
    const auto id = next_request_id();
    return request(id, to_result(encode_req_account_summary(id, group, tags)));
}

// Routes go first, under the lock, so messages still in flight for the id are dropped by dispatch.
// The cancel is written even when the id was unknown.
Result<void> TwsClient::cancel_account_summary(std::int32_t req_id) {
    {
        std::lock_guard lock(core_->routes_mutex);
        core_->by_request.erase(req_id);
    }
    return send(encode_cancel_account_summary(req_id));
}

// The Subscription carries no id: positions are matched to streams only by queue order.
Result<Subscription> TwsClient::request_positions() {
    auto receiver = core_->add(core_->positions_waiting);
    if (!receiver) return tl::unexpected(receiver.error());
    if (auto sent = send(encode_req_positions()); !sent) return tl::unexpected(sent.error());
    return Subscription(std::move(*receiver));
}

// Leaves positions_waiting as it is; a stream stays queued until PositionEnd or until its receiver
// is gone.
Result<void> TwsClient::cancel_positions() { return send(encode_cancel_positions()); }

Result<Subscription> TwsClient::request_pnl(std::string_view account, std::string_view model_code) {
    const auto id = next_request_id();
    return request(id, to_result(encode_req_pnl(id, account, model_code)));
}

Result<void> TwsClient::cancel_pnl(std::int32_t req_id) {
    {
        std::lock_guard lock(core_->routes_mutex);
        core_->by_request.erase(req_id);
    }
    return send(encode_cancel_pnl(req_id));
}

// Same queueing as positions: rows go to the oldest request until OpenOrderEnd.
Result<Subscription> TwsClient::request_all_open_orders() {
    auto receiver = core_->add(core_->open_orders_waiting);
    if (!receiver) return tl::unexpected(receiver.error());
    if (auto sent = send(encode_req_all_open_orders()); !sent) return tl::unexpected(sent.error());
    return Subscription(std::move(*receiver));
}

// Registers only and sends nothing. The stream then gets every later OpenOrder, every OrderStatus,
// and every error whose id falls outside the request range.
Result<Subscription> TwsClient::order_updates() {
    auto receiver = core_->add(core_->order_streams);
    if (!receiver) return tl::unexpected(receiver.error());
    return Subscription(std::move(*receiver));
}

// Receives every error and every CurrentTime answer, including one asked for by
// request_current_time.
Result<Subscription> TwsClient::link_events() {
    auto receiver = core_->add(core_->link_streams);
    if (!receiver) return tl::unexpected(receiver.error());
    return Subscription(std::move(*receiver));
}

Result<void> TwsClient::request_current_time() { return send(encode_req_current_time()); }

MessageTallies TwsClient::message_tallies() const { return core_->counter.totals(); }

// Rebuilds the time_point from the tick count stored by the reader.
Clock::time_point TwsClient::last_received() const {
    return Clock::time_point(Clock::duration(core_->last_received.load()));
}

// Encoding with id 0 checks the order first; only then is a real id drawn and the order encoded
// again with it. An id refused by the request-range check is still used up.
Result<std::int32_t> TwsClient::place_order(std::string_view symbol, const StockOrder& order) {
    // Encode first so that an order TWS could not take does not use up an id.
    if (auto check = encode_place_order(server_version_, 0, symbol, order); !check) {
        return tl::unexpected(BrokerError::config(check.error()));
    }
    const std::int32_t id = next_order_id();
    if (is_request_id(id)) {
        // TWS's order ids have reached the request ids: errors for the two could not be told
        // apart any more.
        return tl::unexpected(BrokerError::io(
            fmt::format("order id {} from TWS is in the range kept for request ids", id)));
    }
    if (auto sent = send(encode_place_order(server_version_, id, symbol, order)); !sent) {
        return tl::unexpected(sent.error());
    }
    return id;
}

// The route goes into by_order before the write. Answers arrive as OrderStatus and errors for that
// order id, and since none is marked last the route lives until its receiver is dropped.
Result<Subscription> TwsClient::cancel_order(std::int32_t order_id,
                                             std::string_view manual_cancel_time) {
    // The answer to such a cancel would be routed as a request's and never reach the caller.
    if (is_request_id(order_id)) {
        return tl::unexpected(BrokerError::io(
            fmt::format("order id {} is in the range kept for request ids", order_id)));
    }
    auto payload = encode_cancel_order(server_version_, order_id, manual_cancel_time);
    if (!payload) return tl::unexpected(BrokerError::config(payload.error()));
    auto [sender, receiver] = make_channel<Message>();
    {
        std::lock_guard lock(core_->routes_mutex);
        if (core_->closed) return tl::unexpected(BrokerError::io("not connected to TWS"));
        core_->by_order[order_id].push_back(std::move(sender));
    }
    if (auto sent = core_->write(*payload); !sent) return tl::unexpected(sent.error());
    return Subscription(std::move(receiver), order_id);
}

Result<Subscription> TwsClient::request_matching_symbols(std::string_view pattern) {
    const auto id = next_request_id();
    return request(id, to_result(encode_req_matching_symbols(id, pattern)));
}

Result<Subscription> TwsClient::request_contract_details(std::string_view symbol) {
    const auto id = next_request_id();
    return request(id, to_result(encode_req_contract_data(server_version_, id, symbol)));
}

// Registers a stream for the ticks of every id from request_market_data; nothing is sent.
Result<Subscription> TwsClient::market_data() {
    auto receiver = core_->add(core_->market_data_streams);
    if (!receiver) return tl::unexpected(receiver.error());
    return Subscription(std::move(*receiver));
}

Result<void> TwsClient::request_market_data_type(std::int32_t type) {
    return send(encode_req_market_data_type(type));
}

// The id goes into market_data_ids before the write so the first ticks are kept, and it is taken
// out again if the write fails. The returned id lets the caller pick its own ticks from the shared
// streams.
Result<std::int32_t> TwsClient::request_market_data(const Contract& contract) {
    const auto id = next_request_id();
    auto payload = encode_req_mkt_data(id, contract);
    if (!payload) return tl::unexpected(BrokerError::config(payload.error()));
    {
        std::lock_guard lock(core_->routes_mutex);
        if (core_->closed) return tl::unexpected(BrokerError::io("not connected to TWS"));
        core_->market_data_ids.insert(id);
    }
    if (auto sent = core_->write(*payload); !sent) {
        std::lock_guard lock(core_->routes_mutex);
        core_->market_data_ids.erase(id);
        return tl::unexpected(sent.error());
    }
    return id;
}

// Removing the id first means ticks still in flight are dropped by to_market_data.
Result<void> TwsClient::cancel_market_data(std::int32_t req_id) {
    {
        std::lock_guard lock(core_->routes_mutex);
        core_->market_data_ids.erase(req_id);
    }
    return send(encode_cancel_mkt_data(req_id));
}

}  // namespace tessaline::tws
