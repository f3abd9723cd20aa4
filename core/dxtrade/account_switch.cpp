/*
 * Switches the server to another account. session_account and guard_account read the session's
 * selected account and its live-account policy. request_account_switch sends the POST and keeps
 * the cookie jar current. switch_account runs the guard before anything is sent and records the
 * new account only after a success status. It holds the jar's lock for the whole request, so the
 * Cookie header sent and the cookies captured belong to one exchange.
 */
#include "core/dxtrade/account_switch.h"

#include <fmt/format.h>

#include "core/broker/account_guard.h"
#include "core/log/log.h"

namespace tessaline {

std::optional<std::string> session_account(const DxTradeSession& session) {
    // A session with no account holder yields nullopt; otherwise the holder's current value is
    // copied out.
    if (!session.account_id) return std::nullopt;
    return session.account_id->get();
}

Result<void> guard_account(const DxTradeSession& session,
                           const std::optional<std::string>& account_id) {
    return check_account_allowed(session.allow_live, session.accounts, account_id);
}

Result<HttpResponse> request_account_switch(const HttpClient& http, std::string_view base_url,
                                            std::string_view csrf_token,
                                            const std::string& account_id, CookieMap& cookies) {
    // The account id is query-encoded, so characters such as '&' or spaces cannot split the URL.
    const std::string url = fmt::format("{}/api/accounts/switch?accountId={}", base_url,
                                        encode_query_value(account_id));
    auto outcome = http.send(
        "POST", url,
        xhr_headers(XhrHeaders::AccountSwitch, base_url, csrf_token, {}, cookies.header_value()),
        std::nullopt, {.changes_state = true});
    // Once the request has been sent, the server may already have switched, so this failure is
    // reported through unknown_outcome_error rather than as a plain transport error.
    if (!outcome && outcome.error().request_sent)
        return tl::unexpected(unknown_outcome_error(
            outcome.error(), fmt::format("switch request to account {}", account_id)));
    if (!outcome) return tl::unexpected(http_transport_error(outcome.error()));
    // Cookies are captured from every answer, error statuses included, before the status is looked
    // at.
    cookies.capture(outcome->set_cookies());
    if (outcome->is_error())
        write_stderr(fmt::format("[auth] switch_account got {} for account {}: {}\n",
                                 outcome->status, account_id, outcome->body));
    // An error status is still returned as a response; each caller decides whether a refusal
    // fails.
    return std::move(*outcome);
}

Result<void> switch_account(const DxTradeSession& session, const std::string& account_id) {
    if (auto allowed = guard_account(session, account_id); !allowed) return allowed;
    auto answer = session.cookies->locked([&](CookieMap& cookies) {
        return request_account_switch(*session.http, session.base_url, session.csrf_token,
                                      account_id, cookies);
    });
    if (!answer) return tl::unexpected(answer.error());
    // A refused switch is a failure: the account the caller asked for is not selected.
    if (answer->is_error()) return tl::unexpected(http_status_error(*answer));
    // Only reached after a success status, so a refused or failed switch keeps the previous
    // account.
    session.account_id->set(account_id);
    return ok();
}

}  // namespace tessaline
