// A bounded name lookup, shared by the DXtrade push channel and the TWS socket: an address is
// taken as it is, a name is looked up on a thread of its own that nobody joins, so a lookup
// that hangs costs the caller only its wait (getaddrinfo cannot be cancelled, and Asio's own
// asynchronous lookup runs on a thread that the io_context's destructor joins).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace tessaline::net {

// IP addresses in their numeric text form ("192.0.2.7", "2001:db8::1", "fe80::1%eth0"), which
// both Asio's make_address and getaddrinfo with AI_NUMERICHOST read back without a lookup.
using Addresses = std::vector<std::string>;

// A blocking lookup of a host name; on failure an empty list and the reason in `error`.
using NameLookup = std::function<Addresses(const std::string& host, std::string& error)>;

// The operating system's lookup (getaddrinfo, TCP addresses).
Addresses system_name_lookup(const std::string& host, std::string& error);

// The addresses of `host`. `lookup` runs only for a host that is not an address, and is waited
// for until `deadline` at the latest. An error is a sentence naming the host ("name lookup of
// gw.example timed out"); each caller wraps it in its own error kind.
tl::expected<Addresses, std::string> lookup_addresses(
    const std::string& host, std::chrono::steady_clock::time_point deadline,
    const NameLookup& lookup = system_name_lookup);

}  // namespace tessaline::net
