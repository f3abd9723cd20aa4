/*
 * Resolves a host and port to TCP endpoints within a deadline. A literal address is used as is,
 * and any other name goes to a lookup function on a detached thread. That thread stores its result
 * in a shared PendingLookup and signals it while the caller waits until the deadline. A caller
 * that times out returns an error and leaves the thread to finish alone. system_name_lookup is a
 * blocking resolver with the call shape the thread uses.
 */
#include "core/dxtrade/name_lookup.h"

#include <fmt/format.h>

#include <boost/asio/io_context.hpp>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tessaline {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// What the lookup thread hands back; shared, so a caller that stopped waiting leaves it behind.
struct PendingLookup {
    std::mutex mutex;
    std::condition_variable done;
    // Empty until the thread finishes. It is tested under the mutex as the wait predicate, so a
    // notify sent before the wait begins is not lost.
    std::optional<Result<Endpoints>> result;
};

}  // namespace

Endpoints system_name_lookup(const std::string& host, const std::string& port, std::string& error) {
    // The synchronous resolve calls getaddrinfo on this thread; the io_context starts no
    // thread of its own for it.
    asio::io_context ioc(1);
    tcp::resolver resolver(ioc);
    boost::system::error_code ec;
    const auto results = resolver.resolve(host, port, ec);
    if (ec) {
        error = ec.message();
        return {};
    }
    Endpoints endpoints;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    // A resolve that succeeds with no entries still sets an error text, because the caller treats
    // an empty list as failure.
    if (endpoints.empty()) error = "no address found";
    return endpoints;
}

Result<Endpoints> lookup_endpoints(const std::string& host, const std::string& port,
                                   std::chrono::steady_clock::time_point deadline,
                                   const NameLookup& lookup) {
    unsigned number = 0;
    const auto [end, parsed] = std::from_chars(port.data(), port.data() + port.size(), number);
    // The port must be only digits and at most 65535: "80x" leaves end short, "70000" fails the
    // range check, and "" fails to parse.
    if (parsed != std::errc{} || end != port.data() + port.size() || number > 65535)
        return tl::unexpected(BrokerError::websocket(fmt::format("invalid port {}", port)));

    boost::system::error_code not_an_address;
    const auto address = asio::ip::make_address(host, not_an_address);
    // A literal IPv4 or IPv6 address needs no thread and ignores the deadline.
    if (!not_an_address)
        return Endpoints{tcp::endpoint(address, static_cast<unsigned short>(number))};

    auto pending = std::make_shared<PendingLookup>();
    try {
        // Captures copies, since the thread may outlive this call.
        std::thread([pending, host, port, lookup] {
            Result<Endpoints> result = tl::unexpected(BrokerError::websocket(""));
            try {
                std::string error;
                Endpoints found = lookup(host, port, error);
                if (found.empty())
                    result = tl::unexpected(BrokerError::websocket(
                        fmt::format("name lookup of {} failed: {}", host, error)));
                else
                    result = std::move(found);
            } catch (const std::exception& e) {
                result = tl::unexpected(BrokerError::websocket(
                    fmt::format("name lookup of {} failed: {}", host, e.what())));
            }
            std::lock_guard lock(pending->mutex);
            pending->result = std::move(result);
            pending->done.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        // std::thread's constructor throws system_error when no thread can start.
        return tl::unexpected(BrokerError::websocket(
            fmt::format("cannot start the name lookup of {}: {}", host, e.what())));
    }
    std::unique_lock lock(pending->mutex);
    // wait_until returns false only when the deadline passed with no result stored.
    if (!pending->done.wait_until(lock, deadline, [&] { return pending->result.has_value(); }))
        return tl::unexpected(
            BrokerError::websocket(fmt::format("name lookup of {} timed out", host)));
    return std::move(*pending->result);
}

}  // namespace tessaline
