/*
 * Looks accounts up by exact id and turns the live-account rule into a Result. Allowing live
 * trading skips the check; otherwise only a listed account whose paper flag is true passes.
 */
#include "core/broker/account_guard.h"

#include <algorithm>

namespace tessaline {

const AccountInfo* find_account(const std::vector<AccountInfo>& accounts, std::string_view id) {
    const auto found = std::find_if(accounts.begin(), accounts.end(),
                                    [&](const AccountInfo& account) { return account.id == id; });
    return found == accounts.end() ? nullptr : &*found;
}

Result<void> check_account_allowed(bool allow_live, const std::vector<AccountInfo>& accounts,
                                   const std::optional<std::string>& account_id) {
    if (allow_live) return ok();
    // An absent or empty id fails with "unknown" before any lookup.
    if (!account_id || account_id->empty())
        return tl::unexpected(BrokerError::live_account_guard("unknown", std::nullopt));
    const AccountInfo* account = find_account(accounts, *account_id);
    const std::optional<bool> paper = account ? account->paper : std::nullopt;
    // A false paper flag and an unknown one both fail; an unlisted account reports no flag.
    if (paper != true) return tl::unexpected(BrokerError::live_account_guard(*account_id, paper));
    return ok();
}

}  // namespace tessaline
