// DxTradeSession: what every DXtrade request needs after login (server, CSRF token, tracking
// id, cookies, selected account), and the header sets requests are built with.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dxtrade/cookie_jar.h"
#include "core/dxtrade/http_client.h"
#include "core/model/records.h"

namespace tessaline {

// The selected DXtrade account id. Broker operations may run on several threads at once, so it
// has its own mutex, taken only to read or replace the value.
class SharedAccountId {
  public:
    explicit SharedAccountId(std::optional<std::string> id = std::nullopt) : id_(std::move(id)) {}
    std::optional<std::string> get() const;
    void set(std::optional<std::string> id);

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> id_;
};

struct DxTradeSession {
    // Without trailing slashes.
    std::string base_url;
    std::string csrf_token;
    std::string tracking_id;
    std::optional<std::string> default_stock_route;
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<CookieJar> cookies;
    std::shared_ptr<SharedAccountId> account_id;
    // Whether requests may act on accounts that are not known paper accounts.
    bool allow_live = false;
    // The login's accounts as the connect found them: the live-account guard looks up every
    // account a request acts on here (an account missing from them has an unknown type).
    std::vector<AccountInfo> accounts;
};

// base_url with every trailing "/" removed.
std::string trim_base_url(std::string_view base_url);

// Percent-encodes a text as a query value: ASCII letters, digits and "-._~" stay, every other
// byte of its UTF-8 form becomes "%XX" (upper-case hex).
std::string encode_query_value(std::string_view text);

// Headers of the login-page request (a browser navigation), in order.
HeaderList navigation_headers();

// Which rows of the XHR header set a request sends.
enum class XhrHeaders {
    Login,          // no X-CSRF-Token, no X-Atmosphere-tracking-id
    AccountSwitch,  // no X-Atmosphere-tracking-id
    Rest,           // all sixteen
};

// The XHR header set, in order, with the given Cookie header value.
HeaderList xhr_headers(XhrHeaders which, std::string_view base_url, std::string_view csrf_token,
                       std::string_view tracking_id, std::string cookie_header);

// The sixteen REST headers of a session; the jar is locked only while its value is read.
HeaderList rest_headers(const DxTradeSession& session);

}  // namespace tessaline
