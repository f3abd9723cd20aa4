// The roots a TLS connection to the DXtrade server trusts, shared by the push channel and the
// doctor's handshake check: the bundle SSL_CERT_FILE names, otherwise the system's store (on
// Windows its ROOT store, and the bundle as well when one is named), the same roots libcurl uses.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

namespace tessaline {

// Loads the trusted roots into `context` and asks for the peer's certificate to be verified.
// The host name check is the caller's (it knows the host).
void set_trusted_roots(boost::asio::ssl::context& context, boost::system::error_code& ec);

}  // namespace tessaline
