// The simulator's HTTP routes. Each routes_*.cpp file registers its handlers with a static
// RouteRegistration; the server looks requests up in that table by method and path pattern.
//
//   static const RouteRegistration k_auth_routes{{
//       {http::verb::post, "/api/auth/login", Access::Public, handle_login},
//   }};
//
// A pattern segment "{name}" matches any one path segment and is available, percent-decoded,
// in RouteRequest::path_params.
#pragma once

#include <boost/beast/http.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/dxtrade/simulator.h"

namespace tessaline::sim {

namespace http = boost::beast::http;

using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

// What a handler answers; the server waits `delay` before sending it.
struct HttpReply {
    HttpResponse response;
    std::chrono::milliseconds delay{0};
};

struct RouteRequest {
    const HttpRequest& http;
    std::string_view path;
    std::map<std::string, std::string> path_params;
    std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
    Session* session = nullptr;  // the logged-in session named by the cookies, if any

    std::optional<std::string> query_value(std::string_view name) const;
    std::string_view header(std::string_view name) const;
};

enum class Access {
    Public,       // anyone
    Session,      // needs the session cookies (401 otherwise)
    SessionCsrf,  // needs the session cookies and the X-CSRF-Token of the login page (403)
};

using RouteHandler = std::function<HttpReply(Simulator&, RouteRequest&)>;

struct Route {
    http::verb method;
    std::string pattern;
    Access access;
    RouteHandler handler;
};

struct RouteRegistration {
    explicit RouteRegistration(std::vector<Route> routes);
};

// Answers one request from the table (404 for an unknown path, 405 for a known path with
// another method).
HttpReply dispatch(Simulator& sim, const HttpRequest& request);

// Response helpers. Every response carries "Server" and the request's keep-alive setting is
// applied by the server.
HttpReply json_reply(http::status status, std::string body);
HttpReply html_reply(http::status status, std::string body);
HttpReply text_reply(http::status status, std::string body);
// {"error":message} with the given status.
HttpReply error_reply(http::status status, std::string_view message);
void add_cookie(HttpReply& reply, std::string_view set_cookie_value);

// Percent-decoding of a query value ("+" is a blank).
std::string percent_decode(std::string_view text);

}  // namespace tessaline::sim
