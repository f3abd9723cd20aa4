// The TWS client against the TWS simulator on 127.0.0.1.
#include "core/ibkr/client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "sim/tws/server.h"

namespace tessaline::tws {
namespace {

using twssim::Scenario;
using twssim::TwsSimulator;

// Upper bound for receives that are expected to succeed. It is large so a slow machine does not
// fail the test, and it still stops a hang.
constexpr std::chrono::seconds k_generous{10};

// Owns a simulator that is started on construction. A failed start is recorded as a test failure
// without stopping the test, so the connect that follows fails and shows why.
struct RunningSim {
    explicit RunningSim(Scenario scenario) : sim(std::move(scenario)) {
        EXPECT_TRUE(sim.start().has_value());
    }
    TwsSimulator sim;
};

// Short timeouts keep the tests that expect a timeout quick. The 300 ms request timeout is what
// bounds the managed-accounts wait in UnansweredRequestsTimeOut.
ClientOptions fast() {
    ClientOptions o;
    o.connect_timeout = std::chrono::milliseconds(3000);
    o.request_timeout = std::chrono::milliseconds(300);
    return o;
}

// Starts a probe simulator to get a port the system handed out, then stops it so that nothing
// listens there and a connect to it is refused.
std::uint16_t unused_port() {
    TwsSimulator probe(twssim::default_scenario());
    const auto port = probe.start().value();
    probe.stop();
    return port;
}

TEST(TwsClient, HandshakeNegotiatesVersionAndSeedsOrderIds) {
    RunningSim s(twssim::default_scenario());
    auto client = TwsClient::connect(s.sim.address(), 7, fast());
    ASSERT_TRUE(client.has_value()) << client.error().display();
    // 178 is the top of the offered range "v157..178", so the client accepted the highest version
    // the simulator offered.
    EXPECT_EQ((*client)->server_version(), 178);
    EXPECT_FALSE((*client)->connection_time().empty());
    EXPECT_EQ((*client)->managed_accounts().value(), std::vector<std::string>{"DU1234567"});
    // What the client sent first: the version range, then START_API with its client id.
    const auto received = s.sim.received();
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[0].payload, "v157..178");
    // The client id 7 passed to connect appears as the third field, and the last field is left
    // empty.
    EXPECT_EQ(received[1].fields, (std::vector<std::string>{"71", "2", "7", ""}));

