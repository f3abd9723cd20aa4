#include "core/broker/client_id.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

// What a user may give as a client order id: both back ends carry it as it is, so nothing that
// a TWS field (NUL-separated) or a log line could not hold.
TEST(ClientId, VisibleAsciiUpToSixtyFourCharacters) {
    const struct {
        std::string id;
        const char* refusal;  // empty: accepted
    } cases[] = {
        {"a", ""},
        {"gwt-uid-4242-5f0e7c2a-9d41-4b8e-a7c3-2b6f1d9e8a40", ""},
        {"!~{}\"'\\", ""},
        {std::string(64, 'x'), ""},
        {"", "the client order id is empty"},
        {std::string(65, 'x'), "the client order id is 65 characters long, the most is 64"},
        {"a b",
         "the client order id may hold only visible ASCII characters (no spaces); "
         "character 2 is byte 0x20"},
        {std::string("ab\0c", 4),
         "the client order id may hold only visible ASCII characters "
         "(no spaces); character 3 is byte 0x00"},
        {"tab\t",
         "the client order id may hold only visible ASCII characters (no spaces); "
         "character 4 is byte 0x09"},
        {"del\x7f",
         "the client order id may hold only visible ASCII characters (no spaces); "
         "character 4 is byte 0x7F"},
    };
    for (const auto& c : cases) {
        const auto checked = check_client_id(c.id);
        EXPECT_EQ(checked ? "" : checked.error().text(), c.refusal) << c.id;
    }
    EXPECT_EQ(require_client_id("", "close").error().display(),
              "config error: the close has no client id: nothing was sent");
    EXPECT_TRUE(require_client_id("x", "order").has_value());
}

}  // namespace
}  // namespace tessaline
