// The Secret Service credential store (Linux), loaded from a named libsecret at its first call.
#pragma once

#include <memory>
#include <string>

#include "core/config/credential_store.h"

namespace tessaline {

// The library default_credential_store() loads.
inline constexpr const char* k_secret_library = "libsecret-1.so.0";

// A store that loads `library` (a file name for dlopen) at its first call; when that fails, every
// call fails with CredentialStoreError::Kind::NoBackend naming the loader's error.
std::unique_ptr<CredentialStore> make_secret_service_store(std::string library);

}  // namespace tessaline
