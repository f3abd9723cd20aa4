// Login page, login, account switch and user settings.
#include <fmt/format.h>
#include <simdjson.h>

#include "sim/dxtrade/json_text.h"
#include "sim/dxtrade/routes.h"

namespace tessaline::sim {

namespace {

// Secure is added only when the simulator serves TLS, so cookies set over plain HTTP are never
// marked Secure.
std::string cookie_attributes(const Simulator& sim) {
    return sim.tls() ? "; Path=/; Secure; HttpOnly" : "; Path=/; HttpOnly";
}

// GET / : the web client's start page; the CSRF token sits in a meta element.
HttpReply login_page(Simulator& sim, RouteRequest&) {
    std::string meta;
    // The meta element appears only when the scenario has a CSRF token. It is the same token
    // route_reply checks on SessionCsrf routes.
    if (sim.scenario().csrf_token) {
        meta = fmt::format("    <meta name=\"csrf\" content=\"{}\">\n", *sim.scenario().csrf_token);
    }
    HttpReply reply = html_reply(
        http::status::ok,
        fmt::format("<!DOCTYPE html>\n<html lang=\"en\">\n  <head>\n    <meta charset=\"utf-8\">\n"
                    "    <title>Trading Platform</title>\n{}"
                    "    <meta name=\"viewport\" content=\"width=device-width\">\n"
                    "  </head>\n  <body>\n    <div id=\"root\"></div>\n"
                    "    <script src=\"/static/app.js\"></script>\n  </body>\n</html>\n",
                    meta));
    add_cookie(reply, "DXT_LB=node-1; Path=/");
    // Each page load sets a new DXT_VISITOR value from random_hex(16), along with the fixed
    // load-balancer cookie.
    add_cookie(reply, fmt::format("DXT_VISITOR={}{}", sim.random_hex(16), cookie_attributes(sim)));
    return reply;
}

// POST /api/auth/login with {"password":..,"username":..}.
HttpReply login(Simulator& sim, RouteRequest& request) {
    const auto& knobs = sim.scenario().http;
    // A scripted login_body short-circuits everything: no parsing, no credential check, no session
    // and no cookies. It is sent with login_status, or 200 if that is unset.
    if (knobs.login_body) {
        return json_reply(static_cast<http::status>(knobs.login_status.value_or(200)),
                          *knobs.login_body);
    }
    simdjson::dom::parser parser;
    simdjson::dom::element body;
    std::string_view username;
    std::string_view password;
    const std::string& text = request.http.body();
    // A body that is not JSON, or that lacks string username and password fields, gets 400
    // regardless of login_status.
    if (parser.parse(text).get(body) != simdjson::SUCCESS ||
        body["username"].get_string().get(username) != simdjson::SUCCESS ||
        body["password"].get_string().get(password) != simdjson::SUCCESS) {
        return error_reply(http::status::bad_request, "Malformed login request");
    }
    // login_status applies to both the failure and the success answer below.
    const auto status = static_cast<http::status>(knobs.login_status.value_or(200));
    // Wrong credentials still get the configured status, 200 by default, with successful false in
    // the body rather than an HTTP error.
    if (username != sim.scenario().username || password != sim.scenario().password) {
        return json_reply(
            status, JsonObject()
                        .raw("loginInfoTO", JsonObject()
                                                .boolean("successful", false)
                                                .str("errorCode", "INVALID_CREDENTIALS")
                                                .str("message", "Invalid username or password")
                                                .done())
                        .done());
    }
    // Each successful login creates a new session. Its id and auth_token become the JSESSIONID and
    // DXT_AUTH cookies that find_session later reads.
    Session& session = sim.create_session();
    HttpReply reply =
        json_reply(status, JsonObject()
                               .raw("loginInfoTO", JsonObject()
                                                       .boolean("successful", true)
                                                       .str("userLogin", sim.scenario().username)
                                                       .str("domain", "default")
                                                       .done())
                               .str("sessionState", "dx-logged-in")
                               .done());
    add_cookie(reply, fmt::format("JSESSIONID={}{}", session.id, cookie_attributes(sim)));
    add_cookie(reply, fmt::format("DXT_AUTH={}{}; SameSite=Strict", session.auth_token,
                                  cookie_attributes(sim)));
    add_cookie(reply, "DXT_LOCALE=en_US; Path=/");
    return reply;
}

// POST /api/accounts/switch?accountId=ID
HttpReply switch_account(Simulator& sim, RouteRequest& request) {
    const auto& knobs = sim.scenario().http;
    // A switch_status of 400 or more refuses the switch before the account is even checked, and
    // the session keeps its current account. A status below 400 only changes the success status.
    if (knobs.switch_status && *knobs.switch_status >= 400) {
        return json_reply(
            static_cast<http::status>(*knobs.switch_status),
            knobs.switch_body.value_or(JsonObject().str("error", "Account switch refused").done()));
    }
    const auto account = request.query_value("accountId");
    // accountId must name an account in the scenario. If the parameter is missing, the message
    // reads "Unknown account " with an empty name.
    if (!account || sim.scenario().find_account(*account) == nullptr) {
        return error_reply(http::status::bad_request,
                           fmt::format("Unknown account {}", account.value_or("")));
    }
    // session is non-null here because this route is SessionCsrf, and route_reply answers 401 for
    // such routes when no session is found.
    request.session->current_account = *account;
    HttpReply reply =
        json_reply(static_cast<http::status>(knobs.switch_status.value_or(200)),
                   knobs.switch_body.value_or(JsonObject().str("accountId", *account).done()));
    add_cookie(reply, fmt::format("DXT_ACCOUNT={}; Path=/", *account));
    // The channels already open learn about it too.
    sim.push_to_session(
        request.session->id,
        envelope("ACCOUNT_SWITCHED", "", JsonObject().str("accountId", *account).done()));
    return reply;
}

// GET /api/users/settings (the web client's session keep-alive reads it).
HttpReply get_settings(Simulator& sim, RouteRequest& request) {
    // A settings_status of 400 or more makes both the read and the write fail. Lower values are
    // ignored.
    if (auto status = sim.scenario().http.settings_status; status && *status >= 400) {
        return error_reply(static_cast<http::status>(*status), "Settings unavailable");
    }
    HttpReply reply =
        json_reply(http::status::ok, JsonObject().raw("settings", sim.user_settings_json()).done());
    // Reading settings sends JSESSIONID again with the same id, so each keep-alive read renews the
    // session cookie.
    add_cookie(reply, fmt::format("JSESSIONID={}{}", request.session->id, cookie_attributes(sim)));
    return reply;
}

// PUT /api/users/settings with {"settings":{key:value,...}}.
HttpReply put_settings(Simulator& sim, RouteRequest& request) {
    if (auto status = sim.scenario().http.settings_status; status && *status >= 400) {
        return error_reply(static_cast<http::status>(*status), "Settings unavailable");
    }
    simdjson::dom::parser parser;
    simdjson::dom::element body;
    simdjson::dom::object settings;
    if (parser.parse(request.http.body()).get(body) != simdjson::SUCCESS ||
        body["settings"].get_object().get(settings) != simdjson::SUCCESS) {
        return error_reply(http::status::bad_request, "Malformed settings");
    }
    std::vector<std::pair<std::string, std::string>> merged;
    // Every value must be a string. A single non-string value rejects the whole request before
    // anything is merged.
    for (auto [key, value] : settings) {
        std::string_view text;
        if (value.get_string().get(text) != simdjson::SUCCESS) {
            return error_reply(http::status::bad_request, "Setting values must be strings");
        }
        merged.emplace_back(std::string(key), std::string(text));
    }
    // The merge happens only after all values have passed, so a rejected request changes nothing.
    sim.merge_user_settings(merged);
    return json_reply(http::status::ok,
                      JsonObject().raw("settings", sim.user_settings_json()).done());
}

// This is registered during this file's static initialization. Reading settings needs a session,
// while writing settings and switching account also need the CSRF token when the scenario sets
// one.
const RouteRegistration k_auth_routes{{
    {http::verb::get, "/", Access::Public, login_page},
    {http::verb::post, "/api/auth/login", Access::Public, login},
    {http::verb::post, "/api/accounts/switch", Access::SessionCsrf, switch_account},
    {http::verb::get, "/api/users/settings", Access::Session, get_settings},
    {http::verb::put, "/api/users/settings", Access::SessionCsrf, put_settings},
}};

}  // namespace

}  // namespace tessaline::sim
