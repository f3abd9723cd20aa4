/*
 * Builds the live-account-guard error and renders each error kind as user-facing text with its own
 * prefix.
 */
#include "core/broker/broker_error.h"

#include <fmt/format.h>

namespace tessaline {

// The account id travels in text_, so text() returns it for this kind.
BrokerError BrokerError::live_account_guard(std::string account_id, std::optional<bool> paper) {
    return {Kind::LiveAccountGuard, std::move(account_id), paper};
}

std::string BrokerError::display() const {
    switch (kind_) {
        case Kind::ConfigError:
            return fmt::format("config error: {}", text_);
        case Kind::LoginError:
            return fmt::format("login failed: {}", text_);
        case Kind::HttpError:
            return fmt::format("HTTP error: {}", text_);
        case Kind::WebSocketError:
            return fmt::format("WebSocket error: {}", text_);
        case Kind::JsonError:
            return fmt::format("JSON error: {}", text_);
        case Kind::IoError:
            return fmt::format("IO error: {}", text_);
        case Kind::LiveAccountGuard: {
            // The paper flag is shown in its debug form.
            const char* flag = !paper_ ? "None" : (*paper_ ? "Some(true)" : "Some(false)");
            return fmt::format(
                "live account guard: account {} is not a paper account (paperMoney={}). Set "
                "allow_live = true to trade on live accounts.",
                text_, flag);
        }
    }
    // Reached only for a kind_ outside the listed values; the bare text is returned without a
    // prefix.
    return text_;
}

}  // namespace tessaline