    // Ids from many threads at once are all distinct and follow the seed.
    std::vector<std::thread> threads;
    // Four threads take 250 ids each, 4 × 250 = 1000. A set of 1000 distinct ids running from 1000
    // to 1999 means no id was repeated or skipped. Each thread writes only its own vector, so
    // next_order_id is the only shared call.
    std::vector<std::vector<std::int32_t>> taken(4);
    for (auto& ids : taken) {
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) ids.push_back((*client)->next_order_id());
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::int32_t> all;
    for (const auto& ids : taken) all.insert(ids.begin(), ids.end());
    EXPECT_EQ(all.size(), 1000u);
    EXPECT_EQ(*all.begin(), 1000);
    EXPECT_EQ(*all.rbegin(), 1999);
}

TEST(TwsClient, OlderServerVersionChangesTheLayouts) {
    Scenario scenario = twssim::default_scenario();
    // At version 163 the client must decode the contract-details and symbol-samples answers in the
    // older layout. The test expects the description to come back empty.
    scenario.server_version = 163;
    RunningSim s(std::move(scenario));
    auto client = TwsClient::connect(s.sim.address(), 1, fast()).value();
    EXPECT_EQ(client->server_version(), 163);
    auto details = client->request_contract_details("AAPL").value();
    const auto first = details.recv_timeout(k_generous).value();
    ASSERT_TRUE(std::holds_alternative<ContractDetails>(first));
    EXPECT_EQ(std::get<ContractDetails>(first).long_name, "APPLE INC");
    auto samples = client->request_matching_symbols("AA").value();
    const auto answer = samples.recv_timeout(k_generous).value();
    ASSERT_TRUE(std::holds_alternative<SymbolSamples>(answer));
    EXPECT_EQ(std::get<SymbolSamples>(answer).descriptions.at(0).contract.description, "");
}

TEST(TwsClient, ConnectFailures) {
    Scenario closing = twssim::default_scenario();
    closing.close_during_handshake = true;
    RunningSim closer(std::move(closing));
    RunningSim normal(twssim::default_scenario());
    // This connection with client id 5 stays open, so the later case that reuses id 5 collides
    // with it.
    auto first = TwsClient::connect(normal.sim.address(), 5, fast());
    ASSERT_TRUE(first.has_value());

    struct Case {
        std::string address;
        std::int32_t client_id;
        std::vector<std::string> texts;
    } cases[] = {
        {fmt::format("127.0.0.1:{}", unused_port()), 1, {"Connection refused"}},
        {closer.sim.address(), 1, {"failed to fill whole buffer"}},
        // A second connection with a client id in use is refused with error 326.
        {normal.sim.address(), 5, {"failed to fill whole buffer", "326", "already in use"}},
        {"no-port-here", 1, {"expected host:port"}},
    };
    // Each case must fail, and every listed text must appear in the error's display form.
    for (const auto& c : cases) {
        auto client = TwsClient::connect(c.address, c.client_id, fast());
        ASSERT_FALSE(client.has_value()) << c.address;
        for (const auto& text : c.texts) {
            EXPECT_NE(client.error().display().find(text), std::string::npos)
                << client.error().display();
        }
    }
}

// The gateway's host goes through the name lookup unless it is an address; what the lookup
// answers is where the client connects.
TEST(TwsClient, TheGatewayHostIsLookedUpUnlessItIsAnAddress) {
    RunningSim s(twssim::default_scenario());
    const auto port = s.sim.address().substr(s.sim.address().rfind(':'));
    // Atomic so the count stays correct if connect runs the lookup on another thread.
    std::atomic<int> calls{0};
    // Maps only "tws.test" to loopback. Any other host gets an error text and an empty address
    // list, which the client must turn into a failed connect.
    const net::NameLookup to_loopback = [&calls](const std::string& host, std::string& error) {
        ++calls;
        if (host == "tws.test") return net::Addresses{"127.0.0.1"};
        error = "no such host";
        return net::Addresses{};
    };
    const struct {
        std::string host;
        int calls;
        const char* error;  // nullptr: connects
    } cases[] = {
        {"127.0.0.1", 0, nullptr},
        {"tws.test", 1, nullptr},
        {"elsewhere.test", 1, "name lookup of elsewhere.test failed: no such host"},
    };
    // A fresh client id for each case avoids error 326 from an id the simulator may still count as
    // in use after the previous client went away.
    std::int32_t client_id = 0;
    for (const auto& c : cases) {
        calls = 0;
        ClientOptions options = fast();
        options.name_lookup = to_loopback;
        auto client = TwsClient::connect(c.host + port, ++client_id, options);
        EXPECT_EQ(calls, c.calls) << c.host;
        if (c.error == nullptr) {
            EXPECT_TRUE(client.has_value()) << c.host << ": " << client.error().display();
        } else {
            ASSERT_FALSE(client.has_value()) << c.host;
            EXPECT_EQ(client.error(), BrokerError::io(c.error));
        }
    }
}

// A lookup that never answers (a name server that swallows the query) fails the connect when
// the time for reaching the gateway runs out.
TEST(TwsClient, AHungNameLookupFailsTheConnectWithinItsBound) {
    // The future is shared and captured by value, so the lookup can stay blocked after connect has
    // returned without touching anything on this stack.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    ClientOptions options = fast();
    options.connect_timeout = std::chrono::milliseconds(300);
    options.name_lookup = [released](const std::string&, std::string& error) {
        released.wait();
        error = "released";
        return net::Addresses{};
    };
    // Runs connect on its own thread so the test can bound how long it takes.
    auto connecting = std::async(
        std::launch::async, [&] { return TwsClient::connect("gateway.test:7497", 1, options); });
    // 20 seconds is far above the 300 ms connect timeout. Connect has to return while the lookup
    // is still blocked.
    const bool ended = connecting.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Releases the blocked lookup before any assertion can end the test, so its thread does not
    // stay blocked.
    release->set_value();
    ASSERT_TRUE(ended);
    const auto client = connecting.get();
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error(), BrokerError::io("name lookup of gateway.test timed out"));
}

