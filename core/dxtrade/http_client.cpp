#include "core/dxtrade/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/capture/recorder.h"
#include "core/dxtrade/http_date.h"
#include "core/dxtrade/server_address.h"
#include "core/log/log.h"
#include "core/text/ascii.h"

#ifdef _WIN32
#include <openssl/ssl.h>

#include "core/dxtrade/windows_roots.h"
#endif

namespace tessaline {
namespace {

#ifdef _WIN32
// libcurl's SSL context callback: called with OpenSSL's SSL_CTX before each handshake.
CURLcode add_windows_roots_to_context(CURL*, void* ssl_context, void*) {
    add_windows_roots(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context)));
    return CURLE_OK;
}
#endif

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// What the callbacks fill while one request runs.
struct Exchange {
    HttpResponse response;
    bool too_large = false;
    // Bytes of the request written to the connection so far (counted for state changes only).
    std::size_t request_bytes_out = 0;
};

// The body never grows past k_http_body_max: the chunk that would cross it ends the transfer
// (libcurl reports a write error), so a small gzip answer cannot expand into all memory.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    std::string& body = exchange->response.body;
    const size_t length = size * count;
    if (length > k_http_body_max - body.size()) {
        exchange->too_large = true;
        return 0;
    }
    const size_t needed = body.size() + length;
    // Grow by doubling, but never reserve past the cap.
    if (needed > body.capacity())
        body.reserve(std::min(std::max(needed, body.capacity() * 2), k_http_body_max));
    body.append(data, length);
    return length;
}

// libcurl's trace callback, on only for state-changing requests: it reports the request's
// header and body bytes as they are written to the connection.
int on_trace(CURL*, curl_infotype type, char*, size_t size, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    if (type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT)
        exchange->request_bytes_out += size;
    return 0;
}

// libcurl hands over every header line of every response in a redirect chain (and of interim
// 1xx answers); a new status line starts the headers of the next response afresh.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        exchange->response.headers.clear();
        exchange->response.reason.clear();
        // "HTTP/1.1 403 Forbidden": the reason follows the second blank.
        const auto first_blank = line.find(' ');
        if (first_blank != std::string_view::npos) {
            const auto second_blank = line.find(' ', first_blank + 1);
            if (second_blank != std::string_view::npos)
                exchange->response.reason = std::string(trim(line.substr(second_blank + 1)));
        }
        return line.size();
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return line.size();  // blank line ending the block
    exchange->response.headers.push_back(
        {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    return line.size();
}

// With a capture running, every exchange goes to its recorder as the caller sees it (after any
// redirects followed).
HttpOutcome reported(std::string_view method, const std::string& url, const HeaderList& headers,
                     std::optional<std::string_view> body, HttpOutcome outcome) {
    capture::Recorder* recorder = capture::active_recorder();
    if (recorder == nullptr) return outcome;
    capture::HttpExchange exchange;
    exchange.method = method;
    exchange.url = url;
    for (const auto& header : headers)
        exchange.request_headers.emplace_back(header.name, header.value);
    if (body) exchange.request_body = std::string(*body);
    if (outcome) {
        exchange.status = outcome->status;
        for (const auto& header : outcome->headers)
            exchange.headers.emplace_back(header.name, header.value);
        exchange.body = outcome->body;
    } else {
        exchange.error = outcome.error().text;
    }
    recorder->http(std::move(exchange));
    return outcome;
}

}  // namespace

