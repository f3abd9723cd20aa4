// Runs against a real Secret Service: scripts/with-keyring provides a private session bus with a
// gnome-keyring-daemon whose default collection is unlocked.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/config/credential_store.h"

// The process environment, copied and edited by run_child to build the child's environment.
extern char** environ;

namespace tessaline {
namespace {

using Kind = CredentialStoreError::Kind;

// Removes an entry behind the store's back, so every test starts from an empty keyring.
void remove_entry(const char* name) {
    // Matches items by service tessaline and account name. The table borrows the strings without
    // copying, so it is released before name can go out of scope.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("tessaline"));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(name));
    GError* error = nullptr;
    secret_service_clear_sync(nullptr, nullptr, attributes, nullptr, &error);
    g_hash_table_unref(attributes);
    // A failure is recorded but does not stop the test.
    if (error != nullptr) {
        ADD_FAILURE() << "clearing " << name << ": " << error->message;
        g_error_free(error);
    }
}

// Calls a Secret Service method on the session bus with a 5000 ms timeout. The call consumes the
// floating parameters, and the caller must unref a non-null reply. On any failure it records the
// error and returns null.
GVariant* call_secret_service(const char* interface, const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return nullptr;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", interface, method, parameters,
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
    }
    return reply;
}

// Resolves the default alias to the collection's object path, or returns empty when the call
// failed.
std::string default_collection() {
    GVariant* reply = call_secret_service("org.freedesktop.Secret.Service", "ReadAlias",
                                          g_variant_new("(s)", "default"));
    if (reply == nullptr) return {};
    const gchar* path = nullptr;
    // &o borrows the path from reply, so it is copied before reply is released.
    g_variant_get(reply, "(&o)", &path);
    std::string result = path;
    g_variant_unref(reply);
    return result;
}

void lock_default_collection() {
    const std::string collection = default_collection();
    const gchar* paths[] = {collection.c_str(), nullptr};
    GVariant* reply = call_secret_service("org.freedesktop.Secret.Service", "Lock",
                                          g_variant_new("(^ao)", paths));
    if (reply != nullptr) g_variant_unref(reply);
}

// Unlocking normally needs a GUI prompt; gnome-keyring's internal interface takes the password
// (set by scripts/with-keyring) over a plain session instead.
void unlock_default_collection() {
    // The ASSERTs here return from this helper only, not from the calling test.
    const char* password = std::getenv("TESSALINE_TEST_KEYRING_PASSWORD");
    ASSERT_NE(password, nullptr) << "run inside scripts/with-keyring";
    // A plain session means the secret travels unencrypted, so its parameters are empty and its
    // value is the raw password bytes.
    GVariant* opened =
        call_secret_service("org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")));
    ASSERT_NE(opened, nullptr);
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    const std::string collection = default_collection();
    // The Secret struct is session, parameters, value and content type. The value holds the
    // password without its terminator.
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, std::strlen(password), 1),
        "text/plain");
    GVariant* reply = call_secret_service(
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", collection.c_str(), secret));
    if (reply != nullptr) g_variant_unref(reply);
    g_variant_unref(output);
    g_variant_unref(opened);
}

class KeyringTest : public ::testing::Test {
  protected:
    // Refuses to run outside the private bus, then clears both entries so that no earlier test or
    // run leaves anything behind.
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
            << "run inside scripts/with-keyring";
        remove_entry("username");
        remove_entry("password");
    }
    CredentialStore& store_ = default_credential_store();
};

TEST_F(KeyringTest, StoresAndReadsBack) {
    ASSERT_TRUE(save_credentials("trader", "pässwörd with spaces"));
    auto credentials = load_credentials();
    ASSERT_TRUE(credentials) << credentials.error().display();
    EXPECT_EQ(credentials->first, "trader");
    EXPECT_EQ(credentials->second, "pässwörd with spaces");

    // Storing again replaces the value.
    ASSERT_TRUE(store_.store("password", "second"));
    // Storing again replaces the value, and an empty secret reads back as empty, not as NotFound.
    EXPECT_EQ(store_.read("password"), "second");
    ASSERT_TRUE(store_.store("password", ""));
    EXPECT_EQ(store_.read("password"), "");
}

