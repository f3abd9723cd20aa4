/*
 * Tests lookup_endpoints, which turns a host and port into a list of endpoints before a deadline,
 * or fails with a websocket BrokerError whose text names the host. The lookup itself is passed in
 * as a NameLookup function, so each test supplies a fake one: one that counts calls, one that
 * blocks until released, one that fails with an error text, and one that answers with a fixed
 * address. A literal address must resolve without calling the lookup. A lookup that never returns
 * must not hold the caller past the deadline.
 */
#include "core/dxtrade/name_lookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

namespace tessaline {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(NameLookup, AddressesNeedNoLookup) {
    // Atomic because the lookup can run apart from the caller, as the hung-lookup test shows; a
    // count of zero at the end proves that literal hosts bypass it.
    std::atomic<int> calls{0};
    const NameLookup counting = [&calls](const std::string&, const std::string&, std::string&) {
        ++calls;
        return Endpoints{};
    };
    const struct {
        const char* host;
        const char* address;
    } cases[] = {{"127.0.0.1", "127.0.0.1"}, {"::1", "::1"}, {"10.1.2.3", "10.1.2.3"}};
    for (const auto& c : cases) {
        const auto found = lookup_endpoints(c.host, "8443", Clock::now() + 10s, counting);
        ASSERT_TRUE(found) << c.host << ": " << found.error().text();
        ASSERT_EQ(found->size(), 1u);
        EXPECT_EQ(found->front().address().to_string(), c.address);
        EXPECT_EQ(found->front().port(), 8443);
    }
    EXPECT_EQ(calls, 0);
}

// A lookup that never answers (a name server that swallows the query) ends the wait at the
// deadline; the lookup itself is left behind and finishes whenever it does.
TEST(NameLookup, AHungLookupEndsAtTheDeadline) {
    // The promise lives on the heap, and the lambda holds a shared_future copy of its state, so
    // the abandoned lookup can still wait on that state after lookup_endpoints has returned.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    const NameLookup hung = [released](const std::string&, const std::string&, std::string& error) {
        released.wait();
        error = "released";
        return Endpoints{};
    };
    // Run on another thread so a lookup_endpoints that wrongly waits for the lookup cannot hang
    // the test; the 20 s wait below is only the outer guard.
    auto waited = std::async(std::launch::async, [&] {
        return lookup_endpoints("trade.example.com", "443", Clock::now() + 200ms, hung);
    });
    // With a 200 ms deadline the result must be ready long before 20 s; being ready proves the
    // wait ended at the deadline and not when the lookup returned.
    const bool ended = waited.wait_for(20s) == std::future_status::ready;
    // Released before any assertion can return early, so the left-behind lookup always ends.
    release->set_value();
    ASSERT_TRUE(ended);
    const auto found = waited.get();
    ASSERT_FALSE(found);
    // The text names only the host and the timeout; the "released" error that the abandoned lookup
    // writes later never reaches the result.
    EXPECT_EQ(found.error(), BrokerError::websocket("name lookup of trade.example.com timed out"));
}

TEST(NameLookup, FailuresAndAnswers) {
    // The failing lookup writes its error text and returns no endpoints; the result must carry
    // that text after "failed: ".
    const NameLookup failing = [](const std::string&, const std::string&, std::string& error) {
        error = "Host not found (authoritative)";
        return Endpoints{};
    };
    const auto failed = lookup_endpoints("nowhere.example", "80", Clock::now() + 10s, failing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), BrokerError::websocket("name lookup of nowhere.example failed: Host "
                                                     "not found (authoritative)"));

    // The port string reaches the lookup unchanged and is read back with stoi, so 443 comes back
    // as the endpoint's port.
    const NameLookup answering = [](const std::string&, const std::string& port, std::string&) {
        return Endpoints{{boost::asio::ip::make_address("192.0.2.7"),
                          static_cast<unsigned short>(std::stoi(port))}};
    };
    const auto found = lookup_endpoints("trade.example.com", "443", Clock::now() + 10s, answering);
    ASSERT_TRUE(found) << found.error().text();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().address().to_string(), "192.0.2.7");

    // Port 70000 does not fit in 16 bits, so the call fails even though the host is a literal
    // address.
    EXPECT_FALSE(lookup_endpoints("127.0.0.1", "70000", Clock::now() + 10s, answering));
}

}  // namespace
}  // namespace tessaline
