/*
 * Checks how CookieJar takes Set-Cookie header values and builds a Cookie header from them, and
 * how cookie_names and format_cookie_names list the names found in a header.
 */
#include "core/dxtrade/cookie_jar.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

TEST(CookieJar, CaptureKeepsNameAndValueBeforeAttributes) {
    CookieJar jar;
    // Blanks around the name and value are trimmed, and the header lists cookies in name order, JS
    // before SID, not in capture order.
    EXPECT_EQ(jar.capture({"SID  =  xyz ; Path=/; HttpOnly", "noequals; Path=/", "JS=a=b"}), 3u);
    // Only the first "=" splits; a header without "=" in its first part is skipped.
    EXPECT_EQ(jar.header_value(), "JS=a=b; SID=xyz");
}

TEST(CookieJar, LaterCookieReplacesEarlierIncludingEmptyValue) {
    CookieJar jar;
    jar.capture({"SID=xyz; Path=/"});
    jar.capture({"SID=; Path=/"});
    EXPECT_EQ(jar.header_value(), "SID=");
}

TEST(CookieJar, EmptyJarGivesEmptyHeaderValue) {
    CookieJar jar;
    EXPECT_EQ(jar.header_value(), "");
    EXPECT_EQ(jar.capture({}), 0u);
}

TEST(CookieJar, LockedGivesTheSameCookies) {
    CookieJar jar;
    // locked passes the callback the jar's underlying map and returns whatever the callback
    // returns.
    jar.locked([](CookieMap& cookies) { cookies.capture({"a=1"}); });
    EXPECT_EQ(jar.locked([](CookieMap& cookies) { return cookies.header_value(); }), "a=1");
}

TEST(CookieNames, SplitAndFormat) {
    struct Case {
        const char* header;
        const char* shown;
    };
    const Case cases[] = {
        {"", "[]"},
        {"a=1", R"(["a"])"},
        {"a=1; b=x=y", R"(["a", "b"])"},
        {"flag; c=", R"(["flag", "c"])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_cookie_names(cookie_names(c.header)), c.shown) << c.header;
}

}  // namespace
}  // namespace tessaline
