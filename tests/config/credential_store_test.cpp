#include "core/config/credential_store.h"

#include <gtest/gtest.h>

#include "tests/config/memory_credential_store.h"

namespace tessaline {
namespace {

using Kind = CredentialStoreError::Kind;
using testing::MemoryCredentialStore;

TEST(LoadCredentialsTest, ReadsUsernameThenPassword) {
    MemoryCredentialStore store;
    store.entries = {{"username", "trader"}, {"password", ""}};
    auto credentials = load_credentials(store);
    ASSERT_TRUE(credentials) << credentials.error().display();
    EXPECT_EQ(credentials->first, "trader");
    EXPECT_EQ(credentials->second, "");  // empty values come back as they are
    EXPECT_EQ(store.calls, (std::vector<std::string>{"read username", "read password"}));
}

TEST(LoadCredentialsTest, UsernameFailureCarriesAHintPerKind) {
    struct Case {
        Kind kind;
        const char* expected;
    };
    const Case cases[] = {
        {Kind::NotFound,
         "Failed to load credentials: store text — No credentials saved. Open Settings and enter "
         "your broker username/password."},
        {Kind::NoBackend,
         "Failed to load credentials: store text — No keyring backend available. Ensure "
         "gnome-keyring-daemon is running and the `sync-secret-service` feature is enabled."},
        {Kind::Other,
         "Failed to load credentials: store text — Check that your OS keyring service is "
         "running."},
    };
    for (const Case& c : cases) {
        MemoryCredentialStore store;
        store.entries = {{"username", "u"}, {"password", "p"}};
        store.read_failures = {{"username", CredentialStoreError{c.kind, "store text"}}};
        auto credentials = load_credentials(store);
        ASSERT_FALSE(credentials);
        EXPECT_EQ(credentials.error(), BrokerError::config(c.expected));
        // The password is not asked for once the user name failed.
        EXPECT_EQ(store.calls, (std::vector<std::string>{"read username"}));
    }
}

TEST(LoadCredentialsTest, PasswordFailureHasNoHint) {
    MemoryCredentialStore store;
    store.entries = {{"username", "trader"}};
    auto credentials = load_credentials(store);
    ASSERT_FALSE(credentials);
    EXPECT_EQ(credentials.error(),
              BrokerError::config("Failed to load password from keyring: No such entry"));
}

TEST(SaveCredentialsTest, StoresBothOrStopsAtTheFirstFailure) {
    MemoryCredentialStore ok;
    ASSERT_TRUE(save_credentials(ok, "trader", "secret"));
    EXPECT_EQ(ok.entries,
              (std::map<std::string, std::string>{{"username", "trader"}, {"password", "secret"}}));

    MemoryCredentialStore user_fails;
    user_fails.store_failures = {{"username", CredentialStoreError{Kind::NoBackend, "no bus"}}};
    EXPECT_EQ(save_credentials(user_fails, "trader", "secret").error(),
              BrokerError::config("Failed to save username to keyring: no bus"));
    EXPECT_EQ(user_fails.calls, (std::vector<std::string>{"store username"}));

    MemoryCredentialStore password_fails;
    password_fails.store_failures = {{"password", CredentialStoreError{Kind::Other, "locked"}}};
    EXPECT_EQ(save_credentials(password_fails, "trader", "secret").error(),
              BrokerError::config("Failed to save password to keyring: locked"));
}

}  // namespace
}  // namespace tessaline
