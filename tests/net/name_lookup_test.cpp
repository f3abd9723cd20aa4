#include "core/net/name_lookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

namespace tessaline::net {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(NameLookup, AddressesNeedNoLookup) {
    std::atomic<int> calls{0};
    const NameLookup counting = [&calls](const std::string&, std::string&) {
        ++calls;
        return Addresses{};
    };
    for (const char* address : {"127.0.0.1", "::1", "10.1.2.3", "2001:db8::7"}) {
        const auto found = lookup_addresses(address, Clock::now() + 10s, counting);
        ASSERT_TRUE(found) << address << ": " << found.error();
        EXPECT_EQ(*found, Addresses{address});
    }
    EXPECT_EQ(calls, 0);
}

// A lookup that never answers (a name server that swallows the query) ends the wait at the
// deadline; the lookup itself is left behind and finishes whenever it does.
TEST(NameLookup, AHungLookupEndsAtTheDeadline) {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    // Set when the lookup thread drops its copy of the lookup, its last use of anything the test
    // made: the test waits for it, so no lookup thread still runs while the process exits.
    auto dropped = std::make_shared<std::promise<void>>();
    std::future<void> lookup_dropped = dropped->get_future();
    NameLookup hung = [released, in_use = std::shared_ptr<void>(nullptr, [dropped](void*) {
                                     dropped->set_value();
                                 })](const std::string&, std::string& error) {
        released.wait();
        error = "released";
        return Addresses{};
    };
    auto waited = std::async(std::launch::async, [&] {
        return lookup_addresses("trade.example.com", Clock::now() + 200ms, hung);
    });
    const bool ended = waited.wait_for(20s) == std::future_status::ready;
    release->set_value();
    ASSERT_TRUE(ended);
    const auto found = waited.get();
    hung = nullptr;
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "name lookup of trade.example.com timed out");
    EXPECT_EQ(lookup_dropped.wait_for(20s), std::future_status::ready);
}

TEST(NameLookup, FailuresAndAnswers) {
    const NameLookup failing = [](const std::string&, std::string& error) {
        error = "Host not found (authoritative)";
        return Addresses{};
    };
    const auto failed = lookup_addresses("nowhere.example", Clock::now() + 10s, failing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              "name lookup of nowhere.example failed: Host not found (authoritative)");

    const NameLookup answering = [](const std::string& host, std::string&) {
        return host == "trade.example.com" ? Addresses{"192.0.2.7", "2001:db8::7"} : Addresses{};
    };
    const auto found = lookup_addresses("trade.example.com", Clock::now() + 10s, answering);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, (Addresses{"192.0.2.7", "2001:db8::7"}));
}

}  // namespace
}  // namespace tessaline::net
