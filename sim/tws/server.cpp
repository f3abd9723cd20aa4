/*
 * Runs a loopback TCP server that speaks enough of the client protocol to answer requests from a
 * Scenario. start opens the listening socket and an acceptor thread; that thread also fires
 * scheduled drops and restarts. Each accepted socket gets a Connection and its own serving thread,
 * which checks the greeting, assembles frames and records every request. Once START_API has made
 * the connection ready, requests are dispatched through the Handlers table. Shared state is
 * guarded by mutex_: the connection list, live orders, next order id, recorded requests and
 * request counts. Each Connection's socket writes go through its own write_mutex, so control calls
 * such as fill, drop and freeze can send from other threads. The destructor calls stop, which
 * joins every thread.
 */
#include "sim/tws/server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <set>

#include "core/ibkr/messages.h"
#include "core/ibkr/wire.h"

namespace tessaline::twssim {

using tws::FieldWriter;
using Clock = std::chrono::steady_clock;

namespace {

// Sent in place of a double field that has no value, as for a missing P&L figure and the many
// unset prices of an open order.
constexpr const char* k_unset_double = "1.7976931348623157E308";

// The version field that follows the id of these messages to the client.
namespace version {
constexpr int k_err_msg = 2;
constexpr int k_managed_accts = 1;
constexpr int k_next_valid_id = 1;
constexpr int k_current_time = 1;
constexpr int k_account_summary = 1;
constexpr int k_account_summary_end = 1;
constexpr int k_position_data = 3;
constexpr int k_position_end = 1;
constexpr int k_open_order_end = 1;
constexpr int k_contract_data_end = 1;
constexpr int k_contract_data = 8;
constexpr int k_tick_price = 6;
constexpr int k_tick_size = 6;
constexpr int k_market_data_type = 1;
}  // namespace version

// Yields an empty payload when the writer reports no result, so callers always get a string to
// send.
std::string finish(FieldWriter& w) { return w.finish().value_or(std::string()); }

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20 || u >= 0x7F) {
            out += fmt::format("\\u{:04x}", u);
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

// Bytes pass through unsigned char so that toupper sees a valid argument for every byte value.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Text that does not parse as a 64-bit integer gives nullopt.
std::optional<std::int64_t> to_int(std::string_view text) {
    auto v = tws::parse_int64(text);
    if (!v) return std::nullopt;
    return *v;
}

// The PLACE_ORDER field count a client must send at each server version.
std::size_t place_order_fields(int sv) {
    // Base 110, then one more at each of versions 158, 160, 162, 166 and 169, and one fewer from
    // 177. So version 157 expects 110, 176 expects 115 and 178 expects 114.
    std::size_t n = 110;
    if (sv >= 158) ++n;
    if (sv >= 160) ++n;
    if (sv >= 162) ++n;
    if (sv >= 166) ++n;
    if (sv >= 169) ++n;
    if (sv >= 177) --n;
    return n;
}

// From version 166 the error carries one more, empty, field after the message.
std::string encode_error(int sv, std::int32_t id, std::int32_t code, std::string_view message) {
    FieldWriter w;
    w.integer(tws::in::k_err_msg)
        .integer(version::k_err_msg)
        .integer(id)
        .integer(code)
        .text(message);
    if (sv >= 166) w.empty();
    return finish(w);
}

// The permanent id is 1000000 plus the order id, the same value encode_open_order sends, so order
// 1000 shows 1001000 in both. avg_fill_price is written both as the average and as the last fill
// price.
std::string encode_status(std::int32_t order_id, const StatusEntry& s, std::int32_t client_id) {
    FieldWriter w;
    w.integer(tws::in::k_order_status).integer(order_id).text(s.status).text(s.filled);
    w.text(s.remaining).number(s.avg_fill_price).integer(1000000 + order_id).integer(0);
    w.number(s.avg_fill_price).integer(client_id).empty().number(0.0);
    return finish(w);
}

}  // namespace

// Turns the "a|b|" notation into payload bytes, e.g. "4|2|" becomes 4, NUL, 2, NUL. The framing is
// added later by send.
std::string from_pipes(std::string_view pipes) {
    std::string out(pipes);
    std::replace(out.begin(), out.end(), '|', '\0');
    return out;
}

// Writes an open order for a stock routed SMART in USD, with fixed values for everything an
// OpenOrderEntry does not hold. The field list depends on sv: faProfile is gone from 177, and
// fields are added at 158, 160, 162 and 170. The count of fixed fields between the commented
// groups must not change.
std::string encode_open_order(int sv, const OpenOrderEntry& o) {
    FieldWriter w;
    w.integer(tws::in::k_open_order).integer(o.order_id).integer(o.con_id).text(o.symbol);
    w.text("STK").empty().number(0.0).text("?").empty().text("SMART").text("USD");
    w.text(o.symbol).text("NMS").text(o.action).text(o.quantity).text(o.order_type);
    w.number(o.limit_price.value_or(0.0)).number(o.aux_price.value_or(0.0)).text(o.tif);
    w.empty().text(o.account).text(o.open_close).integer(0).text(o.order_ref).integer(o.client_id);
    w.integer(1000000 + o.order_id).integer(0).integer(0).number(0.0).empty();
    // For order 1000 of 100 shares this gives "1001000.0/<account>/100".
    w.text(fmt::format("{}.0/{}/{}", 1000000 + o.order_id, o.account, o.quantity));
    w.empty(3);                                   // faGroup, faMethod, faPercentage
    if (sv < 177) w.empty();                      // faProfile
    w.empty(2).empty().empty().empty();           // modelCode, goodTillDate, rule80A, ...
    w.integer(0).empty().integer(-1).integer(0);  // shortSaleSlot .. auctionStrategy
    w.empty(5).integer(2147483647).integer(0).integer(0).integer(0).empty().integer(3);
    w.integer(0).integer(0).empty().integer(0).integer(0).empty().integer(0);
    w.empty(2);                                // deltaNeutralOrderType (none), deltaNeutralAuxPrice
    w.integer(0).integer(0).empty(4).empty();  // continuousUpdate .. comboLegsDescrip
    w.integer(0).integer(0).integer(0);        // combo legs, order combo legs, routing params
    w.integer(2147483647).integer(2147483647).empty();  // scale fields
    w.empty().integer(0).empty().text("IB").integer(0).integer(0).empty();
    w.integer(0).integer(0).text(o.state);
    // Nine unset doubles in a row.
    for (int i = 0; i < 9; ++i) w.text(k_unset_double);
    w.empty(3).empty().empty().integer(0).integer(0);  // commissions, warning, randomize
    w.integer(0);                                      // conditions
    w.text("None");
    for (int i = 0; i < 6; ++i) w.text(k_unset_double);
    w.integer(0).empty(3).integer(0).integer(1).integer(0).integer(0).integer(0);
    if (sv >= 158) w.empty();
    if (sv >= 160) w.empty();
    if (sv >= 162) w.integer(0);
    if (sv >= 170) w.integer(2147483647).integer(2147483647).text("Infinity").empty(2);
    return finish(w);
}

// Below version 164 the message carries a version and the mdSizeMultiplier field. Version 163 adds
// one trailing field and 164 and later add three.
std::string encode_contract_data(int sv, std::int32_t req_id, const ContractEntry& c) {
    FieldWriter w;
    w.integer(tws::in::k_contract_data);
    if (sv < 164) w.integer(version::k_contract_data);
    w.integer(req_id).text(c.symbol).text(c.sec_type).empty().number(0.0).empty();
    w.text(c.exchange).text(c.currency).text(c.symbol).text("NMS").text("NMS");
    w.integer(c.con_id).number(c.min_tick);
    if (sv < 164) w.integer(1);  // mdSizeMultiplier
    w.text(c.multiplier).text("LMT,MKT,STP").text("SMART," + c.primary_exchange);
    w.integer(1).integer(0).text(c.long_name).text(c.primary_exchange).empty();
    w.text(c.industry).text(c.category).text(c.category).text(c.time_zone_id);
    w.text(c.trading_hours).text(c.liquid_hours).empty(2);
    w.integer(1).text("ISIN").text("US0000000000");
    w.integer(1).empty(2).text("26,26").empty().text(c.stock_type);
    if (sv == 163) w.text("0.0001");
    if (sv >= 164) w.text("0.0001").text("0.0001").text("100");
    return finish(w);
}

// Per-socket state shared between the serving thread and control calls. The atomics are read
// across threads, while scheduled, market_data, market_data_type and mute are touched only by
// handlers that run on the serving thread.
struct TwsSimulator::Connection {
    int fd = -1;
    // Sequence number from connection_count_, starting at 1. It tags recorded requests.
    int id = 0;
    // Stays 0 until the version exchange; on_frame takes sv 0 to mean the next frame is the
    // version range.
    int sv = 0;
    // Stays -1 until START_API accepts a client id.
    std::int32_t client_id = -1;
    // Set by START_API. Only ready connections get broadcasts and have their requests dispatched.
    std::atomic<bool> ready{false};
    // Set when a drop or stop has shut the socket down, so that a frozen connection ends too.
    std::atomic<bool> shut{false};
    // Frozen: sends wait in `held` (both guarded by write_mutex) and the serving thread reads
    // nothing until the thaw.
    std::atomic<bool> frozen{false};
    std::string held;
    // A handshake fault has been played: everything the client sends from now on is ignored.
    bool mute = false;
    std::mutex write_mutex;
    // P&L messages and quote streams waiting for their time, by request id.
    std::multimap<Clock::time_point, std::pair<std::int32_t, std::string>> scheduled;
    // The market data type the client asked for, and its running market data requests.
    int market_data_type = 1;
    // Request ids whose ticks are running. A repeated id is refused with 322, and a cancel of an
    // id not in the set gets 300.
    std::set<std::int32_t> market_data;

