#include "core/state/versioned_state.h"

#include <utility>

namespace tessaline {

VersionedAccountState::VersionedAccountState(AccountState initial) {
    publish(std::make_shared<const AccountState>(std::move(initial)));
}

void VersionedAccountState::apply(std::vector<StreamUpdate> updates) {
    if (updates.empty()) return;
    // Copy on write: readers may hold the current version for as long as they like.
    auto next = std::make_shared<AccountState>(*latest_);
    for (StreamUpdate& update : updates) next->apply(std::move(update));
    publish(std::move(next));
}

void VersionedAccountState::apply(StreamUpdate update) {
    std::vector<StreamUpdate> one;
    one.push_back(std::move(update));
    apply(std::move(one));
}

void VersionedAccountState::replace(AccountState fresh) {
    publish(std::make_shared<const AccountState>(std::move(fresh)));
}

void VersionedAccountState::publish(std::shared_ptr<const AccountState> next) {
    latest_ = next;
    {
        std::lock_guard lock(mutex_);
        published_.swap(next);
        ++version_;
    }
    // `next` now holds the previous version; if no reader kept it, it is freed here, outside
    // the lock.
}

VersionedAccountState::Snapshot VersionedAccountState::read() const {
    std::lock_guard lock(mutex_);
    return {published_, version_};
}

std::optional<VersionedAccountState::Snapshot> VersionedAccountState::read_if_changed(
    std::uint64_t known) const {
    std::lock_guard lock(mutex_);
    if (version_ == known) return std::nullopt;
    return Snapshot{published_, version_};
}

std::uint64_t VersionedAccountState::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

}  // namespace tessaline
