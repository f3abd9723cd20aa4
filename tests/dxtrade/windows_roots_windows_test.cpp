// The Windows ROOT store as OpenSSL's trust: a root the system trusts verifies through the store
// add_windows_roots fills, and not through an empty one. (The ROOT store is not changed here:
// adding to it asks the user on Windows, and wine's ROOT store is the host's, read-only.)
#ifndef NOMINMAX
#define NOMINMAX
#endif
// wincrypt.h needs windows.h's types first.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/dxtrade/windows_roots.h"

namespace tessaline {
namespace {

struct FreeX509 {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct FreeStore {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using X509Ptr = std::unique_ptr<X509, FreeX509>;
using StorePtr = std::unique_ptr<X509_STORE, FreeStore>;

// The self-signed certificates of the system's ROOT store that are valid today.
std::vector<X509Ptr> valid_system_roots() {
    std::vector<X509Ptr> roots;
    HCERTSTORE system = ::CertOpenSystemStoreW(0, L"ROOT");
    if (system == nullptr) return roots;
    for (PCCERT_CONTEXT cert = ::CertEnumCertificatesInStore(system, nullptr); cert != nullptr;
         cert = ::CertEnumCertificatesInStore(system, cert)) {
        const unsigned char* der = cert->pbCertEncoded;
        X509Ptr x509(d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded)));
        if (!x509 || X509_check_issued(x509.get(), x509.get()) != X509_V_OK) continue;
        if (X509_cmp_current_time(X509_get0_notBefore(x509.get())) >= 0 ||
            X509_cmp_current_time(X509_get0_notAfter(x509.get())) <= 0)
            continue;
        roots.push_back(std::move(x509));
    }
    ::CertCloseStore(system, 0);
    return roots;
}

int verify_error(X509* cert, X509_STORE* store) {
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, cert, nullptr);
    const int error =
        X509_verify_cert(context) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context);
    X509_STORE_CTX_free(context);
    return error;
}

// Copies of `cert` among the certificates `store` holds under its subject.
int copies_in(X509_STORE* store, X509* cert) {
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, nullptr, nullptr);
    STACK_OF(X509)* found = X509_STORE_CTX_get1_certs(context, X509_get_subject_name(cert));
    int copies = 0;
    for (int i = 0; found != nullptr && i < sk_X509_num(found); ++i)
        copies += X509_cmp(sk_X509_value(found, i), cert) == 0 ? 1 : 0;
    sk_X509_pop_free(found, X509_free);
    X509_STORE_CTX_free(context);
    return copies;
}

TEST(WindowsRootsTest, TheSystemsRootsAreTrustedThroughTheFilledStore) {
    const std::vector<X509Ptr> roots = valid_system_roots();
    if (roots.empty()) GTEST_SKIP() << "the ROOT store holds no valid self-signed certificate";

    StorePtr empty(X509_STORE_new());
    StorePtr filled(X509_STORE_new());
    ASSERT_TRUE(add_windows_roots(filled.get()));
    int verified = 0;
    for (const X509Ptr& root : roots) {
        char name[256];
        SCOPED_TRACE(X509_NAME_oneline(X509_get_subject_name(root.get()), name, sizeof name));
        EXPECT_EQ(copies_in(filled.get(), root.get()), 1);
        // OpenSSL may settle on the other one of two roots with one subject (a renewed root),
        // so the chain is checked for the roots whose subject is theirs alone.
        const auto same_subject = [&](const X509Ptr& other) {
            return X509_NAME_cmp(X509_get_subject_name(other.get()),
                                 X509_get_subject_name(root.get())) == 0;
        };
        if (std::count_if(roots.begin(), roots.end(), same_subject) != 1) continue;
        EXPECT_EQ(verify_error(root.get(), empty.get()), X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
        EXPECT_EQ(verify_error(root.get(), filled.get()), X509_V_OK);
        ++verified;
    }
    EXPECT_GT(verified, 0);
}

}  // namespace
}  // namespace tessaline
