/*
 * Turns a host into numeric address strings. A literal address comes back unchanged; a name is
 * handed to the given blocking lookup on a detached thread. The thread and the caller share a
 * PendingLookup through a shared_ptr: the thread stores its result under the mutex and notifies,
 * and the caller waits only until the deadline, reporting a timeout if nothing has come.
 * system_name_lookup is the default lookup, built on Asio's synchronous resolver.
 */
#include "core/net/name_lookup.h"

#include <fmt/format.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tessaline::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Found = tl::expected<Addresses, std::string>;

// What the lookup thread hands back; shared, so a caller that stopped waiting leaves it behind.
struct PendingLookup {
    std::mutex mutex;
    std::condition_variable done;
    // Empty until the lookup thread stores either the addresses or the error sentence; the
    // caller's wait predicate tests this.
    std::optional<Found> result;
};

}  // namespace

Addresses system_name_lookup(const std::string& host, std::string& error) {
    // The synchronous resolve calls getaddrinfo on this thread; the io_context starts no
    // thread of its own for it (on Windows it starts Winsock). The port plays no part.
    asio::io_context ioc(1);
    tcp::resolver resolver(ioc);
    boost::system::error_code ec;
    const auto results = resolver.resolve(host, "0", ec);
    if (ec) {
        error = ec.message();
        return {};
    }
    Addresses addresses;
    for (const auto& entry : results) addresses.push_back(entry.endpoint().address().to_string());
    // A resolve that succeeds with no entries still needs a reason, because callers treat an empty
    // list as failure and read `error`.
    if (addresses.empty()) error = "no address found";
    return addresses;
}

Found lookup_addresses(const std::string& host, std::chrono::steady_clock::time_point deadline,
                       const NameLookup& lookup) {
    boost::system::error_code not_an_address;
    const auto address = asio::ip::make_address(host, not_an_address);
    if (!not_an_address) return Addresses{address.to_string()};

    auto pending = std::make_shared<PendingLookup>();
    try {
        // The thread holds its own copies of host and lookup and a share of pending, so it can
        // outlive this call after a timeout.
        std::thread([pending, host, lookup] {
            Found result;
            try {
                std::string error;
                Addresses found = lookup(host, error);
                if (found.empty())
                    result =
                        tl::unexpected(fmt::format("name lookup of {} failed: {}", host, error));
                else
                    result = std::move(found);
            } catch (const std::exception& e) {
                result =
                    tl::unexpected(fmt::format("name lookup of {} failed: {}", host, e.what()));
            }
            std::lock_guard lock(pending->mutex);
            pending->result = std::move(result);
            pending->done.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        return tl::unexpected(
            fmt::format("cannot start the name lookup of {}: {}", host, e.what()));
    }
    std::unique_lock lock(pending->mutex);
    // The predicate covers spurious wakeups and a result stored before the wait began.
    if (!pending->done.wait_until(lock, deadline, [&] { return pending->result.has_value(); }))
        return tl::unexpected(fmt::format("name lookup of {} timed out", host));
    return std::move(*pending->result);
}

}  // namespace tessaline::net