    // Wraps the payload with tws::make_frame, then writes it or holds it while frozen.
    void send(const std::string& payload) { send_raw(tws::make_frame(payload)); }

    // The frozen check and the write share write_mutex. A thaw that flushes held therefore
    // finishes before any newer bytes go out, and frames keep their order.
    void send_raw(std::string_view rest) {
        std::lock_guard lock(write_mutex);
        if (frozen) {
            held.append(rest);
            return;
        }
        write_all(rest);
    }

    // Freezing only sets the flag. Thawing writes everything held in one write under the same
    // lock, so three messages queued while frozen go out before any send waiting on that lock.
    void set_frozen(bool on) {
        std::lock_guard lock(write_mutex);
        frozen = on;
        if (on || held.empty()) return;
        write_all(held);
        held.clear();
    }

  private:
    // The caller holds write_mutex.
    void write_all(std::string_view rest) const {
        while (!rest.empty()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. On a
            // zero return or any error other than EINTR, the unsent rest is dropped.
            const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return;
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }
};

// next_order_id_ starts from the scenario and later moves with placed orders and restarts.
TwsSimulator::TwsSimulator(Scenario scenario)
    : scenario_(std::move(scenario)), next_order_id_(scenario_.next_order_id) {}

TwsSimulator::~TwsSimulator() { stop(); }

// Opened under mutex_ because record writes to the same stream under it. trunc empties an existing
// file.
Result<void> TwsSimulator::record_to(const std::string& path) {
    std::lock_guard lock(mutex_);
    record_file_.emplace(path, std::ios::out | std::ios::trunc);
    if (!*record_file_) return tl::unexpected(BrokerError::io("cannot open " + path));
    return {};
}

// Binds only to 127.0.0.1. Port 0 lets the kernel pick one.
Result<std::uint16_t> TwsSimulator::start(std::uint16_t port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return tl::unexpected(BrokerError::io("socket failed"));
    // SO_REUSEADDR lets a fixed port be bound again while earlier connections on it linger in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0) {
        // errno is saved before close can overwrite it.
        const int error = errno;
        ::close(listen_fd_);
        listen_fd_ = -1;
        return tl::unexpected(BrokerError::io(
            fmt::format("cannot listen on 127.0.0.1:{}: {}", port, std::strerror(error))));
    }
    // getsockname reads back the port actually bound, which matters when port 0 was asked for; it
    // is returned and kept for address().
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
    return port_;
}

void TwsSimulator::stop() {
    // The exchange makes stop run once, so the destructor's call after an explicit stop does
    // nothing.
    if (stopping_.exchange(true)) return;
    // The acceptor is joined first, so no connection or thread can be added after threads_ is
    // taken below.
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        for (const auto& c : connections_) {
            // shut ends a frozen connection's wait, and shutdown wakes its poll or recv, so each
            // serving thread reaches its end. The joins happen outside mutex_ because each thread
            // takes mutex_ as it removes itself.
            c->shut = true;
            ::shutdown(c->fd, SHUT_RDWR);
        }
        threads = std::move(threads_);
    }
    for (auto& t : threads) t.join();
    // Closed only after the acceptor has stopped polling it.
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
}

std::string TwsSimulator::address() const { return fmt::format("127.0.0.1:{}", port_); }

// Returns a copy, so callers can inspect it while connections keep recording.
std::vector<Received> TwsSimulator::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

// Lists only ready connections, in the order they were accepted.
std::vector<std::int32_t> TwsSimulator::connected_client_ids() const {
    std::lock_guard lock(mutex_);
    std::vector<std::int32_t> ids;
    for (const auto& c : connections_) {
        if (c->ready) ids.push_back(c->client_id);
    }
    return ids;
}

// The connection list is copied under mutex_ and the sends happen outside it, so a slow socket
// never holds the lock. Each ready connection gets the status with its own client id.
void TwsSimulator::broadcast_order_status(std::int32_t order_id, const StatusEntry& status) {
    std::vector<std::shared_ptr<Connection>> targets;
    {
        std::lock_guard lock(mutex_);
        targets = connections_;
    }
    for (const auto& c : targets) {
        if (c->ready) c->send(encode_status(order_id, status, c->client_id));
    }
}

