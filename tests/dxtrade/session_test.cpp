/*
 * Covers the session helpers: trimming the base URL, percent-encoding query values, the fixed
 * browser-like header sets for page navigation and XHR calls, REST headers built from a session,
 * and the shared account id. The header checks compare names in sequence, so order is part of what
 * they test. rest_headers reads the session's cookie jar each time it is called, so cookies
 * captured later show up in the next list it builds.
 */
#include "core/dxtrade/session.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

// Header names in list order, for checks that compare names only.
std::vector<std::string> names(const HeaderList& headers) {
    std::vector<std::string> out;
    for (const auto& h : headers) out.push_back(h.name);
    return out;
}

// Every trailing slash is removed, and a URL without one is returned as it is.
TEST(BaseUrl, EveryTrailingSlashGoes) {
    EXPECT_EQ(trim_base_url("https://h.example///"), "https://h.example");
    EXPECT_EQ(trim_base_url("https://h.example/"), "https://h.example");
    EXPECT_EQ(trim_base_url("http://127.0.0.1:8080"), "http://127.0.0.1:8080");
}

TEST(QueryValue, PercentEncoding) {
    struct Case {
        std::string text;
        std::string encoded;
    };
    // Only letters, digits and -._~ pass unchanged. Every other byte becomes %XX in uppercase hex,
    // including NUL, + and %, and each byte of a multibyte UTF-8 sequence is encoded separately.
    const Case cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"", ""},
        {"a b&c=d", "a%20b%26c%3Dd"},
        {"BRK/B", "BRK%2FB"},
        {"+%?#", "%2B%25%3F%23"},
        {"\xC3\xA9", "%C3%A9"},  // é in UTF-8
        {std::string("\0\xFF", 2), "%00%FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_query_value(c.text), c.encoded);
}

TEST(HeaderSets, NavigationOrder) {
    const auto headers = navigation_headers();
    EXPECT_EQ(names(headers),
              (std::vector<std::string>{"Accept", "Accept-Language", "Accept-Encoding", "Sec-CH-UA",
                                        "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform", "Sec-Fetch-Dest",
                                        "Sec-Fetch-Mode", "Sec-Fetch-Site", "Sec-Fetch-User",
                                        "Upgrade-Insecure-Requests"}));
    // In the order just checked, index 3 is Sec-CH-UA and index 5 is Sec-CH-UA-Platform.
    EXPECT_EQ(headers[3].value,
              R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")");
    EXPECT_EQ(headers[5].value, "\"Linux\"");
    // The size check shows that the quotes belong to the value: Linux is 5 characters, plus two
    // quote characters makes 7.
    EXPECT_EQ(headers[5].value.size(), 7u);
}

TEST(HeaderSets, XhrVariantsLeaveOutTheirRows) {
    // The full Rest order. Login leaves out the CSRF and tracking rows, and AccountSwitch leaves
    // out only the tracking row.
    const std::vector<std::string> all{"Content-Type",
                                       "Accept",
                                       "Accept-Language",
                                       "Accept-Encoding",
                                       "X-Requested-With",
                                       "X-CSRF-Token",
                                       "X-Atmosphere-tracking-id",
                                       "Sec-CH-UA",
                                       "Sec-CH-UA-Mobile",
                                       "Sec-CH-UA-Platform",
                                       "Sec-Fetch-Dest",
                                       "Sec-Fetch-Mode",
                                       "Sec-Fetch-Site",
                                       "Origin",
                                       "Referer",
                                       "Cookie"};
    auto without = [&](std::initializer_list<std::string> gone) {
        std::vector<std::string> kept;
        for (const auto& n : all)
            if (std::find(gone.begin(), gone.end(), n) == gone.end()) kept.push_back(n);
        return kept;
    };
    const auto rest = xhr_headers(XhrHeaders::Rest, "https://h", "tok", "trk", "a=1");
    EXPECT_EQ(names(rest), all);
    EXPECT_EQ(names(xhr_headers(XhrHeaders::Login, "https://h", "tok", "trk", "")),
              without({"X-CSRF-Token", "X-Atmosphere-tracking-id"}));
    EXPECT_EQ(names(xhr_headers(XhrHeaders::AccountSwitch, "https://h", "tok", "trk", "")),
              without({"X-Atmosphere-tracking-id"}));

    // Origin is the base URL as given, while Referer adds a trailing slash to it.
    const HeaderList expected_values{
        {"Content-Type", "application/json; charset=UTF-8"},
        {"Accept", "*/*"},
        {"Accept-Language", "en-US,en;q=0.9"},
        {"Accept-Encoding", "gzip, deflate, br, zstd"},
        {"X-Requested-With", "XMLHttpRequest"},
        {"X-CSRF-Token", "tok"},
        {"X-Atmosphere-tracking-id", "trk"},
        {"Sec-CH-UA", R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")"},
        {"Sec-CH-UA-Mobile", "?0"},
        {"Sec-CH-UA-Platform", "\"Linux\""},
        {"Sec-Fetch-Dest", "empty"},
        {"Sec-Fetch-Mode", "cors"},
        {"Sec-Fetch-Site", "same-origin"},
        {"Origin", "https://h"},
        {"Referer", "https://h/"},
        {"Cookie", "a=1"},
    };
    EXPECT_EQ(rest, expected_values);
}

TEST(HeaderSets, RestHeadersReadTheJarWhenBuilt) {
    DxTradeSession session;
    session.base_url = "https://h";
    session.csrf_token = "tok";
    session.tracking_id = "trk";
    session.cookies = std::make_shared<CookieJar>();
    // An empty jar still yields a Cookie header, with an empty value, and Cookie is always the
    // last header.
    EXPECT_EQ(rest_headers(session).back(), (HttpHeader{"Cookie", ""}));
    session.cookies->capture({"SID=1", "X=2"});
    // Captured cookies are joined with "; " in the order they were captured.
    EXPECT_EQ(rest_headers(session).back(), (HttpHeader{"Cookie", "SID=1; X=2"}));
}

TEST(SharedAccountId, GetAndSet) {
    // A new SharedAccountId holds no id until set is called.
    SharedAccountId id;
    EXPECT_EQ(id.get(), std::nullopt);
    id.set("ACC1");
    EXPECT_EQ(id.get(), "ACC1");
}

}  // namespace
}  // namespace tessaline
