/*
 * Saves and loads the broker user name and password through a CredentialStore, either one passed
 * in or the process-wide default. Saving reads the old user name first, writes the user name, then
 * the password, and rolls the user name back if the password write fails. Loading reads the user
 * name, then the password, and turns store errors into config BrokerErrors tagged with the
 * Credentials cause.
 */
#include "core/config/credential_store.h"

#include <fmt/format.h>

#include <optional>

#include "core/config/secure_wipe.h"

namespace tessaline {

namespace {

// The advice appended to a failed user name read; Other, and any kind not listed, falls through to
// the generic keyring hint.
const char* load_hint(CredentialStoreError::Kind kind) {
    switch (kind) {
        case CredentialStoreError::Kind::NotFound:
            return "No credentials saved. Open Settings and enter your broker username/password.";
        case CredentialStoreError::Kind::NoBackend:
            return "No keyring backend available. Ensure gnome-keyring-daemon is running and the "
                   "`sync-secret-service` feature is enabled.";
        case CredentialStoreError::Kind::Other:
            break;
    }
    return "Check that your OS keyring service is running.";
}

}  // namespace

Result<void> save_credentials(CredentialStore& store, const std::string& username,
                              const std::string& password) {
    const auto failed = [](const char* what, const std::string& text) {
        return tl::unexpected(
            BrokerError::config(fmt::format("Failed to save {} to keyring: {}", what, text)));
    };
    // The user name entry's value before, so that a failed password store can put it back and
    // the store never pairs a new user name with an old password.
    std::optional<std::string> previous;
    // A NotFound read just means there is no previous value; any other read error stops the save
    // before anything is written.
    if (auto old = store.read(k_username_entry)) {
        previous = std::move(*old);
    } else if (old.error().kind != CredentialStoreError::Kind::NotFound) {
        return failed("username", old.error().text);
    }

    if (auto stored = store.store(k_username_entry, username); !stored) {
        // Once read, the previous user name goes through secure_wipe on every exit path.
        secure_wipe(previous);
        return failed("username", stored.error().text);
    }
    auto stored = store.store(k_password_entry, password);
    if (stored) {
        secure_wipe(previous);
        return {};
    }
    // Rollback: restore the old user name, or delete the entry when there was none (deleting an
    // absent entry is not an error).
    auto restored =
        previous ? store.store(k_username_entry, *previous) : store.remove(k_username_entry);
    secure_wipe(previous);
    // When the rollback also fails, both error texts go into one message.
    if (!restored) {
        return failed("password",
                      fmt::format("{} (and the user name entry could not be put back: {})",
                                  stored.error().text, restored.error().text));
    }
    return failed("password", stored.error().text);
}

Result<void> save_credentials(const std::string& username, const std::string& password) {
    return save_credentials(default_credential_store(), username, password);
}

Result<std::pair<std::string, std::string>> load_credentials(CredentialStore& store) {
    auto username = store.read(k_username_entry);
    // Only a failed user name read gets the hint, since it is read first and NotFound there means
    // nothing was ever saved.
    if (!username) {
        return tl::unexpected(BrokerError::config(fmt::format("Failed to load credentials: {} — {}",
                                                              username.error().text,
                                                              load_hint(username.error().kind)))
                                  .with_cause(BrokerError::Cause::Credentials));
    }
    auto password = store.read(k_password_entry);
    if (!password) {
        return tl::unexpected(
            BrokerError::config(
                fmt::format("Failed to load password from keyring: {}", password.error().text))
                .with_cause(BrokerError::Cause::Credentials));
    }
    return std::pair{std::move(*username), std::move(*password)};
}

Result<std::pair<std::string, std::string>> load_credentials() {
    return load_credentials(default_credential_store());
}

}  // namespace tessaline
