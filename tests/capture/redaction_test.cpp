/*
 * Tests the Redactor, which learns secret values by kind and replaces them in text with numbered
 * replacements such as PASSWORD-1 or ACCOUNT-2. It also tests find_emails and the CaptureWriter,
 * which redacts what it records. A value must be found in each encoding it may take in JSON, URLs
 * and form bodies. Numbers must be matched only where they stand whole. Push frames must keep
 * valid length prefixes after redaction.
 */
#include "core/capture/redaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/capture/capture_writer.h"
#include "core/capture/secret_scan.h"

namespace tessaline::capture {
namespace {

struct FormCase {
    std::string value;
    std::string text;
    std::string expected;
};

TEST(Redaction, ReplacesEveryFormOfAValue) {
    const FormCase cases[] = {
        {"s3cret/\"pw", R"({"password":"s3cret\/\"pw"})", R"({"password":"PASSWORD-1"})"},
        {"s3cret/\"pw", R"({"password":"s3cret/\"pw"})", R"({"password":"PASSWORD-1"})"},
        {"s3cret/\"pw", "p=s3cret%2F%22pw&x", "p=PASSWORD-1&x"},
        {"s3cret/\"pw", "p=s3cret%2f%22pw", "p=PASSWORD-1"},
        {"two words", "q=two+words", "q=PASSWORD-1"},
        {"pässwort", R"("p\u00e4sswort")", R"("PASSWORD-1")"},
        {"pässwort", "raw pässwort.", "raw PASSWORD-1."},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh redactor for each case, so each replacement is numbered 1.
        Redactor redactor;
        redactor.learn(SecretKind::Password, c.value);
        EXPECT_EQ(redactor.redact(c.text), c.expected);
    }
}

// A numeric id is replaced where quotes, an underscore, '=' or '&' border it, but not where a
// digit or decimal point touches it.
TEST(Redaction, ANumericIdIsReplacedOnlyWhereItStandsAlone) {
    Redactor redactor;
    redactor.learn(SecretKind::Account, "1058813");
    const std::pair<std::string, std::string> cases[] = {
        {R"({"id":"1058813"})", R"({"id":"ACCOUNT-1"})"},
        {"/api/accounts/switch?accountId=1058813&x=1",
         "/api/accounts/switch?accountId=ACCOUNT-1&x=1"},
        {R"({"DEFAULT_ORDER_ROUTE_1058813 STOCK":"SMART"})",
         R"({"DEFAULT_ORDER_ROUTE_ACCOUNT-1 STOCK":"SMART"})"},
        // A bare JSON number becomes a string, so the text stays JSON.
        {R"({"accountId":1058813,"x":[1058813]})",
         R"({"accountId":"ACCOUNT-1","x":["ACCOUNT-1"]})"},
        // Inside longer numbers and fractions it is another number.
        {R"({"time":10588130,"price":0.1058813})", R"({"time":10588130,"price":0.1058813})"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(redactor.redact(text), expected);
}

TEST(Redaction, StandInsAreStablePerValueAndKindAndNumberedInOrderOfAppearance) {
    Redactor redactor;
    // The value learned first as a cookie and later as an account comes out as an ACCOUNT
    // replacement.
    redactor.learn(SecretKind::Cookie, "1058814");  // a cookie first, an account later
    redactor.learn(SecretKind::Account, "1058813");
    redactor.learn(SecretKind::Account, "1058814");
    redactor.learn(SecretKind::Cookie, "abcdef0123");
    redactor.learn(SecretKind::Tracking, "1b4e28ba-2fa1-41d2-883f-0e1d4b1e2f3a");
    // Too short to be replaced inside text, but a stand-in where a cookie value stands whole.
    redactor.learn(SecretKind::Cookie, "en");
    // Numbers follow the order in which values are first met, not the order they were learned:
    // 1058814 is asked for first and becomes ACCOUNT-1.
    EXPECT_EQ(redactor.stand_in("1058814"), "ACCOUNT-1");
    EXPECT_EQ(redactor.stand_in("1058813"), "ACCOUNT-2");
    EXPECT_EQ(redactor.stand_in("abcdef0123"), "COOKIE-1");
    // "en" has a replacement when asked for whole, yet the redact below leaves the two-letter word
    // in the text untouched.
    EXPECT_EQ(redactor.stand_in("en"), "COOKIE-2");
    // A repeated value reuses its first replacement: both 1058814s become ACCOUNT-1.
    EXPECT_EQ(redactor.redact("1058814 1058813 abcdef0123 en 1058814"),
              "ACCOUNT-1 ACCOUNT-2 COOKIE-1 en ACCOUNT-1");
    // The tracking id keeps the form the push channel's frame split looks for.
    EXPECT_EQ(redactor.redact("36|1b4e28ba-2fa1-41d2-883f-0e1d4b1e2f3a|"),
              "36|00000000-0000-4000-8000-000000000001|");
    // Two account values, so the value first learned as a cookie counts as an account.
    EXPECT_EQ(redactor.count(SecretKind::Account), 2u);
}

TEST(SecretScan, FindsEmailAddressesInEveryForm) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {R"({"note":"mail jane.doe+x@broker-mail.example.com, thanks"})",
         {"jane.doe+x@broker-mail.example.com"}},
        {"/api/u?e=jane%40example.org&x=1", {"jane@example.org"}},
        {R"("jane\u0040example.org")", {"jane@example.org"}},
        {"user@localhost, @example.com, a@b.c1", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(find_emails(text), expected) << text;
}

TEST(CaptureWriter, PushFramesKeepTheirMessageLengthsAndCookiesAreReplacedWhole) {
    // The writer learns an account, then records a push channel opening with a cookie header and
    // one incoming frame holding two length-prefixed messages.
    CaptureWriter writer({"dxtrade", 1, std::nullopt});
    writer.learn(SecretKind::Account, "1058813");
    writer.push_opened("ws://h/client/connector?X-Atmosphere-tracking-id=0", "JSESSIONID=ab; L=en",
                       std::nullopt);
    writer.push_frame(Direction::In, R"(15|{"x":"1058813"}2|{})");
    const std::string lines = writer.finish().lines;
    // Both cookie values are replaced whole; the session cookie gets its own SESSION kind.
    EXPECT_NE(lines.find(R"("cookie":"JSESSIONID=SESSION-1; L=COOKIE-1")"), std::string::npos)
        << lines;
    // The first message grows from 15 to 17 characters because ACCOUNT-1 is two longer than the
    // seven-digit id, and its length prefix is rewritten to match; 2|{} is unchanged.
    EXPECT_NE(lines.find(R"("text":"17|{\"x\":\"ACCOUNT-1\"}2|{}")"), std::string::npos) << lines;
    // The account number must be left nowhere in the written lines.
    EXPECT_EQ(lines.find("1058813"), std::string::npos) << lines;
}

}  // namespace
}  // namespace tessaline::capture
