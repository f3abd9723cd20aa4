/*
 * Tests the key table built by keys, which maps each listed name to its position and anything else
 * to -1. It also tests the three ways of writing a parsed simdjson element back as compact JSON;
 * all three must give the same text.
 */
#include "core/dxtrade/json_read.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>

namespace tessaline::json_read {
namespace {

TEST(KeyTable, FindsListedKeysOnly) {
    static constexpr auto table =
        keys("id", "bid", "date", "symbol", "quantity", "orderChainId", "remainingQuantity");
    for (std::size_t i = 0; i < table.names.size(); ++i)
        EXPECT_EQ(table.find(table.names[i]), static_cast<int>(i)) << table.names[i];
    // Near misses must not match: empty, a prefix, a changed case, a trailing blank, a longer word
    // and a changed last letter.
    for (const char* other :
         {"", "i", "Id", "bids", "dat", "symbol ", "quantitY", "orderChainID", "remainingQuantitx"})
        EXPECT_EQ(table.find(other), -1) << other;
}

// Values kept as read come back as compact JSON of the same value: no blanks, texts escaped,
// numbers in their shortest form, also for values far larger than a typical one.
TEST(CompactJson, WritesTheValueWithoutBlanks) {
    // A 100,000-character string checks values far larger than typical ones, both alone and nested
    // in an object inside an array.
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
        // raw_json fills an optional RawJson whose text must equal the compact form.
        std::optional<RawJson> raw;
        raw_json(root, raw);
        ASSERT_TRUE(raw.has_value());
        EXPECT_EQ(raw->text, c.compact);
    }
}

}  // namespace
}  // namespace tessaline::json_read
