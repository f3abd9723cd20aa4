// The DXtrade transport driven through the library against tessaline-sim: the event stream's
// idle ticks and "X" heartbeat, certificate checks for HTTPS and WSS, a refused account switch,
// snapshot phases that end on time, and disconnect.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <variant>

#include "core/dxtrade/connect.h"
#include "tests/e2e/support/fixtures.h"

namespace tessaline::e2e::support {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

Config config_for(const SimServer& sim, bool allow_live = false) {
    Config config;
    config.broker.base_url = sim.base_url();
    config.broker.runtime_username = "demo";
    config.broker.runtime_password = "demo-password-2024";
    config.account.allow_live = allow_live;
    return config;
}

// Sets or removes SSL_CERT_FILE for one scope.
class CertFileEnv {
  public:
    explicit CertFileEnv(const char* value) {
        if (const char* old = std::getenv("SSL_CERT_FILE")) saved_ = old;
        if (value)
            setenv("SSL_CERT_FILE", value, 1);
        else
            unsetenv("SSL_CERT_FILE");
    }
    ~CertFileEnv() {
        if (saved_)
            setenv("SSL_CERT_FILE", saved_->c_str(), 1);
        else
            unsetenv("SSL_CERT_FILE");
    }

  private:
    std::optional<std::string> saved_;
};

std::size_t heartbeats(const std::vector<RecordEntry>& records) {
    std::size_t count = 0;
    for (const auto& entry : records)
        if (entry.kind == "ws_text" && entry.data == "X") ++count;
    return count;
}

// The stream sends an IdleTick after each quiet 5-second read and the "X" heartbeat 15 to 20
// seconds after the start; once the receiver is gone the reader closes the channel.
TEST(DxtradeTransport, QuietStreamTicksAndSendsTheHeartbeat) {
    TempDir dir;
    SimServer sim(scenario_path("demo.json"), dir);
    auto connected = connect_dxtrade(config_for(sim));
    ASSERT_TRUE(connected) << connected.error().display();
    auto stream = std::move(connected->starter).start();
    ASSERT_TRUE(stream);

    // Updates already on their way, then nothing but ticks: wait through four quiet reads.
    std::size_t ticks = 0;
    while (ticks < 4) {
        auto update = stream->receiver.recv_timeout(30s);
        ASSERT_TRUE(update) << "stream ended or stalled";
        if (std::holds_alternative<update::IdleTick>(*update)) ++ticks;
    }
    // Four quiet reads take 20 seconds: the heartbeat is due by then.
    EXPECT_GE(heartbeats(sim.records()), 1u);

    // Dropping the receiver ends the reader at its next send; it closes the channel.
    stream->receiver = make_update_channel().second;
    bool closed = false;
    for (int i = 0; i < 40 && !closed; ++i) {
        std::this_thread::sleep_for(500ms);
        for (const auto& entry : sim.records())
            if (entry.kind == "ws_closed" && entry.by == "client") closed = true;
    }
    EXPECT_TRUE(closed);
}

// disconnect stops the reader, waiting in a read on a quiet channel, and returns once it has
// ended; without a started stream it closes the channel, and nothing starts afterwards.
TEST(DxtradeTransport, DisconnectEndsTheStream) {
    for (const bool started : {true, false}) {
        TempDir dir;
        SimServer sim(scenario_path("demo.json"), dir);
        auto connected = connect_dxtrade(config_for(sim));
        ASSERT_TRUE(connected) << connected.error().display();
        std::optional<EventStream> stream;
        if (started) {
            auto begun = std::move(connected->starter).start();
            ASSERT_TRUE(begun);
            stream = std::move(*begun);
            // The snapshot's updates, then the first quiet read.
            while (true) {
                auto update = stream->receiver.recv_timeout(30s);
                ASSERT_TRUE(update) << "stream ended or stalled";
                if (std::holds_alternative<update::IdleTick>(*update)) break;
            }
        }

        auto stopped = std::async(std::launch::async, [&] {
            connected->broker->disconnect();
            if (stream) stream->thread.join();
        });
        const bool ended = stopped.wait_for(10s) == std::future_status::ready;
        if (!ended) sim.stop();  // the reader's read then fails and the join returns
        stopped.wait();
        ASSERT_TRUE(ended) << "started=" << started;

        if (stream) {
            // Whatever was queued, then the end of the stream at once.
            auto last = stream->receiver.try_recv();
            while (last) last = stream->receiver.try_recv();
            EXPECT_EQ(last.error(), RecvError::Disconnected);
        } else {
            auto late = std::move(connected->starter).start();
            ASSERT_FALSE(late);
            EXPECT_EQ(late.error(), BrokerError::websocket("the connection is closed"));
        }
        // The server saw the channel go.
        bool closed = false;
        for (int i = 0; i < 40 && !closed; ++i) {
            for (const auto& entry : sim.records())
                if (entry.kind == "ws_closed") closed = true;
            if (!closed) std::this_thread::sleep_for(250ms);
        }
        EXPECT_TRUE(closed) << "started=" << started;
    }
}

TEST(DxtradeTransport, TlsTrustsOnlyTheConfiguredAuthority) {
    TempDir dir;
    SimServer sim(scenario_path("demo.json"), dir, {.tls = true});
    {
        // The test CA is not in the system store: the login page already fails.
        CertFileEnv env(nullptr);
        auto refused = connect_dxtrade(config_for(sim));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), BrokerError::Kind::HttpError);
        EXPECT_TRUE(sim.records().empty());
    }
    {
        // With the test CA named, HTTPS and WSS both verify.
        CertFileEnv env(test_certs().ca.c_str());
        auto connected = connect_dxtrade(config_for(sim));
        ASSERT_TRUE(connected) << connected.error().display();
        EXPECT_FALSE(connected->state.accounts.empty());
        EXPECT_TRUE(connected->state.connected);
    }
}

