// The Secret Service store when its library cannot be used: no session bus is needed for these.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/secret_service_store.h"

namespace tessaline {
namespace {

using testing::HasSubstr;
using Kind = CredentialStoreError::Kind;

TEST(SecretServiceStoreTest, UnusableLibraryMakesEveryCallNoBackend) {
    struct Case {
        const char* library;
        const char* reason;  // part of every error text
    };
    const Case cases[] = {
        {"libtessaline-absent-secret.so.0", "libtessaline-absent-secret.so.0"},
        // Loads, but is not libsecret.
        {"libz.so.1", "libz.so.1 has no function g_main_context_new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        auto store = make_secret_service_store(c.library);
        const auto check = [&](const CredentialStoreError& error) {
            EXPECT_EQ(error.kind, Kind::NoBackend);
            EXPECT_THAT(error.text, HasSubstr("The Secret Service library could not be loaded"));
            EXPECT_THAT(error.text, HasSubstr(c.reason));
        };
        auto stored = store->store(k_username_entry, "trader");
        ASSERT_FALSE(stored);
        check(stored.error());
        auto removed = store->remove(k_username_entry);
        ASSERT_FALSE(removed);
        check(removed.error());
        auto read = store->read(k_username_entry);
        ASSERT_FALSE(read);
        check(read.error());

        auto credentials = load_credentials(*store);
        ASSERT_FALSE(credentials);
        EXPECT_THAT(credentials.error().text(), HasSubstr("— No keyring backend available."));
    }
}

}  // namespace
}  // namespace tessaline
