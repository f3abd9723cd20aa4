// The TWS simulator's faults seen by a bare client on 127.0.0.1: a drop closes every client
// socket and keeps the dropped client ids in use for a while (error 326), a restart moves the
// next valid order id on, and the connectivity notices arrive as TWS sends them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
    explicit BareClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        send_raw(tws::handshake_prefix());
        EXPECT_TRUE(next().has_value()) << "no answer to the version range";
    }
    ~BareClient() { ::close(fd_); }
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;

    void start_api(int client_id) {
        tws::FieldWriter w;
        w.integer(71).integer(2).integer(client_id).empty();
        send_raw(tws::make_frame(w.finish().value()));
    }
    // START_API, then messages until NEXT_VALID_ID; returns its order id, or nullopt when the
    // server closed first (`seen` gets the messages before).
    std::optional<int> ready(int client_id, std::vector<Fields>* seen = nullptr) {
        start_api(client_id);
        while (auto message = next()) {
            if (message->at(0) == "9") return std::stoi(message->at(2));
            if (seen) seen->push_back(*message);
        }
        return std::nullopt;
    }
    // The next message's fields, or nullopt when the server closed the connection. Waits 20 s
    // at most; a time-out fails the test.
    std::optional<Fields> next() {
        for (;;) {
            auto frame = assembler_.next();
            if (!frame) return std::nullopt;
            if (*frame) {
                Fields fields;
                for (const auto field : tws::split_fields(**frame)) fields.emplace_back(field);
                return fields;
            }
            pollfd pfd{fd_, POLLIN, 0};
            if (::poll(&pfd, 1, 20000) <= 0) {
                ADD_FAILURE() << "nothing from the simulator within 20 s";
                return std::nullopt;
            }
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return std::nullopt;
            assembler_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Reads until the server closes the connection.
    void expect_closed() {
        while (next()) {
        }
    }

  private:
    void send_raw(const std::string& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    int fd_ = -1;
    tws::FrameAssembler assembler_;
};

struct Running {
    explicit Running(Scenario scenario) : sim(std::move(scenario)) { port = sim.start().value(); }
    TwsSimulator sim;
    std::uint16_t port = 0;
};

TEST(TwsSimFaults, ADropClosesEverySocketAndTheClientIdsStayInUseForTheLingerTime) {
    struct Case {
        int linger_ms;
        bool same_id_refused;
    };
    for (const Case c : {Case{60000, true}, Case{0, false}}) {
        Scenario scenario = default_scenario();
        scenario.client_id_linger_ms = c.linger_ms;
        Running s(std::move(scenario));
        BareClient a(s.port), b(s.port);
        ASSERT_TRUE(a.ready(1));
        ASSERT_TRUE(b.ready(2));
        EXPECT_EQ(s.sim.control("drop"), "dropped 2");
        a.expect_closed();
        b.expect_closed();

        BareClient again(s.port);
        std::vector<Fields> seen;
        const auto id = again.ready(1, &seen);
        if (c.same_id_refused) {
            EXPECT_FALSE(id) << "linger " << c.linger_ms;
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0], (Fields{"4", "2", "-1", "326",
                                       "Unable to connect as the client id is already in use. "
                                       "Retry with a unique client id.",
                                       ""}));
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
        scenario.client_id_linger_ms = 0;
        if (scheduled) scenario.restart_after_ms = 200;
        Running s(std::move(scenario));
        BareClient before(s.port);
        const auto first_id = before.ready(1);
        ASSERT_TRUE(first_id);
        if (!scheduled) {
            EXPECT_EQ(s.sim.control("restart"), "restarted 1");
        }
        before.expect_closed();
        BareClient after(s.port);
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
    EXPECT_EQ(s.sim.control("notice 2104"), "unknown command: notice 2104");
}

}  // namespace
}  // namespace tessaline::twssim
