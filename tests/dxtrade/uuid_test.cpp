/*
 * Checks three things: that new_uuid_v4 returns distinct version-4 values, that uuid_text writes
 * all 16 bytes in order, and that uuid_request_number reads the bytes as one big-endian integer,
 * takes it modulo 9000 and adds 1000.
 */
#include "core/dxtrade/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace tessaline {
namespace {

TEST(UuidTest, FreshUuidsAreVersionFourInLowercaseHyphenatedForm) {
    // The third group must start with version nibble 4 and the fourth with variant nibble 8, 9, a
    // or b, in lowercase only.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const auto uuid = new_uuid_v4();
        ASSERT_TRUE(uuid.has_value());
        const std::string text = uuid_text(*uuid);
        EXPECT_TRUE(std::regex_match(text, form)) << text;
        seen.insert(text);
    }
    // 64 calls must give 64 distinct texts; any repeat fails.
    EXPECT_EQ(seen.size(), 64u);
}

// Results span 1000 to 9999. 0x2328 is 9000, which wraps to 1000, while 8999 gives 9999.
TEST(UuidTest, RequestNumberIsTheBigEndianValueModuloNineThousandPlusOneThousand) {
    struct Case {
        Uuid uuid;
        int number;
    } cases[] = {
        {Uuid{}, 1000},
        {Uuid{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x23, 0x28}, 1000},  // 9000
        {Uuid{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x23, 0x27}, 9999},  // 8999
        {Uuid{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
              0xff, 0xff},
         1000 + 7455},
        {Uuid{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab,
              0xcd, 0xef},
         1000 + 4215},
    };
    for (const auto& c : cases) EXPECT_EQ(uuid_request_number(c.uuid), c.number);
}

TEST(UuidTest, TextShowsEveryByteInOrder) {
    const Uuid uuid{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                    0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    EXPECT_EQ(uuid_text(uuid), "01234567-89ab-cdef-0123-456789abcdef");
}

}  // namespace
}  // namespace tessaline
