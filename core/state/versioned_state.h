// VersionedAccountState: an AccountState with one writer and many readers. The writer applies
// updates to a private copy and publishes it as a new immutable version; readers take the
// current version (a shared pointer) under a mutex held only for the pointer copy or swap, so
// neither side ever waits for the other's work and a reader's copy never changes under it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/state/account_state.h"

namespace tessaline {

class VersionedAccountState {
  public:
    struct Snapshot {
        std::shared_ptr<const AccountState> state;
        std::uint64_t version = 0;
    };

    // Version 1 holds `initial`.
    explicit VersionedAccountState(AccountState initial = {});

    // Writer side: one thread only.
    // Applies the updates in order and publishes the result as one new version.
    void apply(std::vector<StreamUpdate> updates);
    void apply(StreamUpdate update);
    // A fresh snapshot takes the place of everything known before; nothing is merged.
    void replace(AccountState fresh);

    // Reader side: any thread.
    Snapshot read() const;
    // Nothing when the current version is still `known`.
    std::optional<Snapshot> read_if_changed(std::uint64_t known) const;
    std::uint64_t version() const;

  private:
    void publish(std::shared_ptr<const AccountState> next);

    mutable std::mutex mutex_;  // guards published_ and version_
    std::shared_ptr<const AccountState> published_;
    std::uint64_t version_ = 0;
    // The writer's view of the latest version, read without the lock: only the writer sets it.
    std::shared_ptr<const AccountState> latest_;
};

}  // namespace tessaline
