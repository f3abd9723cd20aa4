// The Windows ROOT store (the current user's view, which includes the machine's) copied into an
// OpenSSL store, certificate by certificate.
#ifndef NOMINMAX
#define NOMINMAX
#endif
// wincrypt.h needs windows.h's types first.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include "core/dxtrade/windows_roots.h"

namespace tessaline {

bool add_windows_roots(X509_STORE* store) {
    HCERTSTORE system = ::CertOpenSystemStoreW(0, L"ROOT");
    if (system == nullptr) return false;
    bool added = false;
    for (PCCERT_CONTEXT cert = ::CertEnumCertificatesInStore(system, nullptr); cert != nullptr;
         cert = ::CertEnumCertificatesInStore(system, cert)) {
        const unsigned char* der = cert->pbCertEncoded;
        X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
        if (x509 == nullptr) continue;
        // A certificate already in the store is not an error worth stopping for.
        if (X509_STORE_add_cert(store, x509) == 1) added = true;
        X509_free(x509);
    }
    ::CertCloseStore(system, 0);
    return added;
}

}  // namespace tessaline
