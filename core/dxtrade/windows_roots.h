// The Windows ROOT store for OpenSSL, which does not read it by itself: libcurl and the push
// channel trust it on Windows, besides the bundle SSL_CERT_FILE names.
#pragma once

#ifdef _WIN32

#include <openssl/x509.h>

namespace tessaline {

// Adds the certificates of the system's ROOT store to `store`; false when none could be added.
bool add_windows_roots(X509_STORE* store);

}  // namespace tessaline

#endif