TEST(TwsClient, UnansweredRequestsTimeOut) {
    Scenario scenario = twssim::default_scenario();
    // Messages with these ids get no answer from the simulator, so both requests below go
    // unanswered.
    scenario.silent = {17, 62};
    RunningSim s(std::move(scenario));
    auto client = TwsClient::connect(s.sim.address(), 1, fast()).value();
    // Returns an error once the request timeout runs out, instead of blocking.
    const auto accounts = client->managed_accounts();
    ASSERT_FALSE(accounts.has_value());
    EXPECT_EQ(accounts.error().text(), "timed out waiting for the managed accounts");
    auto summary = client->request_account_summary("All", "NetLiquidation").value();
    // Opening the subscription still succeeds. TimedOut and then Empty, not Disconnected, show
    // that it is still open with nothing queued.
    EXPECT_EQ(summary.recv_timeout(std::chrono::milliseconds(50)).error(), RecvError::TimedOut);
    EXPECT_EQ(summary.try_recv().error(), RecvError::Empty);
}

TEST(TwsClient, MalformedMessagesFailOnlyThemselves) {
    Scenario scenario = twssim::default_scenario();
    // Unsolicited garbage after the handshake, and a truncated answer to a symbol search.
    scenario.inject = {"5|13|TSLA|", "3|1|Filled|abc|", "94|x|", "63|1|", "xyz|", "|||"};
    // Injected when the simulator receives message 81; {req} stands for the id of that request, so
    // the truncated answer goes to the symbol search.
    scenario.inject_on_request[81] = {"79|{req}|1|265598|AAPL|"};
    RunningSim s(std::move(scenario));
    auto client = TwsClient::connect(s.sim.address(), 1, fast()).value();
    auto samples = client->request_matching_symbols("AAPL").value();
    const auto answer = samples.recv_timeout(k_generous).value();
    // The truncated answer reaches its subscription as Malformed instead of being dropped or
    // ending the connection.
    ASSERT_TRUE(std::holds_alternative<Malformed>(answer));
    EXPECT_NE(std::get<Malformed>(answer).error.find("malformed message 79"), std::string::npos);
    // The connection goes on: later requests are answered.
    EXPECT_TRUE(client->connected());
    auto details = client->request_contract_details("AAPL").value();
    EXPECT_TRUE(std::holds_alternative<ContractDetails>(details.recv_timeout(k_generous).value()));
}

