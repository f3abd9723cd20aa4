// The simulator's listener: HTTP/1.1 (plain or TLS) on 127.0.0.1, requests answered from the
// route table, and the Atmosphere push channel on /client/connector.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <optional>

#include "sim/dxtrade/simulator.h"

namespace tessaline::sim {

// Starts accepting on `acceptor` (already listening); runs on the acceptor's executor. With a
// TLS context every connection must speak TLS.
void start_server(Simulator& sim, boost::asio::ip::tcp::acceptor& acceptor,
                  boost::asio::ssl::context* tls);

}  // namespace tessaline::sim