struct HttpClient::Handle {
    CURL* curl = nullptr;
    Handle() : curl(curl_easy_init()) {}
    ~Handle() {
        if (curl) curl_easy_cleanup(curl);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

std::vector<std::string> HttpResponse::set_cookies() const {
    std::vector<std::string> values;
    for (const auto& header : headers)
        if (ascii_iequal(header.name, "Set-Cookie")) values.push_back(header.value);
    return values;
}

std::string HttpResponse::status_error_text() const {
    std::string text = reason.empty()
                           ? fmt::format("HTTP status {} for url ({})", status, url)
                           : fmt::format("HTTP status {} {} for url ({})", status, reason, url);
    if (status >= 300 && status < 400)
        text += fmt::format(" (Location: {}, not followed)",
                            redirect_url.empty() ? "none" : redirect_url);
    return text;
}

std::optional<std::string> ca_bundle_override() {
    const char* path = std::getenv("SSL_CERT_FILE");
    if (path == nullptr || *path == '\0') return std::nullopt;
    return std::string(path);
}

HttpClient::HttpClient(HttpClientOptions options) : options_(options) { global_init_once(); }

HttpClient::~HttpClient() = default;

std::unique_ptr<HttpClient::Handle> HttpClient::take_handle() const {
    {
        std::lock_guard lock(pool_mutex_);
        if (!idle_.empty()) {
            auto handle = std::move(idle_.back());
            idle_.pop_back();
            curl_easy_reset(handle->curl);
            return handle;
        }
    }
    return std::make_unique<Handle>();
}

void HttpClient::give_back(std::unique_ptr<Handle> handle) const {
    std::lock_guard lock(pool_mutex_);
    if (idle_.size() < 4) idle_.push_back(std::move(handle));
}

std::chrono::seconds rate_limit_wait(const HttpResponse& response,
                                     std::chrono::system_clock::time_point now) {
    constexpr std::chrono::seconds k_default{1};
    for (const HttpHeader& header : response.headers) {
        if (!ascii_iequal(header.name, "Retry-After")) continue;
        const std::string_view value = trim(header.value);
        std::int64_t seconds = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
        if (ec == std::errc() && end == value.data() + value.size() && seconds >= 0)
            return std::chrono::seconds(seconds);
        if (const auto at = parse_http_date(std::string(value))) {
            const auto left = std::chrono::ceil<std::chrono::seconds>(*at - now);
            return std::max(left, std::chrono::seconds(0));
        }
        return k_default;
    }
    return k_default;
}

HttpOutcome HttpClient::send(std::string_view method, const std::string& url,
                             const HeaderList& headers, std::optional<std::string_view> body,
                             RequestOptions request) const {
    HttpOutcome outcome = send_one(method, url, headers, body, request.changes_state);
    // A read refused for its rate is asked again within a small budget; a request that changes
    // something never is (it may have been counted before it was refused).
    std::chrono::seconds waited{0};
    for (int retry = 1; request.retry_rate_limit && !request.changes_state && outcome &&
                        outcome->status == 429 && retry <= k_rate_limit_retries;
         ++retry) {
        const auto wait = rate_limit_wait(*outcome, std::chrono::system_clock::now());
        if (waited + wait > k_rate_limit_budget) break;
        waited += wait;
        // The refused attempt is part of what a capture saw.
        outcome = reported(method, url, headers, body, std::move(outcome));
        write_stderr(
            fmt::format("HTTP 429 Too Many Requests from {}: asking again in {} s "
                        "(retry {} of {})\n",
                        url, wait.count(), retry, k_rate_limit_retries));
        std::this_thread::sleep_for(wait);
        outcome = send_one(method, url, headers, body, request.changes_state);
    }
    if (!request.follow_redirects) return reported(method, url, headers, body, std::move(outcome));
    // Redirects are followed here, one hop at a time, so each target is checked before
    // anything is sent to it; a target that is not allowed comes back as the redirect answer.
    std::string current = url;
    for (long hops = 0; outcome && outcome->status >= 300 && outcome->status < 400 &&
                        !outcome->redirect_url.empty();
         ++hops) {
        if (!redirect_allowed(current, outcome->redirect_url)) break;
        if (hops == options_.max_redirects)
            return tl::unexpected(TransportError{
                fmt::format("error sending request for url ({}): more than {} redirects", url,
                            options_.max_redirects)});
        current = outcome->redirect_url;
        outcome = send_one("GET", current, headers, std::nullopt, request.changes_state);
    }
    if (outcome) outcome->url = url;
    return reported(method, url, headers, body, std::move(outcome));
}

HttpOutcome HttpClient::send_one(std::string_view method, const std::string& url,
                                 const HeaderList& headers, std::optional<std::string_view> body,
                                 bool changes_state) const {
    auto handle = take_handle();
    CURL* curl = handle->curl;
    if (curl == nullptr) return tl::unexpected(TransportError{"cannot create an HTTP handle"});

    Exchange exchange;
    exchange.response.url = url;
    char error_buffer[CURL_ERROR_SIZE] = {0};

    Slist header_list;
    for (const auto& header : headers) {
        // "Name;" is libcurl's spelling of a header sent with an empty value.
        const std::string line =
            header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        curl_slist* appended = curl_slist_append(header_list.get(), line.c_str());
        if (appended == nullptr) return tl::unexpected(TransportError{"out of memory"});
        // `appended` heads the whole list (a new one when it was empty): own it through that.
        static_cast<void>(header_list.release());
        header_list.reset(appended);
    }
    // No "Expect: 100-continue" round trip for larger bodies.
    if (curl_slist* appended = curl_slist_append(header_list.get(), "Expect:")) {
        static_cast<void>(header_list.release());
        header_list.reset(appended);
    }

    const std::string user_agent(k_user_agent);
    const std::string method_text(method);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.request_timeout.count()));
    if (options_.connect_timeout.count() > 0)
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options_.connect_timeout.count()));
    // libcurl never follows a redirect itself (send() does, where a request asks for it):
    // an API call must not carry the session's headers or a body to wherever Location says.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    if (changes_state) {
        // A connection of its own, closed afterwards: libcurl re-sends a request whose reused
        // connection died before the answer, which for an order means a second order.
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, on_trace);
        curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &exchange);
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    }
    // Decode gzip bodies. The Accept-Encoding header the caller sends (if any) is what goes
    // on the wire; this only switches decoding on.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
    // A body announced larger than the cap is refused before it is read.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(k_http_body_max));
    // Certificates are always verified; there is deliberately no way to turn this off.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const auto ca_bundle = ca_bundle_override();
    if (ca_bundle) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_bundle->c_str());
