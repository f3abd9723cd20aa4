// The TWS simulator's faults seen by a bare client on 127.0.0.1: a drop closes every client
// socket and keeps the dropped client ids in use for a while (error 326), a restart moves the
// next valid order id on, and the connectivity notices arrive as TWS sends them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/ibkr/wire.h"
#include "sim/tws/server.h"

namespace tessaline::twssim {
namespace {

using Fields = std::vector<std::string>;

// Speaks the wire directly: the handshake, START_API, then one message at a time.
class BareClient {
  public:
    // Connects a TCP socket to the loopback address on `port` and sends the handshake prefix, then
    // consumes the server's one answer to it. After that, start_api and ready see only the traffic
    // that follows START_API.
    explicit BareClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // EXPECT rather than ASSERT: a failed connect is recorded and construction goes on, so the
        // later sends and reads fail on their own.
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        send_raw(tws::handshake_prefix());
        EXPECT_TRUE(next().has_value()) << "no answer to the version range";
    }
    // The socket is closed exactly once here, which is why copying is deleted below: a copy would
    // close the same descriptor a second time.
    ~BareClient() { ::close(fd_); }
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;

    void start_api(int client_id) {
        tws::FieldWriter w;
        // Four fields: 71, 2, the client id and an empty field. value() throws if the writer
        // refused the payload.
        w.integer(71).integer(2).integer(client_id).empty();
        send_raw(tws::make_frame(w.finish().value()));
    }
    // START_API, then messages until NEXT_VALID_ID; returns its order id, or nullopt when the
    // server closed first (`seen` gets the messages before).
    std::optional<int> ready(int client_id, std::vector<Fields>* seen = nullptr) {
        start_api(client_id);
        // The loop ends on nullopt, which means either the server closed or there were 20 s of
        // silence; next() has already recorded a failure in the second case.
        while (auto message = next()) {
            // A message whose first field is "9" ends the wait, and its third field is parsed as
            // the id. For example, fields {"9","1","7"} give 7. std::stoi throws if that field is
            // not a number.
            if (message->at(0) == "9") return std::stoi(message->at(2));
            if (seen) seen->push_back(*message);
        }
        // Reached only through a closed connection or a time-out; `seen` then holds everything
        // that came before, such as the error 326 message in the drop test.
        return std::nullopt;
    }
    // The next message's fields, or nullopt when the server closed the connection. Waits 20 s
    // at most; a time-out fails the test.
    std::optional<Fields> next() {
        auto message = next_within(20000);
        // A nullopt with closed_ set means the server closed, which is an expected outcome; only a
        // nullopt without closed_ is a time-out. closed_ is never reset, so every later call on a
        // closed client also returns nullopt without a failure.
        if (!message && !closed_) ADD_FAILURE() << "nothing from the simulator within 20 s";
        return message;
    }
    // The next message if one arrives within `ms`.
    std::optional<Fields> next_within(int ms) {
        for (;;) {
            // Frames that are already buffered are handed out before any poll. Several frames from
            // one recv therefore come back on successive calls without waiting on the socket.
            auto frame = assembler_.next();
            // An empty outer optional means the assembler refused the stream (for example an
            // oversized length prefix). That is treated like a close, because nothing after it can
            // be framed.
            if (!frame) {
                closed_ = true;
                return std::nullopt;
            }
            // An inner value is a complete payload; an empty inner value means more bytes are
            // needed, so the loop falls through to read.
            if (*frame) {
                Fields fields;
                for (const auto field : tws::split_fields(**frame)) fields.emplace_back(field);
                return fields;
            }
            pollfd pfd{fd_, POLLIN, 0};
            // Each round waits up to `ms` afresh, so a frame that arrives in pieces can take
            // longer than `ms` in all. A time-out or a poll error returns nullopt without setting
            // closed_.
            if (::poll(&pfd, 1, ms) <= 0) return std::nullopt;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // recv returns 0 on an orderly close; an error is treated the same way, as a closed
            // connection.
            if (n <= 0) {
                closed_ = true;
                return std::nullopt;
            }
            // The bytes are buffered and the loop goes back to try assembling a frame from them.
            assembler_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    void send(const Fields& fields) {
        tws::FieldWriter w;
        // Every field goes out as text. Text the writer refuses, such as a field with a NUL byte,
        // makes value() throw.
        for (const auto& f : fields) w.text(f);
        send_raw(tws::make_frame(w.finish().value()));
    }
    // Reads what has arrived until nothing comes for a while.
    void drain() {
        // Never records a failure, because next_within does not; it stops at the first 100 ms of
        // silence or at a close.
        while (next_within(100)) {
        }
    }
    // Reads until the server closes the connection.
    void expect_closed() {
        // If the server never closes, next() runs into its 20 s time-out and records a failure;
        // that is how a missing close is reported.
        while (next()) {
        }
    }

  private:
    void send_raw(const std::string& bytes) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE,
        // which would end the test process. ASSERT here returns only from this helper.
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    int fd_ = -1;
    // Set once the peer closed or the assembler refused the stream; next() reads it to tell a
    // close from a time-out.
    bool closed_ = false;
    // Holds partial frames across recv calls until a whole frame is present.
    tws::FrameAssembler assembler_;
};

struct Running {
    // sim is declared before port, so it is built first; port is filled in afterwards from
    // start(), and value() throws if the simulator did not start.
    explicit Running(Scenario scenario) : sim(std::move(scenario)) { port = sim.start().value(); }
    TwsSimulator sim;
    std::uint16_t port = 0;
};

TEST(TwsSimFaults, ADropClosesEverySocketAndTheClientIdsStayInUseForTheLingerTime) {
    struct Case {
        int linger_ms;
        bool same_id_refused;
    };
    // With a 60 s linger, client id 1 is still in use when it reconnects right after the drop;
    // with 0 it is free again at once.
    for (const Case c : {Case{60000, true}, Case{0, false}}) {
        Scenario scenario = default_scenario();
        scenario.client_id_linger_ms = c.linger_ms;
        Running s(std::move(scenario));
        BareClient a(s.port), b(s.port);
        ASSERT_TRUE(a.ready(1));
        ASSERT_TRUE(b.ready(2));
        // The reply counts the clients that were dropped: two ready clients give "dropped 2".
        EXPECT_EQ(s.sim.control("drop"), "dropped 2");
        a.expect_closed();
        b.expect_closed();

        BareClient again(s.port);
        std::vector<Fields> seen;
        const auto id = again.ready(1, &seen);
        if (c.same_id_refused) {
            EXPECT_FALSE(id) << "linger " << c.linger_ms;
            // A refused id gets exactly one message, error 326 addressed to id -1, and then the
            // server closes the connection, so ready returns nullopt.
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0], (Fields{"4", "2", "-1", "326",
                                       "Unable to connect as the client id is already in use. "
                                       "Retry with a unique client id.",
                                       ""}));
            // A new id is accepted during the same linger, which shows the refusal applies per
            // client id, not to all connections.
            BareClient other(s.port);
            EXPECT_TRUE(other.ready(3)) << "another id is free";
        } else {
            EXPECT_TRUE(id) << "linger " << c.linger_ms;
        }
    }
}

TEST(TwsSimFaults, ARestartOnCommandOrScheduleMovesTheNextValidIdOn) {
    for (const bool scheduled : {false, true}) {
        Scenario scenario = default_scenario();
        // A linger of 0 lets the reconnect reuse id 1; otherwise the restart's drop would leave
        // the id refused.
        scenario.client_id_linger_ms = 0;
        if (scheduled) scenario.restart_after_ms = 200;
        Running s(std::move(scenario));
        BareClient before(s.port);
        const auto first_id = before.ready(1);
        ASSERT_TRUE(first_id);
        if (!scheduled) {
            EXPECT_EQ(s.sim.control("restart"), "restarted 1");
        }
        // In the scheduled case no command is sent: the close comes from the 200 ms timer, well
        // inside next()'s 20 s wait.
        before.expect_closed();
        BareClient after(s.port);
        // After either kind of restart, the next valid id is 1000 above the one the first
        // connection got.
        EXPECT_EQ(after.ready(1), *first_id + 1000) << (scheduled ? "schedule" : "command");
    }
}

TEST(TwsSimFaults, AScheduledDropClosesTheSocket) {
    Scenario scenario = default_scenario();
    scenario.drop_after_ms = 200;
    Running s(std::move(scenario));
    BareClient client(s.port);
    ASSERT_TRUE(client.ready(1));
    client.expect_closed();
    // After the scheduled drop, the simulator keeps no client connected.
    EXPECT_TRUE(s.sim.connected_client_ids().empty());
}

TEST(TwsSimFaults, ConnectivityNoticesArriveAsTwsSendsThem) {
    Running s(default_scenario());
    BareClient client(s.port);
    ASSERT_TRUE(client.ready(1));
    const std::vector<std::pair<std::string, std::string>> notices = {
        {"1100", "Connectivity between IB and Trader Workstation has been lost."},
        {"1101", "Connectivity between IB and Trader Workstation has been restored - data lost."},
        {"1102",
         "Connectivity between IB and Trader Workstation has been restored - data maintained."},
    };
    for (const auto& [code, text] : notices) {
        EXPECT_EQ(s.sim.control("notice " + code), "notice " + code + " sent 1");
        std::optional<Fields> message;
        do {
            message = client.next();
        } while (message && message->at(3) != code);
        ASSERT_TRUE(message) << code;
        EXPECT_EQ(*message, (Fields{"4", "2", "-1", code, text, ""}));
    }
    // Only the three connectivity codes are accepted as notices; any other code is an unknown
    // command.
    EXPECT_EQ(s.sim.control("notice 2104"), "unknown command: notice 2104");
}

TEST(TwsSimFaults, InjectSendsTheRawPayloadToEveryReadyClient) {
    Running s(default_scenario());
    BareClient a(s.port), b(s.port);
    ASSERT_TRUE(a.ready(1));
    ASSERT_TRUE(b.ready(2));
    // '|' ends each field like the wire's NUL, so the trailing '|' closes the last field and the
    // client sees exactly seven fields. The reply counts the two ready clients.
    EXPECT_EQ(s.sim.control("inject 1|6|5|1|-1|0|0|"), "injected 2");
    for (BareClient* client : {&a, &b}) {
        std::optional<Fields> message;
        do {
            message = client->next();
        } while (message && message->at(0) != "1");
        EXPECT_EQ(message, (Fields{"1", "6", "5", "1", "-1", "0", "0"}));
    }
}

TEST(TwsSimFaults, AFrozenSimulatorNeitherReadsNorWritesUntilTheThaw) {
    Running s(default_scenario());
    BareClient client(s.port);
    ASSERT_TRUE(client.ready(1));
    // Empties the queue first, so the 300 ms check below can only see something sent after the
    // freeze.
    client.drain();
    EXPECT_EQ(s.sim.control("freeze"), "frozen 1");
    client.send({"49", "1"});  // REQ_CURRENT_TIME
    // The inject is counted as sent to one client even though the frozen simulator holds it back
    // until the thaw.
    EXPECT_EQ(s.sim.control("inject 4|2|-1|2104|Market data farm connection is OK:usfarm||"),
              "injected 1");
    // Only a fault makes something arrive here, so a slow machine cannot fail this.
    EXPECT_FALSE(client.next_within(300)) << "a frozen TWS sent something";
    // The simulator's record of what it read must not contain the request with message id 49 while
    // frozen.
    for (const auto& r : s.sim.received()) EXPECT_NE(r.msg_id, 49) << "a frozen TWS read";

    EXPECT_EQ(s.sim.control("thaw"), "thawed 1");
    // What was sent while frozen comes first, then the answer to the request that waited.
    const auto held = client.next();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->at(3), "2104");
    const auto time = client.next();
    ASSERT_TRUE(time);
    // The answer to message 49 has exactly three fields, and its third is checked only against a
    // lower bound.
    ASSERT_EQ(time->size(), 3u);
    EXPECT_EQ((*time)[0], "49");
    EXPECT_GT(std::stoll((*time)[2]), 1700000000);
}