// Returns how many ready connections got the payload; connections still in the handshake are
// skipped.
std::size_t TwsSimulator::broadcast(std::string_view pipes) {
    std::vector<std::shared_ptr<Connection>> targets;
    {
        std::lock_guard lock(mutex_);
        targets = connections_;
    }
    std::size_t sent = 0;
    for (const auto& c : targets) {
        if (!c->ready) continue;
        c->send(from_pipes(pipes));
        ++sent;
    }
    return sent;
}

// Locks mutex_ and then each write_mutex in turn. frozen_ also freezes connections accepted later,
// and the returned count includes connections not yet ready.
std::size_t TwsSimulator::freeze() {
    std::lock_guard lock(mutex_);
    frozen_ = true;
    for (const auto& c : connections_) c->set_frozen(true);
    return connections_.size();
}

// Flushes every connection's held writes. Serving threads resume reading once their 10 ms sleep
// loop sees the flag cleared.
std::size_t TwsSimulator::thaw() {
    std::lock_guard lock(mutex_);
    frozen_ = false;
    for (const auto& c : connections_) c->set_frozen(false);
    return connections_.size();
}

// Looks for the order among live orders first, then the scenario's, where the last entry with the
// id wins. A cancelled or already filled order gives nullopt, which control reports as an unknown
// order.
std::optional<std::size_t> TwsSimulator::fill(std::int32_t order_id) {
    std::optional<OpenOrderEntry> order;
    std::vector<std::shared_ptr<Connection>> targets;
    {
        std::lock_guard lock(mutex_);
        if (auto live = live_orders_.find(order_id); live != live_orders_.end()) {
            order = live->second;
        } else {
            for (const auto& o : scenario_.open_orders) {
                if (o.order_id == order_id) order = o;
            }
        }
        if (!order || order->state == "Cancelled" || order->state == "Filled") return std::nullopt;
        order->state = "Filled";
        // The whole quantity is filled with nothing remaining. The average price is the limit
        // price, or 0 for an order without one.
        order->status = StatusEntry{"Filled", order->quantity, "0", order->limit_price.value_or(0)};
        // Storing the filled copy hides the scenario entry from later open order requests and
        // makes a second fill return nullopt.
        live_orders_[order_id] = *order;
        // Runs with mutex_ held, because it changes scenario_.positions, which req_positions
        // copies under the same lock.
        move_position(*order);
        targets = connections_;
    }
    std::size_t sent = 0;
    for (const auto& c : targets) {
        if (!c->ready) continue;
        // Every ready connection gets the open order and its status, not only the one that placed
        // the order.
        send_open_order(*c, *order);
        ++sent;
    }
    return sent;
}

// Shifts the first STK position with the order's account and symbol: plus the quantity for BUY,
// minus it otherwise. So held "100" and a SELL of "30" become 70. Text that does not parse counts
// as 0. With no such position, a new one is appended with exchange NASDAQ, the header's defaults
// and avg_cost 0.
void TwsSimulator::move_position(const OpenOrderEntry& order) {
    const double filled = tws::parse_number(order.quantity).value_or(std::nullopt).value_or(0);
    const double change = order.action == "BUY" ? filled : -filled;
    for (auto& p : scenario_.positions) {
        if (p.account != order.account || p.symbol != order.symbol || p.sec_type != "STK") continue;
        const double held = tws::parse_number(p.position).value_or(std::nullopt).value_or(0);
        p.position = fmt::format("{}", held + change);
        return;
    }
    PositionEntry added;
    added.account = order.account;
    added.con_id = order.con_id;
    added.symbol = order.symbol;
    added.exchange = "NASDAQ";
    added.position = fmt::format("{}", change);
    scenario_.positions.push_back(std::move(added));
}

// Every connection is shut and counted, ready or not. Only connections that were ready have their
// client id held in lingering_ids_, until now plus client_id_linger_ms (1000 ms by default).
// Clearing ready at once makes broadcasts skip them.
std::size_t TwsSimulator::drop() {
    std::lock_guard lock(mutex_);
    const auto until = Clock::now() + std::chrono::milliseconds(scenario_.client_id_linger_ms);
    std::size_t dropped = 0;
    for (const auto& c : connections_) {
        // The connection's thread sees the end, closes the socket and forgets the connection.
        if (c->ready.exchange(false)) {
            lingering_ids_[c->client_id] = until;
        }
        c->shut = true;
        ::shutdown(c->fd, SHUT_RDWR);
        ++dropped;
    }
    return dropped;
}

// The id moves on before the drop so that reconnecting clients are told the new value: 1000 plus
// the default step of 1000 gives 2000. The lock is released first because drop takes mutex_
// itself.
std::size_t TwsSimulator::restart() {
    {
        std::lock_guard lock(mutex_);
        next_order_id_ += scenario_.restart_order_id_step;
    }
    return drop();
}

// Only the three connectivity codes have texts; any other code sends nothing and returns 0. Each
// ready connection gets the notice with id -1 in its own version's error layout.
std::size_t TwsSimulator::notice(int code) {
    static const std::map<int, std::string_view> k_texts = {
        {1100, "Connectivity between IB and Trader Workstation has been lost."},
        {1101, "Connectivity between IB and Trader Workstation has been restored - data lost."},
        {1102,
         "Connectivity between IB and Trader Workstation has been restored - data maintained."},
    };
    const auto text = k_texts.find(code);
    if (text == k_texts.end()) return 0;
    std::vector<std::shared_ptr<Connection>> targets;
    {
        std::lock_guard lock(mutex_);
        targets = connections_;
    }
    std::size_t sent = 0;
    for (const auto& c : targets) {
        if (!c->ready) continue;
        c->send(encode_error(c->sv, -1, code, text->second));
        ++sent;
    }
    return sent;
}

// Takes one command line, trailing newline or spaces allowed, and returns a one-line reply: "fill
// 1000" with two ready clients gives "filled 2". A notice with no number, or with a code other
// than 1100, 1101 or 1102, falls through to "unknown command".
std::string TwsSimulator::control(std::string_view line) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.remove_suffix(1);
    if (line == "drop") return fmt::format("dropped {}", drop());
    if (line == "restart") return fmt::format("restarted {}", restart());
    if (line.rfind("notice ", 0) == 0) {
        const auto code = to_int(line.substr(7));
        const std::size_t sent = code ? notice(static_cast<int>(*code)) : 0;
        if (code && (*code == 1100 || *code == 1101 || *code == 1102))
            return fmt::format("notice {} sent {}", *code, sent);
    }
    if (line.rfind("inject ", 0) == 0) return fmt::format("injected {}", broadcast(line.substr(7)));
    if (line == "freeze") return fmt::format("frozen {}", freeze());
    if (line == "thaw") return fmt::format("thawed {}", thaw());
    if (line.rfind("fill ", 0) == 0) {
        const auto order_id = to_int(line.substr(5));
        // A non-numeric id skips fill and is answered as an unknown order.
        const auto sent = order_id ? fill(static_cast<std::int32_t>(*order_id)) : std::nullopt;
        if (sent) return fmt::format("filled {}", *sent);
        return fmt::format("unknown order: {}", line.substr(5));
    }
    return fmt::format("unknown command: {}", line);
}

