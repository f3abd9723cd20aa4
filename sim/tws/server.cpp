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

#include "core/ibkr/messages.h"
#include "core/ibkr/wire.h"

namespace tessaline::twssim {

using tws::FieldWriter;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kUnsetDouble = "1.7976931348623157E308";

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

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::optional<std::int64_t> to_int(std::string_view text) {
    auto v = tws::parse_int64(text);
    if (!v) return std::nullopt;
    return *v;
}

// The PLACE_ORDER field count a client must send at each server version.
std::size_t place_order_fields(int sv) {
    std::size_t n = 110;
    if (sv >= 158) ++n;
    if (sv >= 160) ++n;
    if (sv >= 162) ++n;
    if (sv >= 166) ++n;
    if (sv >= 169) ++n;
    if (sv >= 177) --n;
    return n;
}

std::string encode_error(int sv, std::int32_t id, std::int32_t code, std::string_view message) {
    FieldWriter w;
    w.integer(tws::in::kErrMsg).integer(2).integer(id).integer(code).text(message);
    if (sv >= 166) w.empty();
    return finish(w);
}

std::string encode_status(std::int32_t order_id, const StatusEntry& s, std::int32_t client_id) {
    FieldWriter w;
    w.integer(tws::in::kOrderStatus).integer(order_id).text(s.status).text(s.filled);
    w.text(s.remaining).number(s.avg_fill_price).integer(1000000 + order_id).integer(0);
    w.number(s.avg_fill_price).integer(client_id).empty().number(0.0);
    return finish(w);
}

}  // namespace

std::string from_pipes(std::string_view pipes) {
    std::string out(pipes);
    std::replace(out.begin(), out.end(), '|', '\0');
    return out;
}

std::string encode_open_order(int sv, const OpenOrderEntry& o) {
    FieldWriter w;
    w.integer(tws::in::kOpenOrder).integer(o.order_id).integer(o.con_id).text(o.symbol);
    w.text("STK").empty().number(0.0).text("?").empty().text("SMART").text("USD");
    w.text(o.symbol).text("NMS").text(o.action).text(o.quantity).text(o.order_type);
    w.number(o.limit_price.value_or(0.0)).number(o.aux_price.value_or(0.0)).text(o.tif);
    w.empty().text(o.account).empty().integer(0).empty().integer(o.client_id);
    w.integer(1000000 + o.order_id).integer(0).integer(0).number(0.0).empty();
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
    for (int i = 0; i < 9; ++i) w.text(kUnsetDouble);
    w.empty(3).empty().empty().integer(0).integer(0);  // commissions, warning, randomize
    w.integer(0);                                      // conditions
    w.text("None");
    for (int i = 0; i < 6; ++i) w.text(kUnsetDouble);
    w.integer(0).empty(3).integer(0).integer(1).integer(0).integer(0).integer(0);
    if (sv >= 158) w.empty();
    if (sv >= 160) w.empty();
    if (sv >= 162) w.integer(0);
    if (sv >= 170) w.integer(2147483647).integer(2147483647).text("Infinity").empty(2);
    return finish(w);
}

