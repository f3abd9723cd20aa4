/*
 * Covers how HTTP outcomes become BrokerErrors, how Set-Cookie and Retry-After headers are read,
 * the CA bundle override taken from SSL_CERT_FILE, and a real send to a closed local port.
 * check_outcome maps a non-success response to an HTTP error with cause Refused and a transport
 * failure to one with cause Connection. Both the status 302 and the status 299 cases reuse one
 * response object, changing only some fields.
 */
#include "core/dxtrade/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "tests/support/test_env.h"

namespace tessaline {
namespace {

TEST(HttpErrorMapping, StatusAndTransportTexts) {
    HttpResponse response;
    response.status = 403;
    response.reason = "Forbidden";
    response.url = "https://h/api/x?a=1";
    response.body = "{\"error\":\"no\"}";
    const auto mapped = check_outcome(response);
    ASSERT_FALSE(mapped);
    EXPECT_EQ(mapped.error().display(),
              "HTTP error: HTTP 403 from https://h/api/x?a=1: {\"error\":\"no\"}");
    // The server answered: a refusal; no answer at all: the connection.
    EXPECT_EQ(mapped.error().cause(), BrokerError::Cause::Refused);
    EXPECT_EQ(response.status_error_text(),
              "HTTP status 403 Forbidden for url (https://h/api/x?a=1)");

    // A transport error keeps only its own text, with no status or URL added.
    const auto transport = check_outcome(tl::unexpected(TransportError{"connection refused"}));
    ASSERT_FALSE(transport);
    EXPECT_EQ(transport.error(), BrokerError::http("connection refused"));
    EXPECT_EQ(transport.error().cause(), BrokerError::Cause::Connection);

    // A redirect that reaches the caller was not followed: an error naming its target.
    response.status = 302;
    response.reason = "Found";
    response.redirect_url = "https://h/login";
    response.body = "";
    EXPECT_EQ(check_outcome(response).error().display(),
              "HTTP error: HTTP 302 from https://h/api/x?a=1 (Location: https://h/login, not "
              "followed): ");
    EXPECT_EQ(response.status_error_text(),
              "HTTP status 302 Found for url (https://h/api/x?a=1) (Location: https://h/login, "
              "not followed)");

    // Status 299 passes, so success is not limited to 200.
    response.status = 299;
    EXPECT_TRUE(check_outcome(response));
}

TEST(HttpResponse, SetCookieNamesMatchWithoutCase) {
    HttpResponse response;
    response.headers = {
        {"set-cookie", "a=1"}, {"Content-Type", "x"}, {"Set-Cookie", "b=2"}, {"SET-COOKIE", "c"}};
    EXPECT_EQ(response.set_cookies(), (std::vector<std::string>{"a=1", "b=2", "c"}));
}

TEST(HttpResponse, RateLimitWaitFollowsRetryAfter) {
    // Sun, 06 Nov 1994 08:49:37 GMT
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(784111777));
    struct Case {
        HeaderList headers;
        long expected_seconds;
    };
    // A missing, non-numeric or negative Retry-After gives 1 second; blanks around a number are
    // ignored; a past date gives 0 rather than a negative wait; the header name matches without
    // regard to case.
    const Case cases[] = {
        {{}, 1},
        {{{"Retry-After", "7"}}, 7},
        {{{"retry-after", " 0 "}}, 0},
        {{{"Retry-After", "Sun, 06 Nov 1994 08:49:49 GMT"}}, 12},
        {{{"Retry-After", "Sun, 06 Nov 1994 08:40:00 GMT"}}, 0},
        {{{"Retry-After", "soon"}}, 1},
        {{{"Retry-After", "-3"}}, 1},
        {{{"X-Other", "9"}, {"Retry-After", "2"}}, 2},
    };
    for (const Case& c : cases) {
        HttpResponse response;
        response.status = 429;
        response.headers = c.headers;
        EXPECT_EQ(rate_limit_wait(response, now).count(), c.expected_seconds)
            << (c.headers.empty() ? "(none)" : c.headers.back().value);
    }
}

TEST(HttpClient, CaBundleComesFromSslCertFile) {
    // The value is copied before it is overwritten, because the pointer from getenv may be
    // invalidated by later environment changes.
    const char* saved = std::getenv("SSL_CERT_FILE");
    const std::string restore = saved ? saved : "";
    testing::set_env("SSL_CERT_FILE", "/tmp/ca.pem");
    EXPECT_EQ(ca_bundle_override(), "/tmp/ca.pem");
    // An empty value counts as unset and gives nullopt, like an absent variable.
    testing::set_env("SSL_CERT_FILE", "");
    EXPECT_EQ(ca_bundle_override(), std::nullopt);
    testing::unset_env("SSL_CERT_FILE");
    EXPECT_EQ(ca_bundle_override(), std::nullopt);
    if (saved) testing::set_env("SSL_CERT_FILE", restore.c_str());
}

TEST(HttpClient, UnreachableServerIsATransportFailure) {
    // Port 1 on the loopback address has no listener: the connection is refused at once.
    HttpClient client;
    const auto outcome = client.send("GET", "http://127.0.0.1:1/", {});
    ASSERT_FALSE(outcome);
    // The transport error text must name the URL that could not be reached.
    EXPECT_NE(outcome.error().text.find("http://127.0.0.1:1/"), std::string::npos);
}

}  // namespace
}  // namespace tessaline