// The acceptor calls this on every pass, at most about 50 ms apart, so a fault can fire up to that
// late. A repeating drop moves its deadline by drop_every_ms from the old deadline, not from now.
// A restart fires once.
void TwsSimulator::run_schedule() {
    const auto now = Clock::now();
    bool drop_due = false;
    bool restart_due = false;
    {
        std::lock_guard lock(mutex_);
        if (next_drop_ && *next_drop_ <= now) {
            drop_due = true;
            if (scenario_.drop_every_ms > 0)
                *next_drop_ += std::chrono::milliseconds(scenario_.drop_every_ms);
            else
                next_drop_.reset();
        }
        if (next_restart_ && *next_restart_ <= now) {
            restart_due = true;
            next_restart_.reset();
        }
    }
    // Both run after the lock is released because they take mutex_. When both fall due together
    // the restart goes first, and its own drop already shuts every socket.
    if (restart_due) restart();
    if (drop_due) drop();
}

// The 50 ms poll bounds how long stop waits for this loop and how late run_schedule fires.
void TwsSimulator::accept_loop() {
    while (!stopping_) {
        run_schedule();
        pollfd pfd{listen_fd_, POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // TCP_NODELAY sends each small frame at once instead of holding it to coalesce with later
        // ones.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        // The lock is held for the rest of the pass, so freeze cannot run between reading frozen_
        // and adding the connection to the list it walks.
        std::lock_guard lock(mutex_);
        c->frozen = frozen_;
        c->id = ++connection_count_;
        connections_.push_back(c);
        // The thread holds its own shared_ptr, so the Connection stays alive after it leaves
        // connections_ while broadcasts may still hold copies.
        threads_.emplace_back([this, c] { serve(c); });
    }
}

// Every request is kept in memory. With a record file, each request also becomes one JSON line
// with connection, msg_id, fields and payload_hex, flushed at once so readers of the file see it
// immediately.
void TwsSimulator::record(const Received& r) {
    std::lock_guard lock(mutex_);
    received_.push_back(r);
    if (!record_file_) return;
    std::string line =
        fmt::format("{{\"connection\":{},\"msg_id\":{},\"fields\":[", r.connection, r.msg_id);
    for (std::size_t i = 0; i < r.fields.size(); ++i) {
        if (i > 0) line += ",";
        line += json_string(r.fields[i]);
    }
    line += "],\"payload_hex\":\"";
    // Each payload byte becomes two lowercase hex digits, NUL separators included.
    for (const char ch : r.payload) line += fmt::format("{:02x}", static_cast<unsigned char>(ch));
    line += "\"}\n";
    *record_file_ << line;
    record_file_->flush();
}

// The requests, one handler each; the table at the end maps message ids to them. A handler
// answers on the connection it got the request from.
struct TwsSimulator::Handlers {
    // A request's fields; fields[0] is its message id. Fields past the end read as empty.
    struct Request {
        // A reference, so a Request must not outlive the fields vector it was built from.
        const std::vector<std::string>& fields;
        std::string text(std::size_t i) const { return i < fields.size() ? fields[i] : ""; }
        // Missing or non-numeric fields read as 0, and values are narrowed to 32 bits.
        std::int32_t int32(std::size_t i) const {
            return static_cast<std::int32_t>(to_int(text(i)).value_or(0));
        }
    };
    using Handler = void (*)(TwsSimulator&, Connection&, const Request&);

    // Accounts are joined with commas, so two accounts A and B give "A,B" and no accounts give an
    // empty field.
    static std::string managed_accounts_message(const TwsSimulator& sim) {
        std::string list;
        for (const auto& a : sim.scenario_.accounts) list += (list.empty() ? "" : ",") + a;
        FieldWriter w;
        w.integer(tws::in::k_managed_accts).integer(version::k_managed_accts).text(list);
        return finish(w);
    }

    // Reads next_order_id_ under mutex_ because place_order on other connections and restart
    // change it.
    static std::string next_valid_id_message(TwsSimulator& sim) {
        std::int32_t next = 0;
        {
            std::lock_guard lock(sim.mutex_);
            next = sim.next_order_id_;
        }
        FieldWriter w;
        w.integer(tws::in::k_next_valid_id).integer(version::k_next_valid_id).integer(next);
        return finish(w);
    }

    // The version range "v<min>..<max>[ options]" (without a trailing NUL), answered with the
    // server version and the connection time, unless the scenario plays a handshake fault.
    static After version_range(TwsSimulator& sim, Connection& c, const std::string& payload) {
        const Scenario& scenario = sim.scenario_;
        // Recorded with msg_id -1 and the raw text as its only field, since this payload has no
        // message id.
        sim.record({c.id, -1, {payload}, payload});
        // close_during_handshake is checked first and wins over any handshake_fault.
        if (scenario.close_during_handshake) return After::Close;
        if (scenario.handshake_fault == "no_version") {
            // mute makes serve discard every later frame, so the client waits for an answer that
            // never comes.
            c.mute = true;
            return After::Continue;
        }
        if (scenario.handshake_fault == "oversized_frame") {
            // A length of 16 MiB + 1, then a little of the announced payload.
            c.send_raw(
                std::string("\x01\x00\x00\x01"
                            "178\0",
                            8));
            c.mute = true;
            return After::Continue;
        }
        int min = 0, max = 0;
        // A payload of "v100..187" against the default 178 gives server version 178, and a client
        // whose max is 170 gets 170. A client whose min is above the chosen version, or text that
        // does not match, is closed.
        if (std::sscanf(payload.c_str(), "v%d..%d", &min, &max) != 2) return After::Close;
        const int sv = std::min(scenario.server_version, max);
        if (sv < min) return After::Close;
        // Setting sv ends the handshake for on_frame; later frames are split into fields.
        c.sv = sv;
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&now, &tm);
        char when[32];
        // The reply is the chosen version followed by the connection time in UTC, shaped "YYYYMMDD
        // HH:MM:SS GMT", with no message id.
        std::strftime(when, sizeof when, "%Y%m%d %H:%M:%S GMT", &tm);
        FieldWriter w;
        w.integer(sv).text(when);
        c.send(finish(w));
        return After::Continue;
    }

    // START_API: a client id in use by another ready connection is refused (error 326, then
    // the connection closes); otherwise the accounts, the next valid id, the farm notices and
    // the scenario's injected messages.
    static After start_api(TwsSimulator& sim, Connection& c, const Request& r) {
        // The client id is the third field; a missing or non-numeric one counts as 0.
        const std::int64_t client_id = r.fields.size() > 2 ? to_int(r.fields[2]).value_or(0) : 0;
        bool duplicate = false;
        {
            std::lock_guard lock(sim.mutex_);
            // The check and the claim share one lock, so two connections with the same id cannot
            // both become ready.
            for (const auto& other : sim.connections_) {
                if (other.get() != &c && other->ready && other->client_id == client_id) {
                    duplicate = true;
                }
            }
            const auto now = Clock::now();
            // A lingering id keeps refusing reconnects until its hold time has passed.
            if (auto held = sim.lingering_ids_.find(static_cast<std::int32_t>(client_id));
                held != sim.lingering_ids_.end() && held->second > now) {
                duplicate = true;
            }
            if (!duplicate) {
                c.client_id = static_cast<std::int32_t>(client_id);
                c.ready = true;
                // The fault timers start with the first successful START_API over the simulator's
                // life, and only once.
                if (!sim.schedule_started_) {
                    sim.schedule_started_ = true;
                    const Scenario& s = sim.scenario_;
                    if (s.drop_after_ms > 0)
                        sim.next_drop_ = now + std::chrono::milliseconds(s.drop_after_ms);
                    if (s.restart_after_ms > 0)
                        sim.next_restart_ = now + std::chrono::milliseconds(s.restart_after_ms);
                }
            }
        }
        // The refusal goes out before the close, so the client can read error 326.
        if (duplicate) {
            c.send(encode_error(c.sv, -1, 326,
                                "Unable to connect as the client id is already in use. "
                                "Retry with a unique client id."));
            return After::Close;
        }
        // Sent in this order: accounts, next valid id, three farm notices with id -1, then each
        // injected payload.
        c.send(managed_accounts_message(sim));
        c.send(next_valid_id_message(sim));
        c.send(encode_error(c.sv, -1, 2104, "Market data farm connection is OK:usfarm"));
        c.send(encode_error(c.sv, -1, 2106, "HMDS data farm connection is OK:ushmds"));
        c.send(encode_error(c.sv, -1, 2158, "Sec-def data farm connection is OK:secdefnj"));
        for (const auto& raw : sim.scenario_.inject) c.send(from_pipes(raw));
        return After::Continue;
    }

    // Whether the scenario keeps this request unanswered: always, or on its n-th occurrence.
    static bool silenced(TwsSimulator& sim, int msg) {
        const Scenario& scenario = sim.scenario_;
        // A message listed in silent returns here and is never counted toward silent_on.
        if (std::find(scenario.silent.begin(), scenario.silent.end(), msg) != scenario.silent.end())
            return true;
        const auto once = scenario.silent_on.find(msg);
        if (once == scenario.silent_on.end()) return false;
        int occurrence = 0;
        {
            std::lock_guard lock(sim.mutex_);
            // The count is shared across connections and kept under mutex_. With {61: [1, 3]}, the
            // first and third positions requests of the run go unanswered and the second is
            // answered.
            occurrence = ++sim.request_counts_[msg];
        }
        return std::find(once->second.begin(), once->second.end(), occurrence) !=
               once->second.end();
    }

    // The scenario's extra messages for this request, "{req}" replaced by its request id.
    static void inject(TwsSimulator& sim, Connection& c, int msg, const Request& r) {
        const auto injected = sim.scenario_.inject_on_request.find(msg);
        if (injected == sim.scenario_.inject_on_request.end()) return;
        // The request id sits after the version field in the versioned requests.
        const bool versioned = msg == tws::out::k_req_account_summary ||
                               msg == tws::out::k_req_contract_data ||
                               msg == tws::out::k_req_mkt_data;
        // The account summary, contract data and market data requests carry their request id in
        // field 2; the others carry it in field 1.
        const std::string req = r.text(versioned ? 2 : 1);
        for (std::string raw : injected->second) {
            // Every "{req}" is replaced before the pipes become NULs, e.g. "4|2|{req}|200|x|" for
            // request 7 becomes "4|2|7|200|x|".
            for (auto at = raw.find("{req}"); at != std::string::npos; at = raw.find("{req}")) {
                raw.replace(at, 5, req);
            }
            c.send(from_pipes(raw));
        }
    }

    static void req_managed_accounts(TwsSimulator& sim, Connection& c, const Request&) {
        c.send(managed_accounts_message(sim));
    }

    static void req_ids(TwsSimulator& sim, Connection& c, const Request&) {
        c.send(next_valid_id_message(sim));
    }

    static void req_current_time(TwsSimulator&, Connection& c, const Request&) {
        FieldWriter w;
        w.integer(tws::in::k_current_time).integer(version::k_current_time);
        // Seconds since the epoch, from std::time.
        w.integer(std::time(nullptr));
        c.send(finish(w));
    }

    // The summary rows whose tag was asked for ("$LEDGER:ALL" asks for the ledger rows).
    static void req_account_summary(TwsSimulator& sim, Connection& c, const Request& r) {
        // The request id is field 2 and the tag list is field 4.
        const std::int32_t req = r.int32(2);
        std::vector<std::string> tags;
        const std::string list = r.text(4);
        std::size_t begin = 0;
        // The <= keeps a trailing empty piece: "A,B" gives A and B, "A," gives A and an empty tag.
        // An empty list gives one empty tag, which matches no row.
        while (begin <= list.size()) {
            auto comma = list.find(',', begin);
            if (comma == std::string::npos) comma = list.size();
            tags.push_back(list.substr(begin, comma - begin));
            begin = comma + 1;
        }
        const bool ledger = std::find(tags.begin(), tags.end(), "$LEDGER:ALL") != tags.end();
        for (const auto& row : sim.scenario_.summary) {
            // Ledger rows go out only when $LEDGER:ALL is listed, whatever their tag. Other rows
            // need their exact tag.
            const bool wanted =
                row.ledger ? ledger : std::find(tags.begin(), tags.end(), row.tag) != tags.end();
            if (!wanted) continue;
            FieldWriter w;
            w.integer(tws::in::k_account_summary).integer(version::k_account_summary);
            w.integer(req).text(row.account).text(row.tag).text(row.value).text(row.currency);
            c.send(finish(w));
        }
        // The end message is always sent, even when no row matched.
        FieldWriter end;
        end.integer(tws::in::k_account_summary_end).integer(version::k_account_summary_end);
        end.integer(req);
        c.send(finish(end));
    }

    static void req_positions(TwsSimulator& sim, Connection& c, const Request&) {
        std::vector<PositionEntry> positions;
        {
            std::lock_guard lock(sim.mutex_);
            positions = sim.scenario_.positions;  // a fill moves them
        }
        for (const auto& p : positions) {
            FieldWriter w;
            w.integer(tws::in::k_position_data).integer(version::k_position_data);
            w.text(p.account).integer(p.con_id);
            w.text(p.symbol).text(p.sec_type).empty().number(0.0).empty().empty();
            w.text(p.exchange).text(p.currency).text(p.symbol).text(p.symbol);
            w.text(p.position).number(p.avg_cost);
            c.send(finish(w));
        }
        FieldWriter end;
        end.integer(tws::in::k_position_end).integer(version::k_position_end);
        c.send(finish(end));
    }

    // The scenario's P&L messages, scheduled pnl_interval_ms apart from now.
    static void req_pnl(TwsSimulator& sim, Connection& c, const Request& r) {
        // The request id is field 1.
        const std::int32_t req = r.int32(1);
        // The first message is due at once and goes out on the serving loop's next pass. With
        // three entries and the default 200 ms, the others follow at 200 and 400 ms. No end
        // message is sent.
        auto at = Clock::now();
        for (const auto& p : sim.scenario_.pnl) {
            FieldWriter w;
            w.integer(tws::in::k_pnl).integer(req);
            // A figure the scenario leaves unset goes out as k_unset_double.
            for (const auto& v : {p.daily, p.unrealized, p.realized}) {
                if (v) {
                    w.number(*v);
                } else {
                    w.text(k_unset_double);
                }
            }
            c.scheduled.emplace(at, std::make_pair(req, finish(w)));
            at += std::chrono::milliseconds(sim.scenario_.pnl_interval_ms);
        }
    }

    // Removes every scheduled message with this request id, P&L and quote stream alike, since both
    // share the one map.
    static void unschedule(Connection& c, std::int32_t req) {
        for (auto it = c.scheduled.begin(); it != c.scheduled.end();) {
            it = it->second.first == req ? c.scheduled.erase(it) : std::next(it);
        }
    }

    static void cancel_pnl(TwsSimulator&, Connection& c, const Request& r) {
        unschedule(c, r.int32(1));
    }

    static void req_market_data_type(TwsSimulator&, Connection& c, const Request& r) {
        // The type is only remembered here; req_mkt_data treats 3 and 4 as delayed.
        c.market_data_type = r.int32(2);
    }

    // attributes is sent as given: the bid and ask ticks use 1 and the last tick uses 0.
    static std::string tick_price(std::int32_t req, int type, double price, std::string_view size,
                                  int attributes) {
        FieldWriter w;
        w.integer(tws::in::k_tick_price).integer(version::k_tick_price).integer(req);
        w.integer(type).number(price).text(size).integer(attributes);
        return finish(w);
    }

    // A streaming request: by contract id, or by symbol when the id is 0. The answer: the
    // market data type, the tick parameters, then bid, ask and last with their sizes (live or
    // delayed ids, as the account and the requested type allow), and the scenario's stream.
    static void req_mkt_data(TwsSimulator& sim, Connection& c, const Request& r) {
        const Scenario& scenario = sim.scenario_;
        const std::int32_t req = r.int32(2);
        // The field count is checked before anything else, so a wrong count gets 321 even for an
        // unknown contract.
        if (r.fields.size() != 20) {
            c.send(encode_error(c.sv, req, 321,
                                fmt::format("Error validating request.-'bW' : cause - expected "
                                            "20 fields, got {}",
                                            r.fields.size())));
            return;
        }
        if (c.market_data.count(req)) {
            c.send(encode_error(c.sv, req, 322,
                                "Error processing request.-'bR' : cause - Duplicate ticker id"));
            return;
        }
        const std::int32_t con_id = r.int32(3);
        const std::string symbol = r.text(4);
        const QuoteEntry* quote = nullptr;
        // The last matching quote wins. A con_id of 0 switches the match to the symbol.
        for (const auto& q : scenario.quotes) {
            if (con_id != 0 ? q.con_id == con_id : q.symbol == symbol) quote = &q;
        }
        if (quote == nullptr) {
            c.send(encode_error(c.sv, req, 200,
                                "No security definition has been found for the request"));
            return;
        }
        const int type = c.market_data_type;
        const bool delayed_asked = type == 3 || type == 4;
        // On an account without live data, any type other than 3 or 4 ends with 354. The request
        // is not registered, so a later cancel of it gets 300.
        if (scenario.no_live_market_data && !delayed_asked) {
            c.send(encode_error(
                c.sv, req, 354,
                "Requested market data is not subscribed. Check API status by selecting the "
                "Account menu then under Management choose Market Data Subscription Manager "
                "and/or the Configure menu then API then Settings.Delayed market data is "
                "available."));
            return;
        }
        const bool delayed = scenario.no_live_market_data;
        // Registered before the answer, so a repeated id on this connection is refused with 322.
        c.market_data.insert(req);
        FieldWriter kind;
        kind.integer(tws::in::k_market_data_type).integer(version::k_market_data_type);
        // Live data reports type 1 whatever was asked for; delayed data echoes the asked 3 or 4.
        kind.integer(req).integer(delayed ? type : 1);
        c.send(finish(kind));
        if (delayed) {
            c.send(encode_error(
                c.sv, req, 10167,
                "Requested market data is not subscribed. Displaying delayed market data."));
        }
        FieldWriter params;
        params.integer(tws::in::k_tick_req_params).integer(req).number(0.01).text("9c0001");
        params.integer(3);
        c.send(finish(params));
        const int bid = delayed ? tws::tick::k_delayed_bid : tws::tick::k_bid;
        const int ask = delayed ? tws::tick::k_delayed_ask : tws::tick::k_ask;
        const int last = delayed ? tws::tick::k_delayed_last : tws::tick::k_last;
        const int bid_size = delayed ? tws::tick::k_delayed_bid_size : tws::tick::k_bid_size;
        c.send(tick_price(req, bid, quote->bid, quote->bid_size, 1));
        c.send(tick_price(req, ask, quote->ask, quote->ask_size, 1));
        c.send(tick_price(req, last, quote->last, quote->last_size, 0));
        // The size again on its own, as TWS repeats it.
        FieldWriter size;
        size.integer(tws::in::k_tick_size).integer(version::k_tick_size).integer(req);
        // The repeated size uses the bid size tick, live or delayed as chosen above, and the
        // quote's bid size.
        size.integer(bid_size).text(quote->bid_size);
        c.send(finish(size));
        // The stream: bid and ask move by a cent in turn.
        auto at = Clock::now();
        for (int i = 0; i < scenario.quote_stream_count; ++i) {
            at += std::chrono::microseconds(scenario.quote_stream_interval_us);
            // step is +0.01 for i 0 and 1, -0.01 for 2 and 3, and so on. Each tick is relative to
            // the quote, not to the previous tick: a bid of 196.50 goes 196.51, 196.49, 196.51.
            // The first tick comes one interval after now, so four ticks at 1000 us land at 1, 2,
            // 3 and 4 ms.
            const double step = 0.01 * ((i / 2) % 2 == 0 ? 1 : -1);
            const bool is_bid = i % 2 == 0;
            c.scheduled.emplace(
                at, std::make_pair(req, tick_price(req, is_bid ? bid : ask,
                                                   (is_bid ? quote->bid : quote->ask) + step,
                                                   is_bid ? quote->bid_size : quote->ask_size, 1)));
        }
    }

    // Stops the request's ticks; an id that is not running is error 300.
    static void cancel_mkt_data(TwsSimulator&, Connection& c, const Request& r) {
        // The request id is field 2.
        const std::int32_t req = r.int32(2);
        if (c.market_data.erase(req) == 0) {
            c.send(
                encode_error(c.sv, req, 300, fmt::format("Can't find EId with tickerId:{}", req)));
            return;
        }
        // Scheduled stream ticks for the id are dropped, along with any P&L messages sharing the
        // same id.
        unschedule(c, req);
    }

    // The scenario's open orders that this run has not replaced, then the live ones neither
    // cancelled nor filled.
    static void req_open_orders(TwsSimulator& sim, Connection& c, const Request&) {
        std::vector<OpenOrderEntry> orders;
        {
            // Both lists are copied under mutex_ and sent after it is released, scenario orders
            // first, then live ones.
            std::lock_guard lock(sim.mutex_);
            for (const auto& o : sim.scenario_.open_orders) {
                // A scenario order that has been filled, cancelled or replaced by a placed order
                // with its id is left to the live list, which skips it if it is cancelled or
                // filled.
                if (!sim.live_orders_.count(o.order_id)) orders.push_back(o);
            }
            for (const auto& [oid, o] : sim.live_orders_) {
                if (o.state != "Cancelled" && o.state != "Filled") orders.push_back(o);
            }
        }
        for (const auto& o : orders) sim.send_open_order(c, o);
        FieldWriter end;
        end.integer(tws::in::k_open_order_end).integer(version::k_open_order_end);
        c.send(finish(end));
    }

    // A request with the field count of the connection's server version becomes a live
    // order, answered with its open order and status; any other count is error 320.
    static void place_order(TwsSimulator& sim, Connection& c, const Request& r) {
        const std::int32_t order_id = r.int32(1);
        // At version 178 a request must have exactly 114 fields. The count is checked before any
        // field is read.
        if (r.fields.size() != place_order_fields(c.sv)) {
            c.send(encode_error(c.sv, order_id, 320,
                                fmt::format("Error reading request: expected {} fields, got {}",
                                            place_order_fields(c.sv), r.fields.size())));
            return;
        }
        OpenOrderEntry o;
        o.order_id = order_id;
        o.symbol = r.text(3);
        o.action = r.text(16);
        o.quantity = r.text(17);
        o.order_type = r.text(18);
        // A limit or aux price that does not parse leaves the optional empty, and
        // encode_open_order sends it as 0.
        o.limit_price = tws::parse_number(r.text(19)).value_or(std::nullopt);
        o.aux_price = tws::parse_number(r.text(20)).value_or(std::nullopt);
        o.tif = r.text(21);
        o.account = r.text(23);
        o.open_close = r.text(24);
        o.order_ref = r.text(26);
        o.client_id = c.client_id;
        o.state = "Submitted";
        o.status = StatusEntry{"Submitted", "0", o.quantity, 0.0};
        o.status_first = sim.scenario_.status_before_open_order;
        // con_id comes from the last scenario symbol with the same name, and stays 0 if there is
        // none.
        for (const auto& s : sim.scenario_.symbols) {
            if (s.symbol == o.symbol) o.con_id = s.con_id;
        }
        {
            std::lock_guard lock(sim.mutex_);
            // Placing an id that is already live replaces it, so a modify resets the order to
            // Submitted.
            sim.live_orders_[order_id] = o;
            // next_order_id_ never goes down: placing 1005 while it is 1000 makes it 1006, while
            // placing 900 leaves it alone.
            sim.next_order_id_ = std::max(sim.next_order_id_, order_id + 1);
        }
        // Only the placing connection is told. The status follows or precedes the open order as
        // status_before_open_order says.
        sim.send_open_order(c, o);
    }

    // A refusal from the scenario, error 10147 for an unknown or cancelled order, 10148 for a
    // filled one, otherwise
    // PendingCancel, Cancelled and error 202.
    static void cancel_order(TwsSimulator& sim, Connection& c, const Request& r) {
        // The order id is the third field.
        const std::int32_t order_id = r.int32(2);
        // A scripted refusal applies whether or not the order exists, and changes nothing.
        if (const auto refusal = sim.scenario_.cancel_refusals.find(order_id);
            refusal != sim.scenario_.cancel_refusals.end()) {
            c.send(encode_error(c.sv, order_id, refusal->second.code, refusal->second.message));
            return;
        }
        std::optional<OpenOrderEntry> order;
        bool filled = false;
        {
            std::lock_guard lock(sim.mutex_);
            if (auto live = sim.live_orders_.find(order_id); live != sim.live_orders_.end()) {
                filled = live->second.state == "Filled";
                // A live cancelled order leaves both order and filled unset, so it gets 10147 like
                // an unknown id.
                if (live->second.state != "Cancelled" && !filled) order = live->second;
            } else {
                // A scenario order that is not yet live is cancelled by copying it into
                // live_orders_.
                for (const auto& o : sim.scenario_.open_orders) {
                    if (o.order_id == order_id) order = o;
                }
            }
            if (order) {
                order->state = "Cancelled";
                order->status = StatusEntry{"Cancelled", "0", order->quantity, 0.0};
                sim.live_orders_[order_id] = *order;
            }
        }
        if (filled) {
            c.send(encode_error(c.sv, order_id, 10148,
                                fmt::format("OrderId {} that needs to be cancelled cannot be "
                                            "cancelled, state: Filled.",
                                            order_id)));
            return;
        }
        if (!order) {
            c.send(encode_error(
                c.sv, order_id, 10147,
                fmt::format("OrderId {} that needs to be cancelled is not found.", order_id)));
            return;
        }
        // Sends PendingCancel, then the stored Cancelled status, then error 202, all with the
        // order's own client id even when another connection cancels it.
        c.send(encode_status(order_id, StatusEntry{"PendingCancel", "0", order->quantity, 0.0},
                             order->client_id));
        c.send(encode_status(order_id, *order->status, order->client_id));
        c.send(encode_error(c.sv, order_id, 202, "Order Canceled - reason:"));
    }

    // Symbols that start with the pattern or whose description holds it, ignoring case.
    static void req_matching_symbols(TwsSimulator& sim, Connection& c, const Request& r) {
        const std::int32_t req = r.int32(1);
        // An empty pattern matches nothing, but the message still goes out with a count of 0.
        const std::string pattern = upper(r.text(2));
        std::vector<const SymbolEntry*> matches;
        for (const auto& s : sim.scenario_.symbols) {
            // For example, "app" becomes "APP" and matches a symbol described as "APPLE INC",
            // though "AAPL" does not start with it.
            if (!pattern.empty() && (upper(s.symbol).rfind(pattern, 0) == 0 ||
                                     upper(s.description).find(pattern) != std::string::npos)) {
                matches.push_back(&s);
            }
        }
        FieldWriter w;
        w.integer(tws::in::k_symbol_samples)
            .integer(req)
            .integer(static_cast<std::int64_t>(matches.size()));
        for (const auto* s : matches) {
            w.integer(s->con_id).text(s->symbol).text(s->sec_type).text(s->primary_exchange);
            w.text(s->currency).integer(static_cast<std::int64_t>(s->derivative_sec_types.size()));
            for (const auto& type : s->derivative_sec_types) w.text(type);
            // From version 176 each sample also carries its description and an empty field.
            if (c.sv >= 176) w.text(s->description).empty();
        }
        c.send(finish(w));
    }

    // Every contract of the symbol and security type, then the end; none is error 200.
    static void req_contract_data(TwsSimulator& sim, Connection& c, const Request& r) {
        const std::int32_t req = r.int32(2);
        // Symbol and security type are compared exactly, case included.
        const std::string symbol = r.text(4);
        const std::string sec_type = r.text(5);
        bool any = false;
        for (const auto& contract : sim.scenario_.contracts) {
            if (contract.symbol == symbol && contract.sec_type == sec_type) {
                c.send(encode_contract_data(c.sv, req, contract));
                any = true;
            }
        }
        // With no match, only error 200 is sent and the end message is left out.
        if (!any) {
            c.send(encode_error(c.sv, req, 200,
                                "No security definition has been found for the request"));
            return;
        }
        FieldWriter end;
        end.integer(tws::in::k_contract_data_end).integer(version::k_contract_data_end);
        end.integer(req);
        c.send(finish(end));
    }

    // handle searches this table in order. A listed id not found here is still recorded and gets
    // its injected payloads, but no answer. Both open order requests share one handler.
    static constexpr std::pair<int, Handler> k_table[] = {
        {tws::out::k_req_managed_accts, &req_managed_accounts},
        {tws::out::k_req_ids, &req_ids},
        {tws::out::k_req_current_time, &req_current_time},
        {tws::out::k_req_account_summary, &req_account_summary},
        {tws::out::k_req_positions, &req_positions},
        {tws::out::k_req_pnl, &req_pnl},
        {tws::out::k_cancel_pnl, &cancel_pnl},
        {tws::out::k_req_all_open_orders, &req_open_orders},
        {tws::out::k_req_open_orders, &req_open_orders},
        {tws::out::k_place_order, &place_order},
        {tws::out::k_cancel_order, &cancel_order},
        {tws::out::k_req_matching_symbols, &req_matching_symbols},
        {tws::out::k_req_contract_data, &req_contract_data},
        {tws::out::k_req_market_data_type, &req_market_data_type},
        {tws::out::k_req_mkt_data, &req_mkt_data},
        {tws::out::k_cancel_mkt_data, &cancel_mkt_data},
    };
};

