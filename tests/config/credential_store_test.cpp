/*
 * Exercises load_credentials and save_credentials against an in-memory store that logs each call
 * and can fail chosen calls per entry. Loading reads the user name entry, then the password entry,
 * and stops at the first failure. A user name failure gets a hint chosen by the error kind; a
 * password failure gets none. Saving is judged by the entries left afterwards: either both new
 * values are stored or the old entries remain, except when putting the user name back itself
 * fails.
 */
#include "core/config/credential_store.h"

#include <gtest/gtest.h>

#include "tests/config/memory_credential_store.h"

namespace tessaline {
namespace {

using Kind = CredentialStoreError::Kind;
using testing::MemoryCredentialStore;

TEST(LoadCredentialsTest, ReadsUsernameThenPassword) {
    MemoryCredentialStore store;
    // An empty password is still a stored entry, so it is returned as is rather than reported as
    // NotFound.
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
        // Only the user name read is made to fail while the password entry exists, so any error
        // must come from the first read.
        store.read_failures = {{"username", CredentialStoreError{c.kind, "store text"}}};
        auto credentials = load_credentials(store);
        ASSERT_FALSE(credentials);
        // Each expected text is the fixed prefix, the store's own text, a dash and the hint for
        // the kind; for example, NotFound with "store text" gives the first case.
        EXPECT_EQ(credentials.error(), BrokerError::config(c.expected));
        // Nothing stored and a store that cannot be reached are both a credentials failure.
        EXPECT_EQ(credentials.error().cause(), BrokerError::Cause::Credentials);
        // The password is not asked for once the user name failed.
        EXPECT_EQ(store.calls, (std::vector<std::string>{"read username"}));
    }
}

TEST(LoadCredentialsTest, PasswordFailureHasNoHint) {
    MemoryCredentialStore store;
    // With no password entry, the memory store answers NotFound with "No such entry", which
    // appears right after the fixed prefix with no hint appended.
    store.entries = {{"username", "trader"}};
    auto credentials = load_credentials(store);
    ASSERT_FALSE(credentials);
    EXPECT_EQ(credentials.error(),
              BrokerError::config("Failed to load password from keyring: No such entry"));
    EXPECT_EQ(credentials.error().cause(), BrokerError::Cause::Credentials);
}

TEST(SaveCredentialsTest, StoresBothOrNeither) {
    using Entries = std::map<std::string, std::string>;
    const CredentialStoreError locked{Kind::Other, "locked"};
    const CredentialStoreError no_bus{Kind::NoBackend, "no bus"};
    const CredentialStoreError gone{Kind::Other, "gone"};
    const Entries old = {{"username", "old"}, {"password", "old-pw"}};
    struct Case {
        const char* name;
        Entries before;
        std::map<std::string, CredentialStoreError> failures;  // by call: "store password"
        const char* error;                                     // nullptr: saved
        Entries after;
    };
    // save_credentials reads the existing user name before storing anything, so an unreadable one
    // ends in a save-username error with the old entries untouched. A failed password store
    // returns the user name entry to its earlier state, or keeps the new one with a combined error
    // when removing it fails.
    const Case cases[] = {
        {"saved over old values",
         old,
         {},
         nullptr,
         {{"username", "trader"}, {"password", "secret"}}},
        {"user name not stored",
         old,
         {{"store username", no_bus}},
         "Failed to save username to keyring: no bus",
         old},
        {"password fails: old user name back",
         old,
         {{"store password", locked}},
         "Failed to save password to keyring: locked",
         old},
        {"password fails: new user name deleted",
         {},
         {{"store password", locked}},
         "Failed to save password to keyring: locked",
         {}},
        {"previous user name unreadable: nothing stored",
         old,
         {{"read username", locked}},
         "Failed to save username to keyring: locked",
         old},
        {"user name cannot be put back",
         {},
         {{"store password", locked}, {"remove username", gone}},
         "Failed to save password to keyring: locked (and the user name entry could not be put "
         "back: gone)",
         {{"username", "trader"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryCredentialStore store;
        store.entries = c.before;
        // Each key is "<call> <entry>": the text after the first space names the entry, and the
        // leading word picks the failure map; for example, "remove username" puts gone under
        // remove_failures["username"].
        for (const auto& [call, failure] : c.failures) {
            const std::string entry = call.substr(call.find(' ') + 1);
            if (call.starts_with("store")) store.store_failures.emplace(entry, failure);
            if (call.starts_with("read")) store.read_failures.emplace(entry, failure);
            if (call.starts_with("remove")) store.remove_failures.emplace(entry, failure);
        }
        auto saved = save_credentials(store, "trader", "secret");
        if (c.error == nullptr) {
            EXPECT_TRUE(saved) << saved.error().display();
        } else {
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error(), BrokerError::config(c.error));
        }
        // Entries are compared even when saving failed, because the rollback is what these cases
        // check.
        EXPECT_EQ(store.entries, c.after);
    }
}

}  // namespace
}  // namespace tessaline