TEST(TwsSimFaults, AFillSendsTheFilledOpenOrderAndStatusOnce) {
    Scenario scenario = default_scenario();
    OpenOrderEntry order;
    order.order_id = 7;
    order.symbol = "AAPL";
    order.quantity = "10";
    order.limit_price = 150.0;
    order.status = StatusEntry{"Submitted", "0", "10", 0.0};
    scenario.open_orders = {order};
    Running s(std::move(scenario));
    BareClient client(s.port);
    ASSERT_TRUE(client.ready(1));
    // One client is ready, so the fill reaches one: "filled 1".
    EXPECT_EQ(s.sim.control("fill 7"), "filled 1");
    std::optional<Fields> open;
    do {
        open = client.next();
    } while (open && open->at(0) != "5");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->at(1), "7");
    EXPECT_NE(std::find(open->begin(), open->end(), "Filled"), open->end());
    const auto status = client.next();
    ASSERT_TRUE(status);
    // Only the first five fields of the status message that follows are compared: id 7, Filled, 10
    // filled and 0 remaining.
    EXPECT_EQ(Fields(status->begin(), status->begin() + 5),
              (Fields{"3", "7", "Filled", "10", "0"}));
    // A second fill of the same order is refused as unknown: after the fill, the order no longer
    // counts as open.
    EXPECT_EQ(s.sim.control("fill 7"), "unknown order: 7") << "filled already";
    EXPECT_EQ(s.sim.control("fill 99"), "unknown order: 99");
}

}  // namespace
}  // namespace tessaline::twssim
