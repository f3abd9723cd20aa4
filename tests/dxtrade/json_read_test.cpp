#include "core/dxtrade/json_read.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>

namespace tessaline::json_read {
namespace {

// Every length a record key can have, with the texts differing in each single position: the
// word-wise comparison must see every byte, including those its overlapping last word covers.
TEST(SameBytes, SeesADifferenceAtEveryPosition) {
    for (std::size_t n = 0; n <= 24; ++n) {
        const std::string a(n, 'k');
        EXPECT_TRUE(same_bytes(a, std::string(n, 'k'))) << n;
        for (std::size_t at = 0; at < n; ++at) {
            std::string b = a;
            b[at] = 'K';
            EXPECT_FALSE(same_bytes(a, b)) << "length " << n << ", position " << at;
        }
    }
}

TEST(KeyTable, FindsListedKeysOnly) {
    static constexpr auto table =
        keys("id", "bid", "date", "symbol", "quantity", "orderChainId", "remainingQuantity");
    for (std::size_t i = 0; i < table.names.size(); ++i)
        EXPECT_EQ(table.find(table.names[i]), static_cast<int>(i)) << table.names[i];
    for (const char* other :
         {"", "i", "Id", "bids", "dat", "symbol ", "quantitY", "orderChainID", "remainingQuantitx"})
        EXPECT_EQ(table.find(other), -1) << other;
}

// Values kept as read come back as compact JSON of the same value: no blanks, texts escaped,
// numbers in their shortest form, also for values far larger than a typical one.
TEST(CompactJson, WritesTheValueWithoutBlanks) {
    const std::string big(100'000, 'z');
    const struct {
        std::string json;
        std::string compact;
    } cases[] = {
        {R"( { "b" : [ 1 , -2 , 1.50 , 1e300 ] , "a" : { } , "c" : [ ] } )",
         R"({"b":[1,-2,1.5,1e300],"a":{},"c":[]})"},
        {R"(["q\"b\\s\u0001", "\u00e9", true, false, null])",
         "[\"q\\\"b\\\\s\\u0001\",\"\xc3\xa9\",true,false,null]"},
        {"[-9223372036854775808, 18446744073709551615, 0.1]",
         "[-9223372036854775808,18446744073709551615,0.1]"},
        {"\"" + big + "\"", "\"" + big + "\""},
        {"[{\"k\":\"" + big + "\"}, 1]", "[{\"k\":\"" + big + "\"},1]"},
    };
    simdjson::dom::parser parser;
    for (const auto& c : cases) {
        simdjson::dom::element root;
        ASSERT_EQ(parser.parse(c.json).get(root), simdjson::SUCCESS) << c.json.substr(0, 40);
        EXPECT_EQ(compact(root), c.compact);
        std::string appended = "x";
        append_compact(appended, root);
        EXPECT_EQ(appended, "x" + c.compact);
        std::optional<RawJson> raw;
        raw_json(root, raw);
        ASSERT_TRUE(raw.has_value());
        EXPECT_EQ(raw->text, c.compact);
    }
}

}  // namespace
}  // namespace tessaline::json_read
