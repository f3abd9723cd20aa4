// The DXtrade order history request. The answer carries nothing: the server pushes the orders
// of the range afterwards over the push channel.
#include <fmt/format.h>

#include "core/dxtrade/account_switch.h"
#include "core/dxtrade/rest_operations.h"

namespace tessaline::dxtrade {

Result<void> request_order_history(const DxTradeSession& session, std::int64_t from_ms,
                                   std::int64_t to_ms) {
    // The server answers with the orders of the account the session acts on.
    if (auto allowed = guard_account(session, session_account(session)); !allowed) return allowed;
    const std::string url = fmt::format("{}/api/orders/historyToOrders?from={}&to={}",
                                        session.base_url, from_ms, to_ms);
    // A refused request must not look like an empty history to the caller. It only asks for
    // the history to be pushed, so a 429 may be asked again.
    auto response = session.http->send_checked("POST", url, rest_headers(session), "",
                                               {.retry_rate_limit = true});
    if (!response) return tl::unexpected(response.error());
    return ok();
}

}  // namespace tessaline::dxtrade
