/*
 * Pins the exact display text of BrokerError. Each kind's factory puts its fixed prefix before the
 * message, and the live account guard error spells its paper flag as None, Some(false) or
 * Some(true).
 */
#include "core/broker/broker_error.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

TEST(BrokerErrorTest, DisplayFormsCarryTheirKindPrefix) {
    struct Case {
        BrokerError error;
        const char* display;
    } cases[] = {
        {BrokerError::config("x"), "config error: x"},
        {BrokerError::login("bad password"), "login failed: bad password"},
        {BrokerError::http("Short locate not supported"), "HTTP error: Short locate not supported"},
        {BrokerError::websocket("closed"), "WebSocket error: closed"},
        {BrokerError::json("unexpected end"), "JSON error: unexpected end"},
        {BrokerError::io("broken pipe"), "IO error: broken pipe"},
    };
    // display() is compared whole, so a change to any prefix, separator or spacing fails here.
    for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

// Only the flag in parentheses differs among the three; the id sits in the same place, and the
// advice about allow_live follows unchanged.
TEST(BrokerErrorTest, LiveAccountGuardShowsThePaperFlagInDebugForm) {
    EXPECT_EQ(BrokerError::live_account_guard("ACC1", std::nullopt).display(),
              "live account guard: account ACC1 is not a paper account (paperMoney=None). Set "
              "allow_live = true to trade on live accounts.");
    EXPECT_EQ(BrokerError::live_account_guard("U123", false).display(),
              "live account guard: account U123 is not a paper account (paperMoney=Some(false)). "
              "Set allow_live = true to trade on live accounts.");
    EXPECT_EQ(BrokerError::live_account_guard("X", true).display(),
              "live account guard: account X is not a paper account (paperMoney=Some(true)). Set "
              "allow_live = true to trade on live accounts.");
}

}  // namespace
}  // namespace tessaline
