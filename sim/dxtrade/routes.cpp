/*
 * Holds the process-wide route table, which RouteRegistration objects fill during static
 * initialization, and dispatch, which answers one request. dispatch first applies per-path
 * scenario knobs for redirects and rate limits. It then calls route_reply, which walks the table
 * in registration order and checks path pattern, method, session cookie and CSRF header before
 * calling the handler. Finally, dispatch may replace the body with gzipped zeros. The helpers
 * build HTTP/1.1 replies that carry a Server header and a computed Content-Length.
 */
#include "sim/dxtrade/routes.h"

#include <boost/beast/version.hpp>

#include "sim/dxtrade/gzip_zeros.h"
#include "sim/dxtrade/json_text.h"

namespace tessaline::sim {

namespace {

std::vector<Route>& route_table() {
    // The table is a function-local static built on first use, so registrations in other files'
    // static initializers can add to it regardless of the order those files initialize in.
    static std::vector<Route> table;
    return table;
}

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    // The <= lets a trailing slash produce a final empty segment: "/a/" splits into "", "a" and
    // "", and "/" gives two empty segments.
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        // When end is npos, it is passed as the count, so substr takes the rest of the path.
        segments.push_back(path.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return segments;
}

bool match(std::string_view pattern, std::string_view path,
           std::map<std::string, std::string>& params) {
    const auto want = split_path(pattern);
    const auto have = split_path(path);
    // Segment counts must agree, so "/api/x" never matches "/api/x/" or any longer path.
    if (want.size() != have.size()) return false;
    std::map<std::string, std::string> found;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto& segment = want[i];
        // A "{name}" segment accepts any non-empty segment and stores it, percent-decoded, under
        // that name. Every other segment must match byte for byte.
        if (segment.size() >= 2 && segment.front() == '{' && segment.back() == '}') {
            if (have[i].empty()) return false;
            found[std::string(segment.substr(1, segment.size() - 2))] = percent_decode(have[i]);
        } else if (segment != have[i]) {
            return false;
        }
    }
    // params is written only on a full match, so a failed match leaves the caller's map untouched.
    params = std::move(found);
    return true;
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view item = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        // Empty items, such as those from "a=1&&b=2" or a trailing '&', are skipped. An item
        // without '=' gets an empty value, so "flag" yields ("flag", "").
        if (item.empty()) continue;
        const auto equals = item.find('=');
        if (equals == std::string_view::npos) {
            pairs.emplace_back(percent_decode(item), "");
        } else {
            pairs.emplace_back(percent_decode(item.substr(0, equals)),
                               percent_decode(item.substr(equals + 1)));
        }
    }
    return pairs;
}

HttpReply make_reply(http::status status, std::string content_type, std::string body) {
    HttpReply reply;
    reply.response.result(status);
    reply.response.version(11);
    reply.response.set(http::field::server, "tessaline-sim");
    reply.response.set(http::field::content_type, content_type);
    reply.response.body() = std::move(body);
    reply.response.prepare_payload();
    return reply;
}

}  // namespace

RouteRegistration::RouteRegistration(std::vector<Route> routes) {
    for (auto& route : routes) route_table().push_back(std::move(route));
}

std::optional<std::string> RouteRequest::query_value(std::string_view name) const {
    for (const auto& [key, value] : query) {
        // When a name repeats, the first pair with that name wins.
        if (key == name) return value;
    }
    return std::nullopt;
}

std::string_view RouteRequest::header(std::string_view name) const {
    // Beast looks up fields case-insensitively. An absent header gives an empty view, which
    // compares unequal to any non-empty token.
    auto it = http.find(name);
    if (it == http.end()) return {};
    return it->value();
}

