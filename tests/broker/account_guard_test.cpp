/*
 * Checks check_account_allowed against three accounts whose paper flag is true, false and unknown.
 * With live trading not allowed, only the exact id of the known paper account passes. Each refusal
 * names the requested id, or "unknown" when it is empty or absent, with that account's paper flag.
 * With live trading allowed, every case passes.
 */
#include "core/broker/account_guard.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

// Sets only the id and the paper flag; nullopt leaves the flag unknown.
AccountInfo account_info(std::string id, std::optional<bool> paper) {
    AccountInfo account;
    account.id = std::move(id);
    account.paper = paper;
    return account;
}

TEST(AccountGuard, OnlyAKnownPaperAccountPassesUnlessLiveIsAllowed) {
    const std::vector<AccountInfo> accounts = {account_info("P1", true), account_info("L1", false),
                                               account_info("Q1", std::nullopt)};
    struct Case {
        std::optional<std::string> account;
        std::optional<BrokerError> refusal;  // absent: allowed
    } cases[] = {
        {"P1", std::nullopt},
        {"L1", BrokerError::live_account_guard("L1", false)},
        {"Q1", BrokerError::live_account_guard("Q1", std::nullopt)},
        {"p1", BrokerError::live_account_guard("p1", std::nullopt)},
        {"", BrokerError::live_account_guard("unknown", std::nullopt)},
        {std::nullopt, BrokerError::live_account_guard("unknown", std::nullopt)},
    };
    for (const auto& c : cases) {
        // The first argument false forbids live accounts; the loop's last line repeats each case
        // with true.
        const auto checked = check_account_allowed(false, accounts, c.account);
        if (c.refusal) {
            // The ASSERT leaves the whole test, so later cases are skipped once a refusal is
            // missing; value_or keeps the message printable for the absent id.
            ASSERT_FALSE(checked.has_value()) << c.account.value_or("(none)");
            EXPECT_EQ(checked.error(), *c.refusal);
        } else {
            EXPECT_TRUE(checked.has_value()) << *c.account;
        }
        // With live allowed, even unknown, empty and absent ids pass.
        EXPECT_TRUE(check_account_allowed(true, accounts, c.account).has_value());
    }
}

}  // namespace
}  // namespace tessaline
