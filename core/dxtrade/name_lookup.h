// The push channel's name lookup, bounded: an address is taken as it is, a name is looked up on
// a thread of its own that nobody joins, so a lookup that hangs costs the caller only its wait
// (Asio's own asynchronous lookup runs on a thread that the io_context's destructor joins).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/broker/broker_error.h"

namespace tessaline {

using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;

// A blocking lookup of host and port; on failure an empty list and the reason in `error`.
using NameLookup =
    std::function<Endpoints(const std::string& host, const std::string& port, std::string& error)>;

// The operating system's lookup (getaddrinfo).
Endpoints system_name_lookup(const std::string& host, const std::string& port, std::string& error);

// The endpoints of host:port. `lookup` runs only for a host that is not an address, and is
// waited for until `deadline` at the latest. Errors are WebSocketError.
Result<Endpoints> lookup_endpoints(const std::string& host, const std::string& port,
                                   std::chrono::steady_clock::time_point deadline,
                                   const NameLookup& lookup = system_name_lookup);

}  // namespace tessaline