namespace {

HttpReply route_reply(Simulator& sim, const HttpRequest& request) {
    const std::string_view target = request.target();
    const auto question = target.find('?');
    const std::string_view path = target.substr(0, question);
    // The query is parsed only when a '?' is present. path_params and session are filled in only
    // once a route matches.
    RouteRequest route_request{request,
                               path,
                               {},
                               question == std::string_view::npos
                                   ? decltype(RouteRequest::query){}
                                   : parse_query(target.substr(question + 1)),
                               nullptr};

    bool path_known = false;
    for (const Route& route : route_table()) {
        std::map<std::string, std::string> params;
        if (!match(route.pattern, path, params)) continue;
        // A path that matches under some other method is remembered, so a miss answers 405 rather
        // than 404.
        path_known = true;
        if (route.method != request.method()) continue;
        route_request.path_params = std::move(params);
        // The session is looked up from the Cookie header for every matched route, public ones
        // included, so public handlers can see a session too.
        route_request.session = sim.find_session(route_request.header("Cookie"));
        if (route.access != Access::Public && route_request.session == nullptr) {
            return error_reply(http::status::unauthorized, "Not authenticated");
        }
        // The CSRF check runs only when the scenario sets a token. Without one, SessionCsrf routes
        // need only the session.
        if (route.access == Access::SessionCsrf && sim.scenario().csrf_token &&
            route_request.header("X-CSRF-Token") != *sim.scenario().csrf_token) {
            return error_reply(http::status::forbidden, "Invalid CSRF token");
        }
        HttpReply reply = route.handler(sim, route_request);
        // A scenario delay for this path can raise the handler's delay but never lower it: a
        // handler delay of 50 ms with a scenario delay of 200 ms gives 200 ms.
        if (auto it = sim.scenario().http.delays.find(std::string(path));
            it != sim.scenario().http.delays.end()) {
            reply.delay = std::max(reply.delay, it->second);
        }
        return reply;
    }
    // Routes are tried in table order, and the first one matching both path and method wins.
    if (path_known) return error_reply(http::status::method_not_allowed, "Method not allowed");
    return error_reply(http::status::not_found, "Not found");
}

}  // namespace

HttpReply dispatch(Simulator& sim, const HttpRequest& request) {
    const std::string_view target = request.target();
    const std::string path(target.substr(0, target.find('?')));
    const HttpKnobs& knobs = sim.scenario().http;
    // Redirects and rate limits act on the query-less path before routing. They therefore apply
    // even to paths no route knows, and no session check runs first.
    if (auto it = knobs.redirects.find(path); it != knobs.redirects.end()) {
        HttpReply reply = html_reply(static_cast<http::status>(it->second.status),
                                     "<html><body>Moved</body></html>");
        reply.response.set(http::field::location, it->second.location);
        return reply;
    }
    if (sim.take_rate_limit(path)) {
        HttpReply reply = error_reply(http::status::too_many_requests, "Too many requests");
        // A Retry-After header is added only when the path's rate_limited entry carries a value.
        if (const auto& after = knobs.rate_limited.at(path).retry_after)
            reply.response.set(http::field::retry_after, *after);
        return reply;
    }
    HttpReply reply = route_reply(sim, request);
    if (auto it = knobs.gzip_zeros_mib.find(path); it != knobs.gzip_zeros_mib.end()) {
        // The knob is in MiB: shifted left by 20, a value of 2 gives 2097152 bytes of zeros,
        // gzipped. This replaces whatever body the route gave while keeping its status and other
        // headers.
        reply.response.body() = gzip_zeros(it->second << 20);
        reply.response.set(http::field::content_encoding, "gzip");
        // Content-Length is recomputed for the compressed body.
        reply.response.prepare_payload();
    }
    return reply;
}

HttpReply json_reply(http::status status, std::string body) {
    return make_reply(status, "application/json;charset=UTF-8", std::move(body));
}

HttpReply html_reply(http::status status, std::string body) {
    return make_reply(status, "text/html;charset=UTF-8", std::move(body));
}

HttpReply text_reply(http::status status, std::string body) {
    return make_reply(status, "text/plain;charset=UTF-8", std::move(body));
}

HttpReply error_reply(http::status status, std::string_view message) {
    return json_reply(status, JsonObject().str("error", message).done());
}

void add_cookie(HttpReply& reply, std::string_view set_cookie_value) {
    reply.response.insert(http::field::set_cookie, set_cookie_value);
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // '+' also becomes a blank in path segments, because match uses this same decoder.
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
                   hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace tessaline::sim
