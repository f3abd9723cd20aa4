// The DXtrade push channel through the real tessaline-cli against tessaline-sim: the tracking id
// of either opening message reaches the REST calls, and servers that misbehave on the channel
// (an upgrade never answered, a message that stops halfway, bytes that drip slower than the
// read time-out) end the program with a clear error or the right data, never a hang.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/support/fixtures.h"

namespace tessaline::e2e::support {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* k_password = "demo-password-2024";
constexpr const char* k_tracking_id = "5b0c7e52-3f4a-4d8e-9a61-0c2f7d9e8b13";

struct TimedRun {
    ProcessResult result;
    Clock::duration took;
};

// One run of the program against the trading scenario with `overrides`.
TimedRun run_against(const std::string& overrides, const std::vector<std::string>& args,
                     std::vector<RecordEntry>* records = nullptr) {
    TempDir dir;
    SimServer sim(write_scenario(dir, "trading.json", overrides), dir);
    const auto config = write_config(dir, {.base_url = sim.base_url(), .password = k_password});
    const auto started = Clock::now();
    TimedRun run{run_cli(config, args), {}};
    run.took = Clock::now() - started;
    if (records) *records = sim.records();
    return run;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Whatever form the server's opening message takes, the REST calls carry its tracking id.
TEST(DxtradePushChannel, RestCallsCarryTheTrackingIdOfEitherOpeningMessage) {
    for (const std::string handshake : {"id", "fields"}) {
        std::vector<RecordEntry> records;
        const TimedRun run = run_against(R"({"push": {"handshake": ")" + handshake +
                                             R"(", "tracking_id": ")" + k_tracking_id + R"("}})",
                                         {"lookup", "AAPL"}, &records);
        ASSERT_EQ(run.result.status, 0) << handshake << "\n" << run.result.err;
        std::vector<std::string> paths;
        for (const auto& entry : records) {
            if (entry.kind != "http" || !entry.header("X-Atmosphere-tracking-id")) continue;
            paths.push_back(entry.path);
            EXPECT_EQ(entry.header("X-Atmosphere-tracking-id"), k_tracking_id)
                << handshake << " " << entry.target;
        }
        EXPECT_THAT(paths,
                    ::testing::ElementsAre("/api/suggest/multiasset", "/api/instruments/info"))
            << handshake;
    }
}

// The upgrade request is read and never answered: the open's 30-second bound ends the connect.
TEST(DxtradePushChannel, AnUnansweredUpgradeEndsTheConnect) {
    std::vector<RecordEntry> records;
    const TimedRun run = run_against(R"({"push": {"silent_upgrade": true}})", {"status"}, &records);
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_LT(run.took, 90s);
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(count_line(run.result.err,
                         "Connection failed: WebSocket error: opening the push channel timed out "
                         "after 30 s waiting for the answer to the WebSocket upgrade"),
              1u)
        << run.result.err;
    bool asked = false;
    for (const auto& entry : records) {
        EXPECT_NE(entry.kind, "ws_open");
        if (entry.kind == "http" && entry.path == "/client/connector") asked = true;
    }
    EXPECT_TRUE(asked);
}

// The ACCOUNTS message stops after its first 20 bytes (a 4-byte frame header and 16 bytes of
// the message) and the channel stays open: the snapshot's 12 seconds end the connect.
TEST(DxtradePushChannel, AMessageThatStopsHalfwayEndsTheConnect) {
    const TimedRun run = run_against(
        R"({"push": {"drip": {"contains": "availableAccounts", "chunk_bytes": 20, "chunks": 1}}})",
        {"status"});
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_LT(run.took, 60s);
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(count_line(run.result.err,
                         "Connection failed: WebSocket error: the server stopped sending in the "
                         "middle of a push message (16 bytes of it arrived); no account data "
                         "within 12 s"),
              1u)
        << run.result.err;
}

// The quote comes in three pieces six seconds apart, each gap longer than the reader's
// five-second read time-out: the quote is read whole and printed.
TEST(DxtradePushChannel, BytesThatDripSlowerThanTheReadTimeoutStillMakeTheMessage) {
    const TimedRun run = run_against(R"({"push": {"drip": {"contains": "SLR-20240611-000123",
                                      "chunk_bytes": 100, "gap_ms": 6000}}})",
                                     {"locate", "request", "gme", "100"});
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.out, join_lines({
                                  "=== Short Locate Result ===",
                                  "ID:          SLR-20240611-000123",
                                  "Symbol:      gme",
                                  "Requested:   100 shares",
                                  "Status:      Quoted",
                                  "Available:   100 shares",
                                  "Rate/Share:  $0.0125",
                                  "Total Cost:  $1.25",
                                  "Expires:     2024-06-11T15:30:00Z",
                                  "",
                                  "To accept:  tessaline-cli locate accept SLR-20240611-000123",
                                  "To decline: tessaline-cli locate decline SLR-20240611-000123",
                              }))
        << run.result.err;
}

// The first ORDERS answer stops after a few bytes and never goes on: the command's 15-second
// window ends it with nothing found.
TEST(DxtradePushChannel, BytesThatStopForGoodEndWithTheCommandsWindow) {
    const TimedRun run =
        run_against(R"({"push": {"drip": {"contains": "880101", "chunk_bytes": 40, "chunks": 1}}})",
                    {"order-history", "--from", "2024-03-10", "--to", "2024-03-10"});
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_LT(run.took, 90s);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(count_line(run.result.err, "No orders found for the specified date range."), 1u)
        << run.result.err;
}

}  // namespace
}  // namespace tessaline::e2e::support
