// Selecting another DXtrade account on the server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/broker/broker.h"
#include "core/dxtrade/session.h"

namespace tessaline {

// The account the session acts on (absent when none is selected).
std::optional<std::string> session_account(const DxTradeSession& session);

// The live-account guard for a request of this session that acts on `account_id`: success
// when the session allows live accounts or the account is one of the session's accounts known
// to be a paper account; otherwise LiveAccountGuard (see check_account_allowed).
Result<void> guard_account(const DxTradeSession& session,
                           const std::optional<std::string>& account_id);

// POST {base_url}/api/accounts/switch?accountId={id} with the account-switch headers, the
// Cookie header built from `cookies` and the answer's cookies captured into it (the caller
// holds the jar's lock). A transport failure is HttpError; any answer is returned, and an
// error status is also reported on stderr as "[auth] switch_account got {} for account {}: {}".
Result<HttpResponse> request_account_switch(const HttpClient& http, std::string_view base_url,
                                            std::string_view csrf_token,
                                            const std::string& account_id, CookieMap& cookies);

// The broker operation: the live-account guard first (nothing is sent for an account it
// refuses), then the switch with the jar locked for the whole request. An error status
// fails with HttpError "HTTP {} from {}: {}" and leaves the session's account id unchanged; on
// success the account id becomes `account_id`.
Result<void> switch_account(const DxTradeSession& session, const std::string& account_id);

}  // namespace tessaline