void TwsSimulator::serve(std::shared_ptr<Connection> c) {
    std::string pending;
    bool greeted = false;
    tws::FrameAssembler assembler;
    char buffer[65536];
    for (;;) {
        // Once the connection is ready and the scenario says stop_reading, this wait ends only
        // when stopping_ is set.
        if (scenario_.stop_reading && c->ready) {
            // A TWS that hangs: the connection stays open and nothing is read from it.
            while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            break;
        }
        // A frozen TWS reads nothing and sends nothing due; requests wait in the socket.
        while (c->frozen && !c->shut) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Send the P&L messages that are due, then wait for input or the next one.
        int timeout_ms = -1;
        // Due messages go out in time order. The poll timeout is the wait until the next one, cut
        // to milliseconds plus 1 so the loop wakes just after it is due: 2.4 ms left gives 3. With
        // nothing scheduled the poll waits indefinitely.
        while (!c->scheduled.empty()) {
            const auto first = c->scheduled.begin();
            const auto now = Clock::now();
            if (first->first > now) {
                timeout_ms = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(first->first - now)
                        .count() +
                    1);
                break;
            }
            c->send(first->second.second);
            c->scheduled.erase(first);
        }
        pollfd pfd{c->fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, timeout_ms);
        // EINTR falls through to the ready <= 0 check below and the loop goes round again.
        if (ready < 0 && errno != EINTR) break;
        // Frozen while it waited: what arrived stays unread until the thaw.
        if (ready <= 0 || (c->frozen && !c->shut)) continue;
        const ssize_t n = ::recv(c->fd, buffer, sizeof buffer, 0);
        // 0 means the peer closed; an error also ends the connection.
        if (n <= 0) break;
        if (!greeted) {
            pending.append(buffer, static_cast<std::size_t>(n));
            // The four-byte greeting may arrive split, so bytes are collected until there are
            // four. Any other prefix closes the connection, and bytes after the greeting in the
            // same read go to the assembler.
            if (pending.size() < 4) continue;
            if (pending.compare(0, 4, std::string("API\0", 4)) != 0) break;
            greeted = true;
            assembler.append(pending.data() + 4, pending.size() - 4);
        } else {
            assembler.append(buffer, static_cast<std::size_t>(n));
        }
        After after = After::Continue;
        while (after == After::Continue) {
            // An empty outer result closes the connection. An empty inner one means no whole frame
            // yet, so the loop waits for more bytes.
            auto frame = assembler.next();
            if (!frame || !*frame) {
                if (!frame) after = After::Close;
                break;
            }
            // A mute connection still consumes frames, so the stream stays aligned, but handles
            // none of them.
            if (!c->mute) after = on_frame(*c, **frame);
        }
        if (after == After::Close) break;
    }
    {
        // Removed under mutex_ before the close, so new broadcasts no longer find it. Copies
        // already taken by a broadcast see ready false and skip it.
        std::lock_guard lock(mutex_);
        c->ready = false;
        connections_.erase(std::remove(connections_.begin(), connections_.end(), c),
                           connections_.end());
    }
    ::close(c->fd);
}