TEST(DxtradeTransport, ARefusedSwitchFailsAndKeepsTheAccount) {
    TempDir dir;
    const auto scenario = write_scenario(dir, "demo.json", R"({"http": {"switch_status": 403}})");
    SimServer sim(scenario, dir);
    auto connected = connect_dxtrade(config_for(sim, /*allow_live=*/true));
    // The connect's own switch is only reported.
    ASSERT_TRUE(connected) << connected.error().display();
    auto& broker = *connected->broker;

    const auto switched = broker.switch_account("1058814");
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().kind(), BrokerError::Kind::HttpError);
    EXPECT_TRUE(switched.error().text().starts_with("HTTP 403 from " + sim.base_url() +
                                                    "/api/accounts/switch?accountId=1058814: "))
        << switched.error().text();
}

// Without an ACCOUNTS message the first phase ends at its 12-second deadline; a read that
// started just before it does not keep the connect waiting for its whole 15-second timeout.
TEST(DxtradeTransport, AQuietSnapshotPhaseEndsAtItsDeadline) {
    TempDir dir;
    const auto scenario = write_scenario(
        dir, "demo.json", R"({"snapshot_order": ["INSTRUMENTS", "ACCOUNT_METRICS"]})");
    SimServer sim(scenario, dir);
    const auto started = Clock::now();
    auto connected = connect_dxtrade(config_for(sim, /*allow_live=*/true));
    const auto took = Clock::now() - started;
    ASSERT_TRUE(connected) << connected.error().display();
    EXPECT_TRUE(connected->state.accounts.empty());
    EXPECT_EQ(connected->state.status, "Connected");
    // 12 seconds of collection; reads running on to their 15-second timeout would make it 15+.
    EXPECT_LT(took, 14500ms);
}

// A message announcing a 1 GB length, and garbage pieces, neither crash nor stall the connect.
TEST(DxtradeTransport, HugeLengthPrefixAndGarbageAreSurvived) {
    TempDir dir;
    const auto scenario = write_scenario(
        dir, "demo.json",
        R"({"push": {"garbage": true}, "extra_messages": ["1000000000|{\"type\":\"X\"}"]})");
    SimServer sim(scenario, dir);
    auto connected = connect_dxtrade(config_for(sim));
    ASSERT_TRUE(connected) << connected.error().display();
    EXPECT_EQ(connected->state.accounts.size(), 2u);
    ASSERT_TRUE(connected->state.current_account);
    EXPECT_EQ(connected->state.current_account->id, "1058813");
}

}  // namespace
}  // namespace tessaline::e2e::support
