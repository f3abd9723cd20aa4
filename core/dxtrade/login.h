// Logging in to the DXtrade web platform the way its browser client does: login page, CSRF
// token, credentials posted as JSON, success flag checked.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/broker/broker_error.h"
#include "core/config/config.h"
#include "core/dxtrade/session.h"

namespace tessaline {

struct Credentials {
    std::string username;
    std::string password;
};

// Reads the user name and password from the credential store (a seam: the store cannot run
// inside a unit test). Its errors are the store's ConfigError texts.
using StoredCredentialReader = std::function<Result<Credentials>()>;

// runtime_username/runtime_password when both are set; otherwise the stored pair.
Result<Credentials> resolve_credentials(const BrokerConfig& broker,
                                        const StoredCredentialReader& read_stored);

// The token of the first `name="csrf"` tag: the text after the next `content="` up to the
// following quote. Empty when any part is missing.
std::string scrape_csrf_token(std::string_view page);

// {"password":"…","username":"…"}
std::string login_body(const Credentials& credentials);

// Checks a login answer: its /loginInfoTO/successful must be the boolean true. Otherwise
// IoError "Failed to read JSON: {}" for a body that is not JSON, or LoginError
// "Login failed: {}" with the answer pretty-printed.
Result<void> check_login_answer(std::string_view body);

// Builds the HTTP client and cookie jar, fetches the login page, scrapes the CSRF token and
// posts the credentials. tracking_id, default_stock_route and account_id stay unset.
Result<DxTradeSession> login(const Config& config, const StoredCredentialReader& read_stored);

}  // namespace tessaline
