// HTTP/1.1 client on libcurl: ordered request headers, every response header kept, gzip
// decoding with a cap on the decoded size, certificates always verified (system store, or the
// bundle SSL_CERT_FILE names), redirects followed only where a request asks for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "core/broker/broker_error.h"

namespace tessaline {

// The largest answer body kept, after gzip decoding; a larger one fails the request.
inline constexpr std::size_t k_http_body_max = std::size_t{256} << 20;

struct HttpHeader {
    std::string name;
    std::string value;
    bool operator==(const HttpHeader&) const = default;
};
using HeaderList = std::vector<HttpHeader>;

// The browser identity every DXtrade request carries.
inline constexpr std::string_view k_user_agent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/133.0.0.0 Safari/537.36";

struct HttpResponse {
    long status = 0;
    // Reason phrase of the final status line ("Forbidden"); may be empty.
    std::string reason;
    // The URL that was asked for (not the one a redirect ended at).
    std::string url;
    std::string body;
    // Headers of the final response, in arrival order, names as the server spelled them.
    HeaderList headers;
    // Where a redirect answer (3xx) points, as an absolute URL; empty without a Location.
    std::string redirect_url;

    // Error statuses, and redirects: a redirect that comes back to the caller was not followed.
    bool is_error() const { return status >= 300; }
    // Values of every "Set-Cookie" header (name compared without regard to case), in order.
    std::vector<std::string> set_cookies() const;
    // The client's own description of an error status, e.g.
    // "HTTP status 403 Forbidden for url (https://host/x)"; a redirect names its target.
    std::string status_error_text() const;
};

// A request that got no (complete) response: name resolution, connection, TLS, timeout, an
// answer over the size cap. The text is libcurl's own description or ours.
struct TransportError {
    std::string text;
    // Some of the request had been written to the connection when it failed, so the server
    // may have acted on it.
    bool request_sent = false;
};

// How one request may travel.
struct RequestOptions {
    // The request changes something on the server (an order, a cancel, a switch): it goes out
    // on a connection of its own that is closed afterwards, so libcurl never re-sends it after
    // a kept-alive connection turns out dead, and request_sent tells a failure before it left
    // from one after.
    bool changes_state = false;
    // Follow redirects (at most max_redirects), each only to the same host as `url` and never
    // from https to http. Without it a redirect answer comes back as it is.
    bool follow_redirects = false;
    // A request that only reads: a 429 answer is asked again after its Retry-After, at most
    // k_rate_limit_retries times and k_rate_limit_budget in all (see rate_limit_wait). Never
    // together with changes_state.
    bool retry_rate_limit = false;
};

inline constexpr int k_rate_limit_retries = 3;
inline constexpr std::chrono::seconds k_rate_limit_budget{10};

// How long to wait before asking again after a 429 answer: its Retry-After in seconds, or until
// its HTTP date (`now` is the current time), or 1 s without one (or with one that cannot be
// read). A date in the past waits nothing.
std::chrono::seconds rate_limit_wait(const HttpResponse& response,
                                     std::chrono::system_clock::time_point now);

using HttpOutcome = tl::expected<HttpResponse, TransportError>;

struct HttpClientOptions {
    std::chrono::milliseconds request_timeout{30'000};
    // Zero leaves libcurl's default.
    std::chrono::milliseconds connect_timeout{30'000};
    // Only for requests that ask to follow redirects.
    long max_redirects = 5;
};

// One client serves every request of a broker; it may be used from several threads at once
// (each request takes an idle easy handle from a small pool, so connections are reused, except
// by requests that change state).
class HttpClient {
  public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends one request. `body` absent sends none; a POST or PUT without a body sends an
    // empty one. Headers go on the wire in the given order, after Host and User-Agent.
    HttpOutcome send(std::string_view method, const std::string& url, const HeaderList& headers,
                     std::optional<std::string_view> body = std::nullopt,
                     RequestOptions request = {}) const;

    // Like send(), mapped for callers that only care about success: a transport failure
    // gives HttpError with its text, an error status HttpError "HTTP {} from {}: {}".
    Result<HttpResponse> send_checked(std::string_view method, const std::string& url,
                                      const HeaderList& headers,
                                      std::optional<std::string_view> body = std::nullopt,
                                      RequestOptions request = {}) const;

  private:
    struct Handle;
    HttpOutcome send_one(std::string_view method, const std::string& url, const HeaderList& headers,
                         std::optional<std::string_view> body, bool changes_state) const;
    std::unique_ptr<Handle> take_handle() const;
    void give_back(std::unique_ptr<Handle> handle) const;

    HttpClientOptions options_;
    mutable std::mutex pool_mutex_;
    mutable std::vector<std::unique_ptr<Handle>> idle_;
};

// HttpError for a response with status 400 or above: "HTTP {status} from {url}: {body}"; for
// a redirect "HTTP {status} from {url} (Location: {target}, not followed): {body}".
BrokerError http_status_error(const HttpResponse& response);
BrokerError http_transport_error(const TransportError& error);
// Maps any outcome: success passes through, failures become HttpError as above.
Result<HttpResponse> check_outcome(HttpOutcome outcome);

// HttpError for a state-changing request that failed after it was sent: the server may have
// acted on it. `request` names it with the id the user can look for ("order request
// gwt-uid-1234-...").
BrokerError unknown_outcome_error(const TransportError& error, std::string_view request);
// 500, 502, 503 and 504: the answers of a failed or slow server, or of a gateway in front of
// one, which say nothing about whether the request was carried out.
bool is_gateway_error(long status);
// check_outcome() for a state-changing request: a failure after sending becomes
// unknown_outcome_error(), and a gateway error status an outcome-unknown error too.
Result<HttpResponse> check_state_change(HttpOutcome outcome, std::string_view request);

// The CA bundle used for verification: SSL_CERT_FILE when set and not empty, otherwise
// nothing (the system store that libcurl was built with).
std::optional<std::string> ca_bundle_override();

}  // namespace tessaline
