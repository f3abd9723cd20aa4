/*
 * Prepares a Boost.Asio TLS context to verify the server: root certificates are loaded first, then
 * peer verification is switched on.
 */
#include "core/dxtrade/tls_trust.h"

#include "core/dxtrade/http_client.h"
#include "core/dxtrade/windows_roots.h"

namespace tessaline {

void set_trusted_roots(boost::asio::ssl::context& context, boost::system::error_code& ec) {
#ifdef _WIN32
    add_windows_roots(SSL_CTX_get_cert_store(context.native_handle()));
    if (const auto bundle = ca_bundle_override()) context.load_verify_file(*bundle, ec);
#else
    if (const auto bundle = ca_bundle_override())
        context.load_verify_file(*bundle, ec);
    else
        context.set_default_verify_paths(ec);
#endif
    // A failed load returns with its error in ec, leaving verification unset.
    if (ec) return;
    context.set_verify_mode(boost::asio::ssl::verify_peer, ec);
}

}  // namespace tessaline
