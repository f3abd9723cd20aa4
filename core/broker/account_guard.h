// The live-account guard: unless live trading is allowed, a request may act only on an account
// that the login reported and that is known to be a paper account.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/broker/broker.h"
#include "core/model/records.h"

namespace tessaline {

// The account with this id among `accounts`, if any.
const AccountInfo* find_account(const std::vector<AccountInfo>& accounts, std::string_view id);

// Success when `allow_live` is true, or when `account_id` names one of `accounts` whose paper
// flag is known and true. Otherwise LiveAccountGuard with the id ("unknown" when there is no
// id or it is empty) and the account's paper flag (None when the account is not among them).
Result<void> check_account_allowed(bool allow_live, const std::vector<AccountInfo>& accounts,
                                   const std::optional<std::string>& account_id);

}  // namespace tessaline
