/*
 * Checks check_base_url and redirect_allowed. check_base_url accepts https for any host, but plain
 * http only for loopback hosts, and refuses other schemes. redirect_allowed lets a redirect change
 * the path or port, but never the host, and never lets it move from https down to http.
 */
#include "core/dxtrade/server_address.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

TEST(ServerAddress, PlainHttpOnlyToThisMachine) {
    const struct {
        const char* base_url;
        bool accepted;
    } cases[] = {
        {"https://dxtrade.example.com", true},
        {"https://10.1.2.3:8443/", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.45.6.7", true},
        {"http://LocalHost:9000", true},
        {"http://[::1]:9000", true},
        {"http://[0:0:0:0:0:0:0:1]", true},
        {"http://dxtrade.example.com", false},
        {"http://128.0.0.1", false},
        {"http://127.0.0.1.example.com", false},
        {"http://localhost.example.com", false},
        {"http://[::2]", false},
        {"http://[::ffff:127.0.0.1]", false},
        {"ftp://127.0.0.1", false},
        {"dxtrade.example.com", false},
    };
    for (const auto& c : cases) {
        const auto checked = check_base_url(c.base_url);
        EXPECT_EQ(checked.has_value(), c.accepted) << c.base_url;
        // Every refusal is a ConfigError whose text quotes the URL it was given.
        if (!checked) {
            EXPECT_EQ(checked.error().kind(), BrokerError::Kind::ConfigError) << c.base_url;
            EXPECT_NE(checked.error().text().find(c.base_url), std::string::npos);
        }
    }
    // A plain http address for a remote host is also refused with a text that says the link would
    // be unencrypted.
    EXPECT_NE(check_base_url("http://dxtrade.example.com").error().text().find("unencrypted"),
              std::string::npos);
}

TEST(ServerAddress, RedirectsStayOnTheHostAndNeverDropTls) {
    const struct {
        const char* from;
        const char* to;
        bool allowed;
    } cases[] = {
        {"https://a.example.com/", "https://a.example.com/login", true},
        {"https://a.example.com/", "https://A.EXAMPLE.com:8443/", true},
        {"http://127.0.0.1:80/", "https://127.0.0.1/", true},
        {"http://127.0.0.1:80/", "http://127.0.0.1:81/", true},
        {"https://a.example.com/", "http://a.example.com/", false},
        {"https://a.example.com/", "https://b.example.com/", false},
        {"http://127.0.0.1/", "http://localhost/", false},
        {"https://a.example.com/", "ftp://a.example.com/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redirect_allowed(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
}

}  // namespace
}  // namespace tessaline