#ifdef _WIN32
    // libcurl's OpenSSL does not read the Windows store: its roots join whatever curl loaded.
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, add_windows_roots_to_context);
#endif
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);

    if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_text.c_str());
        if (body || method == "POST" || method == "PUT") {
            const std::string_view data = body.value_or(std::string_view{});
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(data.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data.empty() ? "" : data.data());
        }
    }

    const CURLcode code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (code != CURLE_OK) {
        std::string text = error_buffer[0] != '\0' ? std::string(error_buffer)
                                                   : std::string(curl_easy_strerror(code));
        if (exchange.too_large || code == CURLE_FILESIZE_EXCEEDED)
            text = fmt::format("answer larger than {} MiB", k_http_body_max >> 20);
        give_back(std::move(handle));
        return tl::unexpected(
            TransportError{fmt::format("error sending request for url ({}): {}", url, text),
                           exchange.request_bytes_out > 0});
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &exchange.response.status);
    if (exchange.response.status >= 300 && exchange.response.status < 400) {
        char* target = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target)
            exchange.response.redirect_url = target;
    }
    give_back(std::move(handle));
    return std::move(exchange.response);
}

Result<HttpResponse> HttpClient::send_checked(std::string_view method, const std::string& url,
                                              const HeaderList& headers,
                                              std::optional<std::string_view> body,
                                              RequestOptions request) const {
    return check_outcome(send(method, url, headers, body, request));
}

BrokerError http_status_error(const HttpResponse& response) {
    if (response.status >= 300 && response.status < 400) {
        return BrokerError::http(
                   fmt::format("HTTP {} from {} (Location: {}, not followed): {}", response.status,
                               response.url,
                               response.redirect_url.empty() ? "none" : response.redirect_url,
                               response.body))
            .with_cause(BrokerError::Cause::Refused);
    }
    return BrokerError::http(
               fmt::format("HTTP {} from {}: {}", response.status, response.url, response.body))
        .with_cause(BrokerError::Cause::Refused);
}

BrokerError http_transport_error(const TransportError& error) {
    return BrokerError::http(error.text).with_cause(BrokerError::Cause::Connection);
}

Result<HttpResponse> check_outcome(HttpOutcome outcome) {
    if (!outcome) return tl::unexpected(http_transport_error(outcome.error()));
    if (outcome->is_error()) return tl::unexpected(http_status_error(*outcome));
    return std::move(*outcome);
}

BrokerError unknown_outcome_error(const TransportError& error, std::string_view request) {
    return BrokerError::outcome_unknown(
        fmt::format("outcome unknown: the {} was sent and no complete answer came back ({}); "
                    "the server may have acted on it, look before sending it again",
                    request, error.text));
}

bool is_gateway_error(long status) {
    return status == 500 || status == 502 || status == 503 || status == 504;
}

Result<HttpResponse> check_state_change(HttpOutcome outcome, std::string_view request) {
    if (!outcome && outcome.error().request_sent)
        return tl::unexpected(unknown_outcome_error(outcome.error(), request));
    // A proxy or load balancer answers these when the server behind it failed or was slow,
    // often after the server took the request: they refuse nothing.
    if (outcome && is_gateway_error(outcome->status)) {
        return tl::unexpected(BrokerError::outcome_unknown(fmt::format(
            "outcome unknown: the {} was answered HTTP {} from {} ({}), which does not say "
            "whether the server acted on it; look before sending it again",
            request, outcome->status, outcome->url, outcome->body)));
    }
    return check_outcome(std::move(outcome));
}

}  // namespace tessaline