TEST_F(KeyringTest, RemoveDeletesOnlyItsEntryAndAnAbsentOneIsNoError) {
    ASSERT_TRUE(store_.store("username", "trader"));
    ASSERT_TRUE(store_.store("password", "secret"));
    ASSERT_TRUE(store_.remove("username"));
    auto entry = store_.read("username");
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().kind, Kind::NotFound);
    EXPECT_EQ(store_.read("password"), "secret");
    // Removing an entry that is already gone still succeeds.
    EXPECT_TRUE(store_.remove("username"));
}

TEST_F(KeyringTest, NothingStoredIsNotFound) {
    auto entry = store_.read("username");
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().kind, Kind::NotFound);

    auto credentials = load_credentials();
    ASSERT_FALSE(credentials);
    // The load error wraps the store's own not-found text and adds the Settings hint.
    EXPECT_EQ(credentials.error(),
              BrokerError::config("Failed to load credentials: " + entry.error().text +
                                  " — No credentials saved. Open Settings and enter your broker "
                                  "username/password."));
}

TEST_F(KeyringTest, UsernameWithoutPassword) {
    ASSERT_TRUE(store_.store("username", "trader"));
    auto entry = store_.read("password");
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().kind, Kind::NotFound);

    auto credentials = load_credentials();
    ASSERT_FALSE(credentials);
    EXPECT_EQ(credentials.error(),
              BrokerError::config("Failed to load password from keyring: " + entry.error().text));
}

TEST_F(KeyringTest, LockedCollectionFailsWithoutPrompting) {
    ASSERT_TRUE(store_.store("username", "trader"));
    // Username now exists but is inaccessible. Both store and read must fail as Other with a
    // message mentioning locked, without prompting.
    lock_default_collection();

    auto stored = store_.store("password", "secret");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind, Kind::Other);
    EXPECT_NE(stored.error().text.find("locked"), std::string::npos) << stored.error().text;
    auto entry = store_.read("username");
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().kind, Kind::Other);
    EXPECT_NE(entry.error().text.find("locked"), std::string::npos) << entry.error().text;

    // After unlocking, the value stored before locking is readable again.
    unlock_default_collection();
    EXPECT_EQ(store_.read("username"), "trader");
}

// --- No usable backend: checked in a child process whose environment points nowhere ----------

constexpr const char* k_child_marker = "TESSALINE_KEYRING_CHILD";

// Runs this test binary again with one test selected and the environment changed.
int run_child(const std::string& test,
              const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        // Drops every variable named in changes. Those with a value are re-added below, while
        // nullopt leaves them removed.
        if (!changes.count(name)) env.push_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (value) env.push_back(name + "=" + *value);
    }
    // The marker is how the child test knows it is in a child; a normal run sees no marker and
    // skips it.
    env.push_back(std::string(k_child_marker) + "=1");
    std::vector<char*> envp;
    for (auto& text : env) envp.push_back(text.data());
    envp.push_back(nullptr);

    std::string filter = "--gtest_filter=" + test;
    // /proc/self/exe re-runs this same binary with only the selected tests.
    std::string self = "/proc/self/exe";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // The exit status is gtest's, 0 only when every selected test passed. Spawn, wait or signal
    // failures give -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In the child, the environment leaves no reachable Secret Service, so each call must report
// NoBackend rather than NotFound or Other.
TEST(NoKeyringBackendChild, EveryCallReportsNoBackend) {
    if (std::getenv(k_child_marker) == nullptr) GTEST_SKIP() << "runs in a child process only";
    CredentialStore& store = default_credential_store();
    auto stored = store.store("username", "trader");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind, Kind::NoBackend) << stored.error().text;
    auto credentials = load_credentials();
    ASSERT_FALSE(credentials);
    EXPECT_NE(credentials.error().text().find("— No keyring backend available."), std::string::npos)
        << credentials.error().text();
}

TEST(NoKeyringBackend, WithoutASessionBus) {
    // Removes every variable that could locate or start a session bus.
    EXPECT_EQ(run_child("NoKeyringBackendChild.*", {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                                    {"XDG_RUNTIME_DIR", std::nullopt},
                                                    {"DISPLAY", std::nullopt}}),
              0);
}

TEST(NoKeyringBackend, WithADeadSessionBusAddress) {
    // An address pointing at a socket that does not exist must also count as no backend.
    EXPECT_EQ(run_child("NoKeyringBackendChild.*",
                        {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessaline/bus"}}),
              0);
}

}  // namespace
}  // namespace tessaline
