// An in-memory CredentialStore for tests, with failures that can be switched on per entry.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/config/credential_store.h"

namespace tessaline::testing {

// Keeps entries in a plain map. Each call first logs "<verb> <name>" in calls, then returns the
// failure configured for that name if there is one, so a call made to fail never changes entries
// but still shows in the log.
class MemoryCredentialStore final : public CredentialStore {
  public:
    StoreResult<void> store(const std::string& name, const std::string& value) override {
        calls.push_back("store " + name);
        if (auto failure = store_failures.find(name); failure != store_failures.end()) {
            return tl::unexpected(failure->second);
        }
        entries[name] = value;
        return {};
    }

    StoreResult<std::string> read(const std::string& name) override {
        calls.push_back("read " + name);
        if (auto failure = read_failures.find(name); failure != read_failures.end()) {
            return tl::unexpected(failure->second);
        }
        auto entry = entries.find(name);
        // A name with neither an entry nor a configured failure yields NotFound with "No such
        // entry", the text the load tests expect after their prefix.
        if (entry == entries.end()) {
            return tl::unexpected(
                CredentialStoreError{CredentialStoreError::Kind::NotFound, "No such entry"});
        }
        return entry->second;
    }

    StoreResult<void> remove(const std::string& name) override {
        calls.push_back("remove " + name);
        if (auto failure = remove_failures.find(name); failure != remove_failures.end()) {
            return tl::unexpected(failure->second);
        }
        // Removing a name that is absent still succeeds, since erasing a missing map key does
        // nothing.
        entries.erase(name);
        return {};
    }

    std::map<std::string, std::string> entries;
    std::map<std::string, CredentialStoreError> store_failures;
    std::map<std::string, CredentialStoreError> read_failures;
    std::map<std::string, CredentialStoreError> remove_failures;
    std::vector<std::string> calls;
};

}  // namespace tessaline::testing