std::string encode_contract_data(int sv, std::int32_t req_id, const ContractEntry& c) {
    FieldWriter w;
    w.integer(tws::in::kContractData);
    if (sv < 164) w.integer(8);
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

struct TwsSimulator::Connection {
    int fd = -1;
    int id = 0;
    int sv = 0;
    std::int32_t client_id = -1;
    std::atomic<bool> ready{false};
    // A handshake fault has been played: everything the client sends from now on is ignored.
    bool mute = false;
    std::mutex write_mutex;
    // P&L messages waiting for their time, by request id.
    std::multimap<Clock::time_point, std::pair<std::int32_t, std::string>> scheduled;

    void send(const std::string& payload) { send_raw(tws::make_frame(payload)); }

    void send_raw(std::string_view rest) {
        std::lock_guard lock(write_mutex);
        while (!rest.empty()) {
            const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return;
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }
};

TwsSimulator::TwsSimulator(Scenario scenario)
    : scenario_(std::move(scenario)), next_order_id_(scenario_.next_order_id) {}

TwsSimulator::~TwsSimulator() { stop(); }

Result<void> TwsSimulator::record_to(const std::string& path) {
    std::lock_guard lock(mutex_);
    record_file_.emplace(path, std::ios::out | std::ios::trunc);
    if (!*record_file_) return tl::unexpected(BrokerError::io("cannot open " + path));
    return {};
}

Result<std::uint16_t> TwsSimulator::start(std::uint16_t port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return tl::unexpected(BrokerError::io("socket failed"));
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0) {
        const int error = errno;
        ::close(listen_fd_);
        listen_fd_ = -1;
        return tl::unexpected(BrokerError::io(
            fmt::format("cannot listen on 127.0.0.1:{}: {}", port, std::strerror(error))));
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
    return port_;
}

void TwsSimulator::stop() {
    if (stopping_.exchange(true)) return;
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        for (const auto& c : connections_) ::shutdown(c->fd, SHUT_RDWR);
        threads = std::move(threads_);
    }
    for (auto& t : threads) t.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
}

std::string TwsSimulator::address() const { return fmt::format("127.0.0.1:{}", port_); }

std::vector<Received> TwsSimulator::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<std::int32_t> TwsSimulator::connected_client_ids() const {
    std::lock_guard lock(mutex_);
    std::vector<std::int32_t> ids;
    for (const auto& c : connections_) {
        if (c->ready) ids.push_back(c->client_id);
    }
    return ids;
}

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

void TwsSimulator::accept_loop() {
    while (!stopping_) {
        pollfd pfd{listen_fd_, POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        std::lock_guard lock(mutex_);
        c->id = ++connection_count_;
        connections_.push_back(c);
        threads_.emplace_back([this, c] { serve(c); });
    }
}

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
    for (const char ch : r.payload) line += fmt::format("{:02x}", static_cast<unsigned char>(ch));
    line += "\"}\n";
    *record_file_ << line;
    record_file_->flush();
}

void TwsSimulator::serve(std::shared_ptr<Connection> c) {
    std::string pending;
    bool greeted = false;
    tws::FrameAssembler assembler;
    char buffer[65536];
    for (;;) {
        if (scenario_.stop_reading && c->ready) {
            // A TWS that hangs: the connection stays open and nothing is read from it.
            while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            break;
        }
        // Send the P&L messages that are due, then wait for input or the next one.
        int timeout_ms = -1;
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
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t n = ::recv(c->fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        if (!greeted) {
            pending.append(buffer, static_cast<std::size_t>(n));
            if (pending.size() < 4) continue;
            if (pending.compare(0, 4, std::string("API\0", 4)) != 0) break;
            greeted = true;
            assembler.append(pending.data() + 4, pending.size() - 4);
        } else {
            assembler.append(buffer, static_cast<std::size_t>(n));
        }
        bool close = false;
        for (;;) {
            auto frame = assembler.next();
            if (!frame || !*frame) {
                close = !frame;
                break;
            }
            if (c->mute) continue;
            const std::string& payload = **frame;
            std::vector<std::string> fields;
            for (const auto f : tws::split_fields(payload)) fields.emplace_back(f);
            if (c->sv == 0) {
                // The version range "v<min>..<max>[ options]", without a trailing NUL.
                record({c->id, -1, {payload}, payload});
                if (scenario_.close_during_handshake) {
                    close = true;
                    break;
                }
                if (scenario_.handshake_fault == "no_version") {
                    c->mute = true;
                    continue;
                }
                if (scenario_.handshake_fault == "oversized_frame") {
                    // A length of 16 MiB + 1, then a little of the announced payload.
                    c->send_raw(
                        std::string("\x01\x00\x00\x01"
                                    "178\0",
                                    8));
                    c->mute = true;
                    continue;
                }
                int min = 0, max = 0;
                if (std::sscanf(payload.c_str(), "v%d..%d", &min, &max) != 2) {
                    close = true;
                    break;
                }
                const int sv = std::min(scenario_.server_version, max);
                if (sv < min) {
                    close = true;
                    break;
                }
                c->sv = sv;
                const std::time_t now = std::time(nullptr);
                std::tm tm{};
                gmtime_r(&now, &tm);
                char when[32];
                std::strftime(when, sizeof when, "%Y%m%d %H:%M:%S GMT", &tm);
                FieldWriter w;
                w.integer(sv).text(when);
                c->send(finish(w));
                continue;
            }
            record({c->id, fields.empty() ? 0 : static_cast<int>(to_int(fields[0]).value_or(0)),
                    fields, payload});
            if (fields.empty()) continue;
            if (fields[0] == "71" && scenario_.handshake_fault == "no_start_api_answer") {
                c->mute = true;
                continue;
            }
            if (fields[0] == "71") {
                const std::int64_t client_id =
                    fields.size() > 2 ? to_int(fields[2]).value_or(0) : 0;
                bool duplicate = false;
                {
                    std::lock_guard lock(mutex_);
                    for (const auto& other : connections_) {
                        if (other != c && other->ready && other->client_id == client_id) {
                            duplicate = true;
                        }
                    }
                    if (!duplicate) {
                        c->client_id = static_cast<std::int32_t>(client_id);
                        c->ready = true;
                    }
                }
                if (duplicate) {
                    c->send(encode_error(c->sv, -1, 326,
                                         "Unable to connect as the client id is already in use. "
                                         "Retry with a unique client id."));
                    close = true;
                    break;
                }
                FieldWriter accounts;
                std::string list;
                for (const auto& a : scenario_.accounts) list += (list.empty() ? "" : ",") + a;
                accounts.integer(tws::in::kManagedAccts).integer(1).text(list);
                c->send(finish(accounts));
                std::int32_t next = 0;
                {
                    std::lock_guard lock(mutex_);
                    next = next_order_id_;
                }
                FieldWriter id;
                id.integer(tws::in::kNextValidId).integer(1).integer(next);
                c->send(finish(id));
                c->send(encode_error(c->sv, -1, 2104, "Market data farm connection is OK:usfarm"));
                c->send(encode_error(c->sv, -1, 2106, "HMDS data farm connection is OK:ushmds"));
                c->send(
                    encode_error(c->sv, -1, 2158, "Sec-def data farm connection is OK:secdefnj"));
                for (const auto& raw : scenario_.inject) c->send(from_pipes(raw));
                continue;
            }
            if (!c->ready) continue;
            handle(*c, fields);
        }
        if (close) break;
    }
    {
        std::lock_guard lock(mutex_);
        c->ready = false;
        connections_.erase(std::remove(connections_.begin(), connections_.end(), c),
                           connections_.end());
    }
    ::close(c->fd);
}

void TwsSimulator::send_open_order(Connection& c, const OpenOrderEntry& order) {
    if (order.status_first && order.status)
        c.send(encode_status(order.order_id, *order.status, order.client_id));
    c.send(encode_open_order(c.sv, order));
    if (!order.status_first && order.status) {
        c.send(encode_status(order.order_id, *order.status, order.client_id));
    }
}

void TwsSimulator::handle(Connection& c, const std::vector<std::string>& f) {
    const auto id = to_int(f[0]);
    if (!id) return;
    const int msg = static_cast<int>(*id);
    if (std::find(scenario_.silent.begin(), scenario_.silent.end(), msg) !=
        scenario_.silent.end()) {
        return;
    }
    if (const auto once = scenario_.silent_on.find(msg); once != scenario_.silent_on.end()) {
        int occurrence = 0;
        {
            std::lock_guard lock(mutex_);
            occurrence = ++request_counts_[msg];
        }
        if (std::find(once->second.begin(), once->second.end(), occurrence) != once->second.end()) {
            return;
        }
    }
    const auto field = [&](std::size_t i) -> std::string { return i < f.size() ? f[i] : ""; };
    const auto int_field = [&](std::size_t i) {
        return static_cast<std::int32_t>(to_int(field(i)).value_or(0));
    };
    if (const auto injected = scenario_.inject_on_request.find(msg);
        injected != scenario_.inject_on_request.end()) {
        // The request id sits after the version field in the versioned requests.
        const bool versioned =
            msg == tws::out::kReqAccountSummary || msg == tws::out::kReqContractData;
        const std::string req = field(versioned ? 2 : 1);
        for (std::string raw : injected->second) {
            for (auto at = raw.find("{req}"); at != std::string::npos; at = raw.find("{req}")) {
                raw.replace(at, 5, req);
            }
            c.send(from_pipes(raw));
        }
    }
    switch (msg) {
        case tws::out::kReqManagedAccts: {
            std::string list;
            for (const auto& a : scenario_.accounts) list += (list.empty() ? "" : ",") + a;
            FieldWriter w;
            w.integer(tws::in::kManagedAccts).integer(1).text(list);
            c.send(finish(w));
            break;
        }
        case tws::out::kReqIds: {
            std::int32_t next = 0;
            {
                std::lock_guard lock(mutex_);
                next = next_order_id_;
            }
            FieldWriter w;
            w.integer(tws::in::kNextValidId).integer(1).integer(next);
            c.send(finish(w));
            break;
        }
        case tws::out::kReqCurrentTime: {
            FieldWriter w;
            w.integer(tws::in::kCurrentTime).integer(1).integer(std::time(nullptr));
            c.send(finish(w));
            break;
        }
        case tws::out::kReqAccountSummary: {
            const std::int32_t req = int_field(2);
            std::vector<std::string> tags;
            std::string list = field(4);
            std::size_t begin = 0;
            while (begin <= list.size()) {
                auto comma = list.find(',', begin);
                if (comma == std::string::npos) comma = list.size();
                tags.push_back(list.substr(begin, comma - begin));
                begin = comma + 1;
            }
            const bool ledger = std::find(tags.begin(), tags.end(), "$LEDGER:ALL") != tags.end();
            for (const auto& row : scenario_.summary) {
                const bool wanted =
                    row.ledger ? ledger
                               : std::find(tags.begin(), tags.end(), row.tag) != tags.end();
                if (!wanted) continue;
                FieldWriter w;
                w.integer(tws::in::kAccountSummary).integer(1).integer(req).text(row.account);
                w.text(row.tag).text(row.value).text(row.currency);
                c.send(finish(w));
            }
            FieldWriter end;
            end.integer(tws::in::kAccountSummaryEnd).integer(1).integer(req);
            c.send(finish(end));
            break;
        }
        case tws::out::kReqPositions: {
            for (const auto& p : scenario_.positions) {
                FieldWriter w;
                w.integer(tws::in::kPositionData).integer(3).text(p.account).integer(p.con_id);
                w.text(p.symbol).text(p.sec_type).empty().number(0.0).empty().empty();
                w.text(p.exchange).text(p.currency).text(p.symbol).text(p.symbol);
                w.text(p.position).number(p.avg_cost);
                c.send(finish(w));
            }
            FieldWriter end;
            end.integer(tws::in::kPositionEnd).integer(1);
            c.send(finish(end));
            break;
        }
        case tws::out::kReqPnl: {
            const std::int32_t req = int_field(1);
            auto at = Clock::now();
            for (const auto& p : scenario_.pnl) {
                FieldWriter w;
                w.integer(tws::in::kPnl).integer(req);
                for (const auto& v : {p.daily, p.unrealized, p.realized}) {
                    if (v) {
                        w.number(*v);
                    } else {
                        w.text(kUnsetDouble);
                    }
                }
                c.scheduled.emplace(at, std::make_pair(req, finish(w)));
                at += std::chrono::milliseconds(scenario_.pnl_interval_ms);
            }
            break;
        }
        case tws::out::kCancelPnl: {
            const std::int32_t req = int_field(1);
            for (auto it = c.scheduled.begin(); it != c.scheduled.end();) {
                it = it->second.first == req ? c.scheduled.erase(it) : std::next(it);
            }
            break;
        }
        case tws::out::kReqAllOpenOrders:
        case tws::out::kReqOpenOrders: {
            std::vector<OpenOrderEntry> orders;
            {
                std::lock_guard lock(mutex_);
                for (const auto& o : scenario_.open_orders) {
                    if (!live_orders_.count(o.order_id)) orders.push_back(o);
                }
                for (const auto& [oid, o] : live_orders_) {
                    if (o.state != "Cancelled") orders.push_back(o);
                }
            }
            for (const auto& o : orders) send_open_order(c, o);
            FieldWriter end;
            end.integer(tws::in::kOpenOrderEnd).integer(1);
            c.send(finish(end));
            break;
        }
        case tws::out::kPlaceOrder: {
            const std::int32_t order_id = int_field(1);
            if (f.size() != place_order_fields(c.sv)) {
                c.send(encode_error(c.sv, order_id, 320,
                                    fmt::format("Error reading request: expected {} fields, got {}",
                                                place_order_fields(c.sv), f.size())));
                break;
            }
            OpenOrderEntry o;
            o.order_id = order_id;
            o.symbol = field(3);
            o.action = field(16);
            o.quantity = field(17);
            o.order_type = field(18);
            o.limit_price = tws::parse_number(field(19)).value_or(std::nullopt);
            o.tif = field(21);
            o.account = field(23);
            o.client_id = c.client_id;
            o.state = "Submitted";
            o.status = StatusEntry{"Submitted", "0", o.quantity, 0.0};
            o.status_first = scenario_.status_before_open_order;
            for (const auto& s : scenario_.symbols) {
                if (s.symbol == o.symbol) o.con_id = s.con_id;
            }
            {
                std::lock_guard lock(mutex_);
                live_orders_[order_id] = o;
                next_order_id_ = std::max(next_order_id_, order_id + 1);
            }
            send_open_order(c, o);
            break;
        }
        case tws::out::kCancelOrder: {
            const std::int32_t order_id = int_field(2);
            if (const auto refusal = scenario_.cancel_refusals.find(order_id);
                refusal != scenario_.cancel_refusals.end()) {
                c.send(encode_error(c.sv, order_id, refusal->second.code, refusal->second.message));
                break;
            }
            std::optional<OpenOrderEntry> order;
            {
                std::lock_guard lock(mutex_);
                if (auto live = live_orders_.find(order_id); live != live_orders_.end()) {
                    if (live->second.state != "Cancelled") order = live->second;
                } else {
                    for (const auto& o : scenario_.open_orders) {
                        if (o.order_id == order_id) order = o;
                    }
                }
                if (order) {
                    order->state = "Cancelled";
                    order->status = StatusEntry{"Cancelled", "0", order->quantity, 0.0};
                    live_orders_[order_id] = *order;
                }
            }
            if (!order) {
                c.send(encode_error(
                    c.sv, order_id, 10147,
                    fmt::format("OrderId {} that needs to be cancelled is not found.", order_id)));
                break;
            }
            c.send(encode_status(order_id, StatusEntry{"PendingCancel", "0", order->quantity, 0.0},
                                 order->client_id));
            c.send(encode_status(order_id, *order->status, order->client_id));
            c.send(encode_error(c.sv, order_id, 202, "Order Canceled - reason:"));
            break;
        }
        case tws::out::kReqMatchingSymbols: {
            const std::int32_t req = int_field(1);
            const std::string pattern = upper(field(2));
            std::vector<const SymbolEntry*> matches;
            for (const auto& s : scenario_.symbols) {
                if (!pattern.empty() && (upper(s.symbol).rfind(pattern, 0) == 0 ||
                                         upper(s.description).find(pattern) != std::string::npos)) {
                    matches.push_back(&s);
                }
            }
            FieldWriter w;
            w.integer(tws::in::kSymbolSamples)
                .integer(req)
                .integer(static_cast<std::int64_t>(matches.size()));
            for (const auto* s : matches) {
                w.integer(s->con_id).text(s->symbol).text(s->sec_type).text(s->primary_exchange);
                w.text(s->currency)
                    .integer(static_cast<std::int64_t>(s->derivative_sec_types.size()));
                for (const auto& t : s->derivative_sec_types) w.text(t);
                if (c.sv >= 176) w.text(s->description).empty();
            }
            c.send(finish(w));
            break;
        }
        case tws::out::kReqContractData: {
            const std::int32_t req = int_field(2);
            const std::string symbol = field(4);
            const std::string sec_type = field(5);
            bool any = false;
            for (const auto& contract : scenario_.contracts) {
                if (contract.symbol == symbol && contract.sec_type == sec_type) {
                    c.send(encode_contract_data(c.sv, req, contract));
                    any = true;
                }
            }
            if (!any) {
                c.send(encode_error(c.sv, req, 200,
                                    "No security definition has been found for the request"));
                break;
            }
            FieldWriter end;
            end.integer(tws::in::kContractDataEnd).integer(1).integer(req);
            c.send(finish(end));
            break;
        }
        default:
            break;
    }
}

}  // namespace tessaline::twssim
