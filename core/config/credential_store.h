// The operating system's credential store holding the broker user name and password: entries
// under the service "tessaline" named "username" and "password".
#pragma once

#include <string>
#include <tl/expected.hpp>
#include <utility>

#include "core/broker/broker_error.h"

namespace tessaline {

inline constexpr const char* k_credential_service = "tessaline";
inline constexpr const char* k_username_entry = "username";
inline constexpr const char* k_password_entry = "password";

struct CredentialStoreError {
    enum class Kind {
        NotFound,   // no entry with that name
        NoBackend,  // no usable credential store (no session bus, no Secret Service, ...)
        Other,
    };
    Kind kind;
    std::string text;  // the display text
};

template <typename T>
using StoreResult = tl::expected<T, CredentialStoreError>;

class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    // Stores `value` in the entry `name` of the service, replacing any previous value.
    virtual StoreResult<void> store(const std::string& name, const std::string& value) = 0;
    virtual StoreResult<std::string> read(const std::string& name) = 0;
    // Deletes the entry `name`; an entry that does not exist is not an error.
    virtual StoreResult<void> remove(const std::string& name) = 0;
};

// The platform's store, shared by the whole process: the Secret Service (over the D-Bus session
// bus) on Linux, the Credential Manager on Windows.
CredentialStore& default_credential_store();

// Stores the user name, then the password: both or neither. When the password cannot be stored,
// the user name entry gets its previous value back (or is deleted if it had none); when the
// previous value cannot be read, nothing is stored.
Result<void> save_credentials(CredentialStore& store, const std::string& username,
                              const std::string& password);
Result<void> save_credentials(const std::string& username, const std::string& password);

// Reads the user name and the password (in that order).
Result<std::pair<std::string, std::string>> load_credentials(CredentialStore& store);
Result<std::pair<std::string, std::string>> load_credentials();

}  // namespace tessaline