TEST(TwsClient, ConcurrentRequestsGetTheirOwnAnswers) {
    Scenario scenario = twssim::default_scenario();
    // Adds a Cushion row, so a summary of "Cushion,NetLiquidation" is expected to give exactly two
    // rows.
    scenario.summary.push_back({"DU1234567", "Cushion", "0.5", "", false});
    RunningSim s(std::move(scenario));
    auto client = TwsClient::connect(s.sim.address(), 1, fast()).value();
    std::atomic<int> complete{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Even threads run account summaries and odd threads run position requests, five of each
        // per thread, all at once over one connection.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                if (t % 2 == 0) {
                    auto sub =
                        client->request_account_summary("All", "Cushion,NetLiquidation").value();
                    int rows = 0;
                    for (;;) {
                        auto m = sub.recv_timeout(k_generous);
                        if (!m) break;
                        if (const auto* row = std::get_if<AccountSummaryRow>(&*m)) {
                            // Every row must carry the id of the subscription that received it,
                            // which shows answers are routed by request id.
                            EXPECT_EQ(row->req_id, sub.id());
                            ++rows;
                        }
                        if (std::holds_alternative<AccountSummaryEnd>(*m)) break;
                    }
                    (void)client->cancel_account_summary(sub.id());
                    if (rows == 2) ++complete;
                } else {
                    auto sub = client->request_positions().value();
                    int rows = 0;
                    for (;;) {
                        auto m = sub.recv_timeout(k_generous);
                        if (!m || std::holds_alternative<PositionEnd>(*m)) break;
                        ++rows;
                    }
                    // One position row per request is counted as complete.
                    if (rows == 1) ++complete;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    // 4 threads × 5 rounds = 20 completed requests.
    EXPECT_EQ(complete.load(), 20);
}

// TWS reports errors about requests and about orders in one id field.
TEST(TwsClient, OrderErrorsNeverReachRequests) {
    Scenario scenario = twssim::default_scenario();
    // TWS seeds order ids where it likes; here where request ids once began, so the first order
    // takes the number the first request would have had.
    scenario.next_order_id = 100000;
    // Sent when the simulator receives message 3 (the order placement); {req} becomes the order's
    // id, so error 201 names the order.
    scenario.inject_on_request[3] = {"4|2|{req}|201|Order rejected - reason: margin||"};
    RunningSim s(std::move(scenario));
    auto client = TwsClient::connect(s.sim.address(), 1, fast()).value();
    auto pnl = client->request_pnl("DU1234567", "").value();
    auto orders = client->order_updates().value();
    const auto id = client->place_order("AAPL", StockOrder{"BUY", 1, "MKT", {}, "DAY", ""});
    ASSERT_TRUE(id.has_value()) << id.error().display();
    // Even though the order seed starts where request ids once began, the order id must not equal
    // the P&L request id.
    EXPECT_NE(*id, pnl.id());

    // The rejection goes to the orders ...
    bool rejected = false;
    // Skips other order messages until the rejection for this order arrives.
    while (!rejected) {
        auto m = orders.recv_timeout(k_generous);
        ASSERT_TRUE(m.has_value());
        const auto* error = std::get_if<ErrorMessage>(&*m);
        rejected = error != nullptr && error->id == *id && error->code == 201;
    }
    // ... and the P&L subscription neither sees it nor ends.
    for (;;) {
        auto m = pnl.try_recv();
        if (!m) {
            EXPECT_EQ(m.error(), RecvError::Empty);
            break;
        }
        EXPECT_TRUE(std::holds_alternative<PnlUpdate>(*m));
    }
}

TEST(TwsClient, OrderIdsInTheRequestRangeAreRefused) {
    Scenario scenario = twssim::default_scenario();
    // Seeds order ids right at the start of the request-id range, so the client's first order id
    // falls inside it.
    scenario.next_order_id = k_first_request_id;
    RunningSim s(std::move(scenario));
    auto client = TwsClient::connect(s.sim.address(), 1, fast()).value();
    const auto placed = client->place_order("AAPL", StockOrder{"BUY", 1, "MKT", {}, "DAY", ""});
    ASSERT_FALSE(placed.has_value());
    EXPECT_EQ(placed.error().text(),
              fmt::format("order id {} from TWS is in the range kept for request ids",
                          k_first_request_id));
    // A cancel for an id inside the request range is refused as well.
    EXPECT_FALSE(client->cancel_order(k_first_request_id + 5, "").has_value());
    // Nothing was sent for either: the next request's answer shows the order of arrival.
    ASSERT_TRUE(client->managed_accounts().has_value());
    for (const auto& r : s.sim.received()) {
        EXPECT_NE(r.msg_id, 3);
        EXPECT_NE(r.msg_id, 4);
    }
}

TEST(TwsClient, AWriteToATwsThatStopsReadingTimesOutAndCloses) {
    Scenario scenario = twssim::default_scenario();
    // The simulator stops reading, so the client's writes fill the socket buffers.
    scenario.stop_reading = true;
    RunningSim s(std::move(scenario));
    auto client = TwsClient::connect(s.sim.address(), 1, fast()).value();
    // Requests of 4 KiB each until the socket buffers are full and a write has to wait.
    auto flood = std::async(std::launch::async, [&] {
        const std::string pattern(4096, 'A');
        // 100000 × 4 KiB is far more than socket buffers hold, so some write has to block. The
        // loop returns the first error text.
        for (int i = 0; i < 100000; ++i) {
            auto sent = client->request_matching_symbols(pattern);
            if (!sent) return sent.error().text();
        }
        return std::string("every write went through");
    });
    // The 60-second wait bounds the test if a write never times out.
    const bool ended = flood.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // A write blocked for good is released by closing the simulator's side.
    if (!ended) s.sim.stop();
    ASSERT_TRUE(ended);
    EXPECT_EQ(flood.get(), "timed out sending data");
    // After the timed-out write the client is closed, and later requests fail at once.
    EXPECT_FALSE(client->connected());
    EXPECT_FALSE(client->request_positions().has_value());
}

TEST(TwsClient, SubscriptionsEndWhenTheConnectionCloses) {
    RunningSim s(twssim::default_scenario());
    auto client = TwsClient::connect(s.sim.address(), 1, fast()).value();
    auto updates = client->order_updates().value();
    auto errors = client->link_events().value();
    // A blocked receive returns once the peer goes away.
    std::thread stopper([&] { s.sim.stop(); });
    // Whatever was queued (the gateway's notices) comes first, then the end.
    for (auto* sub : {&updates, &errors}) {
        for (;;) {
            auto m = sub->recv();
            if (!m) {
                EXPECT_EQ(m.error(), RecvError::Disconnected);
                break;
            }
        }
    }
    stopper.join();
    EXPECT_FALSE(client->connected());
    EXPECT_FALSE(client->request_positions().has_value());
    EXPECT_FALSE(
        client->place_order("AAPL", StockOrder{"BUY", 1, "MKT", {}, "DAY", ""}).has_value());
}

TEST(TwsClient, DroppingTheClientEndsItsSubscriptions) {
    RunningSim s(twssim::default_scenario());
    auto client = TwsClient::connect(s.sim.address(), 1, fast()).value();
    auto pnl = client->request_pnl("DU1234567", "").value();
    // One update is received first to show the subscription is live before the client is dropped.
    EXPECT_TRUE(std::holds_alternative<PnlUpdate>(pnl.recv_timeout(k_generous).value()));
    // Drops the client on another thread while this one blocks in recv. The subscription outlives
    // the client and must be woken with Disconnected.
    std::thread dropper([&] { client.reset(); });
    for (;;) {
        auto m = pnl.recv();
        if (!m) {
            EXPECT_EQ(m.error(), RecvError::Disconnected);
            break;
        }
    }
    dropper.join();
}

TEST(TwsClient, MessagesBeyondTheRateLimitWait) {
    RunningSim s(twssim::default_scenario());
    ClientOptions options = fast();
    options.max_messages_per_second = 10;
    auto client = TwsClient::connect(s.sim.address(), 8, options).value();
    // Eleven messages at ten a second: the eleventh goes one second after the first.
    const auto start = std::chrono::steady_clock::now();
    // The first ten fit in one second; the eleventh has to wait until a second has passed since
    // the first.
    for (int i = 0; i < 11; ++i) ASSERT_TRUE(client->request_market_data_type(1).has_value());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(1));
    // The upper bound catches a limiter that waits far longer than needed.
    EXPECT_LT(took, k_generous);
}

}  // namespace
}  // namespace tessaline::tws
