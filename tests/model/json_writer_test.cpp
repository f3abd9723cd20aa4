/*
 * Tests JSON output: append_json_number and append_json_string on fixed tables, bit-exact round
 * trips and a large seeded random sweep, and JsonWriter in compact and pretty styles. number_text
 * and string_text append into an empty string, so their result is exactly the text written.
 * Numbers are checked three ways: each must read back to the same bits, must keep a '.' or 'e' so
 * it parses as a float, and must carry the same significant digits as fmt's shortest form. Strings
 * are checked against a small escaper that works one byte at a time, and precomputed JsonKey keys
 * are checked to write the same text as plain keys.
 */
#include "core/model/json_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace tessaline {
namespace {

std::string number_text(double value) {
    std::string out;
    append_json_number(out, value);
    return out;
}

std::string string_text(std::string_view value) {
    std::string out;
    append_json_string(out, value);
    return out;
}

TEST(JsonNumber, ShortestFormWithFractionOrExponent) {
    struct Case {
        double value;
        const char* text;
    };
    // The table fixes where the layout switches: 1e15 is written in full with ".0" but 1e16 takes
    // an exponent, and 0.00001 stays in fixed notation while 1e-6 does not; whole values always
    // gain ".0".
    const Case cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {1e300, "1e300"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.5, "-2.5"},
        {100.0, "100.0"},
        {1234.5, "1234.5"},
        {0.30000000000000004, "0.30000000000000004"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {123456789012345680000.0, "1.2345678901234568e20"},
        {0.00001, "0.00001"},
        {0.000123, "0.000123"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {-1.5e-7, "-1.5e-7"},
        {5e-324, "5e-324"},
        {DBL_MAX, "1.7976931348623157e308"},
        {187.25, "187.25"},
        {-187.2377, "-187.2377"},
        {0.0001, "0.0001"},
        {0.0005, "0.0005"},
        {0.1234, "0.1234"},
        {12.34, "12.34"},
        {100.5, "100.5"},
        {-0.5, "-0.5"},
        {1234567.8901, "1234567.8901"},
        {4294967296.0001, "4294967296.0001"},
        {9999999999.9999, "9999999999.9999"},
        {9999999999.99995, "9999999999.99995"},
        {1e10, "10000000000.0"},
        {1e10 + 0.5, "10000000000.5"},
        {-1e10, "-10000000000.0"},
        {9007199254740991.0, "9007199254740991.0"},
    };
    // Streaming c.text names the failing case, since the double itself may print differently.
    for (const Case& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.text;
}

// The test expects NaN and both infinities to be written as the JSON literal null.
TEST(JsonNumber, NonFiniteIsNull) {
    EXPECT_EQ(number_text(std::numeric_limits<double>::quiet_NaN()), "null");
    EXPECT_EQ(number_text(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(number_text(-std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonNumber, ReadsBackToTheSameValue) {
    const double values[] = {
        0.1 + 0.2,  1.0 / 3.0, 2.0 / 3.0 * 1e-10,       9007199254740993.0, 4.35,
        1e22,       1e23,      2.2250738585072014e-308, 123.456e78,         0.000999,
        98765.4321, -7e-5};
    for (double v : values) {
        const std::string text = number_text(v);
        const double back = std::strtod(text.c_str(), nullptr);
        // memcmp compares bit patterns, so 0.0 and -0.0 count as different here, which EXPECT_EQ
        // on the doubles would not catch.
        EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
        // A '.' or 'e' must appear so the value is never written as a bare integer.
        EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text;
    }
}

// The significant digits of a number's text: the digits before any exponent, without leading
// or trailing zeros.
std::string written_digits(const std::string& text) {
    // For example "1.2345678901234568e20" keeps "12345678901234568", and "100.0" becomes "1000",
    // then "1" once its trailing zeros are dropped.
    std::string digits;
    for (const char c : text) {
        // Stopping at 'e' drops the exponent, so fmt's "1e+300" and "1e300" both give "1".
        if (c == 'e') break;
        if (c >= '0' && c <= '9') digits += c;
    }
    const auto first = digits.find_first_not_of('0');
    // An all-zero text such as "0.0" is erased completely, so zero gives an empty string on both
    // sides.
    digits.erase(0, first == std::string::npos ? digits.size() : first);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    return digits;
}

// The significant digits of fmt's shortest form ("{}"), which writes the same digits in
// another layout (1e+300, 100, 1.5e-07).
std::string fmt_shortest_digits(double value) {
    return written_digits(fmt::format("{}", std::fabs(value)));
}

TEST(JsonNumber, ShortestDigitsForManyValues) {
    // Whole numbers, prices of two and four decimals, other fractions and random bit patterns,
    // with a fixed seed: each reads back to itself with fmt's shortest digits.
    std::mt19937_64 random(42);
    // i % 5 picks one of five value families in turn, so each family gets 20000 values.
    for (int i = 0; i < 100000; ++i) {
        double value = 0;
        switch (i % 5) {
            case 0:
                // Whole numbers from -1e10 up to 1e10 - 1.
                value = static_cast<double>(random() % 20000000000) - 1e10;
                break;
            case 1:
                // Up to 99999.99 in steps of a hundredth, like two-decimal prices.
                value = static_cast<double>(random() % 10000000) / 100.0;
                break;
            case 2:
                // Up to 19999999999.9999 in steps of a ten-thousandth.
                value = static_cast<double>(random() % 200000000000000) / 10000.0;
                break;
            case 3:
                // Dividing by 997 gives fractions that rarely have short decimal forms.
                value = static_cast<double>(random() % 1000000) / 997.0;
                break;
            default:
                // Any 64-bit pattern, which can be NaN or infinity; those are skipped below.
                value = std::bit_cast<double>(random());
                break;
        }
        if (!std::isfinite(value)) continue;
        // The sign draw also uses the generator, so these calls must stay in this order for the
        // fixed seed to give the same values.
        if (random() % 2 == 0) value = -value;
        const std::string text = number_text(value);
        const double back = std::strtod(text.c_str(), nullptr);
        // ASSERT stops at the first failing value instead of reporting many thousands.
        ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
        ASSERT_EQ(written_digits(text), fmt_shortest_digits(value)) << text;
        ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
    }
}

TEST(JsonString, EscapesWhereverTheByteIs) {
    // Texts of every length up to 40 with one byte that needs escaping (or a non-ASCII byte,
    // which does not) at every position, against escaping one byte at a time.
    const auto reference = [](std::string_view text) {
        std::string out = "\"";
        for (const char c : text) {
            const auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (c == '\n') {
                out += "\\n";
            } else if (u < 0x20) {
                out += fmt::format("\\u{:04x}", u);
            } else {
                out += c;
            }
        }
        return out + "\"";
    };
    // Every length from 0 to 40, with each special byte at each position, so a text of every
    // length is tested with the byte at its start, middle and end.
    for (std::size_t length = 0; length <= 40; ++length) {
        const std::string plain(length, 'k');
        EXPECT_EQ(string_text(plain), reference(plain));
        for (std::size_t at = 0; at < length; ++at) {
            for (const char special :
                 {'"', '\\', '\n', '\x01', '\x1f', '\0', '\x80', '\xff', ' '}) {
                std::string text = plain;
                text[at] = special;
                ASSERT_EQ(string_text(text), reference(text)) << length << " " << at;
            }
        }
    }
}

TEST(JsonString, Escaping) {
    struct Case {
        std::string_view in;
        const char* out;
    };
    // The table shows DEL, '/' and '<' left unescaped, and UTF-8 sequences passed through byte for
    // byte.
    const Case cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string_view("a\0b", 3), R"("a\u0000b")"},
        {"\x01\x1f", R"("\u0001\u001f")"},
        {"\x7f/</", "\"\x7f/</\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
    };
    for (const Case& c : cases) EXPECT_EQ(string_text(c.in), c.out) << c.out;
}

TEST(JsonWriter, CompactKeepsCallerOrder) {
    // The writer appends to out, so the existing "prefix:" must survive at the front.
    std::string out = "prefix:";
    JsonWriter w(out);
    w.begin_object();
    w.key("z");
    // This integer is one past the range a double holds exactly, so the expected text shows it is
    // written digit for digit.
    w.integer(std::int64_t{-9007199254740993});
    w.key("a");
    w.begin_array();
    w.boolean(true);
    w.boolean(false);
    w.null();
    w.string("x");
    w.number(2.0);
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.end_array();
    // Keys are escaped like strings, and "z" staying before "a" shows that members keep call order
    // rather than being sorted.
    w.key("k\"q");
    // raw inserts its text as it is, taking the value's place after the key.
    w.raw(R"({"r":1})");
    w.key("opt");
    w.begin_array();
    // Empty optionals of any type are written as null, and a set optional is written like its
    // plain value.
    w.string(std::optional<std::string>{});
    w.number(std::optional<double>{3.0});
    w.integer(std::optional<std::int64_t>{});
    w.boolean(std::optional<bool>{false});
    w.end_array();
    w.end_object();
    EXPECT_EQ(out, R"(prefix:{"z":-9007199254740993,"a":[true,false,null,"x",2.0,{},[]],)"
                   R"("k\"q":{"r":1},"opt":[null,3.0,null,false]})");
}

// Each level indents by two more spaces, a key is followed by ": ", empty containers stay on one
// line as [] or {}, and no newline follows the closing bracket.
TEST(JsonWriter, PrettyUsesTwoSpaceIndent) {
    std::string out;
    JsonWriter w(out, JsonWriter::Style::Pretty);
    w.begin_array();
    w.begin_object();
    w.key("a");
    w.integer(std::int64_t{1});
    w.key("b");
    w.begin_array();
    w.string("x");
    w.end_array();
    w.key("c");
    w.begin_array();
    w.end_array();
    w.key("d");
    w.begin_object();
    w.end_object();
    w.end_object();
    w.null();
    w.end_array();
    EXPECT_EQ(out,
              "[\n"
              "  {\n"
              "    \"a\": 1,\n"
              "    \"b\": [\n"
              "      \"x\"\n"
              "    ],\n"
              "    \"c\": [],\n"
              "    \"d\": {}\n"
              "  },\n"
              "  null\n"
              "]");
}

// A JsonKey is built once from the unescaped name and can be reused, here for both the outer and
// the nested "c".
TEST(JsonWriter, PrecomputedKeysWriteLikePlainKeys) {
    const JsonKey first("a\"b");
    const JsonKey second("c");
    // Both styles are compared, so a precomputed key must produce the right separator and
    // indentation in pretty output as well.
    for (const auto style : {JsonWriter::Style::Compact, JsonWriter::Style::Pretty}) {
        std::string with_keys;
        std::string with_names;
        JsonWriter a(with_keys, style);
        JsonWriter b(with_names, style);
        a.begin_array();
        a.begin_object();
        a.key(first);
        a.integer(std::int64_t{1});
        a.key(second);
        a.begin_object();
        a.key(second);
        a.null();
        a.end_object();
        a.end_object();
        a.end_array();
        b.begin_array();
        b.begin_object();
        b.key("a\"b");
        b.integer(std::int64_t{1});
        b.key("c");
        b.begin_object();
        b.key("c");
        b.null();
        b.end_object();
        b.end_object();
        b.end_array();
        EXPECT_EQ(with_keys, with_names);
    }
    // The final compact check pins the exact text as well, so both writers cannot pass by agreeing
    // on wrong output.
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    w.key(first);
    w.integer(std::int64_t{1});
    w.key(second);
    w.integer(std::int64_t{2});
    w.end_object();
    EXPECT_EQ(out, R"({"a\"b":1,"c":2})");
}

}  // namespace
}  // namespace tessaline
