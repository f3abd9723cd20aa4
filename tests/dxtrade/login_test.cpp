/*
 * Tests the parts of the login flow: scraping the CSRF token from a page, building the login body,
 * judging the server's answer, and choosing between runtime and stored credentials. It also checks
 * that login stops before sending anything when the credentials cannot be had.
 */
#include "core/dxtrade/login.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

TEST(CsrfToken, Scraping) {
    struct Case {
        const char* page;
        const char* token;
    };
    // Only the content attribute of the meta tag named csrf counts; a missing, unterminated or
    // empty content attribute, or no such tag, gives an empty token.
    const Case cases[] = {
        {R"(<meta name="csrf" content="abc">)", "abc"},
        {R"(<meta content="zzz"><meta name="csrf" id="x" content="t-1"><i content="no">)", "t-1"},
        {R"(<meta name="csrf"><p>no content attribute</p>)", ""},
        {R"(<meta name="csrf" content="unterminated)", ""},
        {R"(<meta name="other" content="abc">)", ""},
        {R"(<meta name="csrf" content="">)", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(scrape_csrf_token(c.page), c.token) << c.page;
}

TEST(LoginBody, PasswordFirstAndEscaped) {
    // The password key comes before the username, and quotes and backslashes in values are
    // escaped.
    EXPECT_EQ(login_body({"user", "pa\"ss\\"}), R"({"password":"pa\"ss\\","username":"user"})");
}

TEST(LoginAnswer, OnlyBooleanTrueSucceeds) {
    EXPECT_TRUE(check_login_answer(R"({"loginInfoTO":{"successful":true,"x":1}})"));

    const auto refused = check_login_answer(R"({"loginInfoTO":{"successful":false}})");
    ASSERT_FALSE(refused);
    // A refusal carries the whole answer, pretty-printed with two-space indentation.
    EXPECT_EQ(refused.error().display(),
              "login failed: Login failed: {\n  \"loginInfoTO\": {\n    \"successful\": false\n  "
              "}\n}");

    // Only a JSON boolean true counts as success: a string, null, a missing field or a body of
    // another shape is a LoginError, while text that is not JSON is an IoError.
    for (const char* body : {R"({"loginInfoTO":{"successful":"true"}})", R"({"loginInfoTO":{}})",
                             R"({"loginInfoTO":{"successful":null}})", R"([1,2.5])", R"({})"}) {
        const auto result = check_login_answer(body);
        ASSERT_FALSE(result) << body;
        EXPECT_EQ(result.error().kind(), BrokerError::Kind::LoginError) << body;
    }

    const auto garbage = check_login_answer("<html>oops</html>");
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().kind(), BrokerError::Kind::IoError);
    EXPECT_TRUE(garbage.error().text().starts_with("Failed to read JSON: "));
}

TEST(Credentials, RuntimePairOnlyWhenBothSet) {
    int store_reads = 0;
    const StoredCredentialReader stored = [&]() -> Result<Credentials> {
        ++store_reads;
        return Credentials{"stored-user", "stored-pass"};
    };
    BrokerConfig broker;
    broker.runtime_username = "rt-user";
    // With only the runtime user name set, the stored pair is used whole, not mixed with the
    // runtime value.
    EXPECT_EQ(resolve_credentials(broker, stored)->username, "stored-user");
    broker.runtime_password = "rt-pass";
    const auto both = resolve_credentials(broker, stored);
    EXPECT_EQ(both->username, "rt-user");
    EXPECT_EQ(both->password, "rt-pass");
    // The store is read only while the runtime pair is incomplete: once for the first call and not
    // at all for the second.
    EXPECT_EQ(store_reads, 1);

    const StoredCredentialReader failing = []() -> Result<Credentials> {
        return tl::unexpected(BrokerError::config("Failed to load password from keyring: gone"));
    };
    broker.runtime_password.reset();
    // A failure from the stored-credential reader is passed through unchanged.
    EXPECT_EQ(resolve_credentials(broker, failing).error(),
              BrokerError::config("Failed to load password from keyring: gone"));
}

TEST(Login, StoreFailureSendsNoRequest) {
    Config config;
    // Nothing listens on port 1: if a request were sent, the error would be an HttpError.
    config.broker.base_url = "http://127.0.0.1:1///";
    const auto result = login(config, []() -> Result<Credentials> {
        return tl::unexpected(BrokerError::config("Failed to load credentials: none"));
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), BrokerError::Kind::ConfigError);
}

}  // namespace
}  // namespace tessaline