TwsSimulator::After TwsSimulator::on_frame(Connection& c, const std::string& payload) {
    // The first frame on a connection is always the version range.
    if (c.sv == 0) return Handlers::version_range(*this, c, payload);
    std::vector<std::string> fields;
    for (const auto f : tws::split_fields(payload)) fields.emplace_back(f);
    // Every frame after the handshake is recorded before anything else is decided. Silenced,
    // unhandled and pre-ready requests therefore appear in received() too, and an empty or
    // non-numeric first field is recorded as id 0.
    record({c.id, fields.empty() ? 0 : static_cast<int>(to_int(fields[0]).value_or(0)), fields,
            payload});
    if (fields.empty()) return After::Continue;
    // Message 71 is START_API. It is the only request handled before the connection is ready, and
    // a repeat on a ready connection runs the checks again.
    if (fields[0] == "71") {
        if (scenario_.handshake_fault == "no_start_api_answer") {
            c.mute = true;
            return After::Continue;
        }
        return Handlers::start_api(*this, c, Handlers::Request{fields});
    }
    // Any other request arriving before ready is recorded but not answered.
    if (c.ready) handle(c, fields);
    return After::Continue;
}

// status_first puts the status ahead of the open order. An order without a status sends only the
// open order.
void TwsSimulator::send_open_order(Connection& c, const OpenOrderEntry& order) {
    if (order.status_first && order.status)
        c.send(encode_status(order.order_id, *order.status, order.client_id));
    c.send(encode_open_order(c.sv, order));
    if (!order.status_first && order.status) {
        c.send(encode_status(order.order_id, *order.status, order.client_id));
    }
}

void TwsSimulator::handle(Connection& c, const std::vector<std::string>& fields) {
    // A first field that is not a number gets no answer.
    const auto id = to_int(fields[0]);
    if (!id) return;
    const int msg = static_cast<int>(*id);
    // Silencing is checked before injection, so a silenced request gets neither injected payloads
    // nor an answer.
    if (Handlers::silenced(*this, msg)) return;
    const Handlers::Request request{fields};
    Handlers::inject(*this, c, msg, request);
    for (const auto& [handled, handler] : Handlers::k_table) {
        if (handled == msg) {
            handler(*this, c, request);
            return;
        }
    }
}

}  // namespace tessaline::twssim
