#include "core/ibkr/wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tessaline::tws {
namespace {

// Builds a string from raw byte values; it is used for length prefixes such as {0,0,1,44}.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int v : values) out.push_back(static_cast<char>(v));
    return out;
}

TEST(TwsFraming, FrameHasBigEndianLengthPrefix) {
    // The literal is split after each NUL so that "\0" followed by a digit is not read as an octal
    // escape; 3+2+3 bytes give the length 8 in the prefix.
    EXPECT_EQ(make_frame(std::string("71\0"
                                     "2\0"
                                     "1\0\0",
                                     8)),
              bytes({0, 0, 0, 8}) + std::string("71\0"
                                                "2\0"
                                                "1\0\0",
                                                8));
    // 300 = 1*256 + 44, so the big-endian prefix of a 300-byte payload is 0,0,1,44.
    EXPECT_EQ(make_frame(std::string(300, 'x')).substr(0, 4), bytes({0, 0, 1, 44}));
}

TEST(TwsFraming, HandshakePrefixAnnouncesTheVersionRange) {
    // "API\0", then the framed range without a trailing NUL.
    EXPECT_EQ(handshake_prefix(), std::string("API\0", 4) + bytes({0, 0, 0, 9}) + "v157..178");
}

TEST(TwsFraming, AssemblerCutsFramesAcrossPartialReads) {
    const std::string stream = make_frame(std::string("15\0"
                                                      "1\0"
                                                      "DU1\0",
                                                      9)) +
                               make_frame(std::string("9\0"
                                                      "1\0"
                                                      "7\0",
                                                      6));
    // Feed one byte at a time: no frame appears before it is complete.
    FrameAssembler assembler;
    std::vector<std::string> frames;
    for (const char c : stream) {
        // The first frame (9 bytes) can appear only after its 13th byte arrives, and the second
        // only after the stream's last byte.
        assembler.append(&c, 1);
        auto next = assembler.next();
        // The outer optional is present on every call, because the stream is never refused; the
        // inner one is empty until a frame is whole.
        ASSERT_TRUE(next.has_value());
        if (*next) frames.push_back(**next);
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], std::string("15\0"
                                     "1\0"
                                     "DU1\0",
                                     9));
    EXPECT_EQ(frames[1], std::string("9\0"
                                     "1\0"
                                     "7\0",
                                     6));
    // Both at once.
    FrameAssembler whole;
    whole.append(stream.data(), stream.size());
    EXPECT_TRUE(whole.next().value().has_value());
    EXPECT_TRUE(whole.next().value().has_value());
    // After both frames, next() still succeeds but yields no frame: an empty inner value means no
    // complete frame is buffered, not an error.
    EXPECT_FALSE(whole.next().value().has_value());
}

TEST(TwsFraming, AssemblerRefusesOversizedFrames) {
    FrameAssembler assembler;
    const std::string header = bytes({1, 0, 0, 0});
    assembler.append(header.data(), header.size());
    // The header announces 1<<24 = 16,777,216 bytes, and the assembler refuses at once, from the
    // header alone, without waiting for the body.
    EXPECT_FALSE(assembler.next().has_value());
}

// Each NUL ends a field, and trailing text without a NUL still counts as a last field. An empty
// payload gives no fields, while a single NUL gives one empty field.
TEST(TwsFraming, SplitFields) {
    struct Case {
        std::string payload;
        std::vector<std::string> fields;
    } cases[] = {
        {std::string("a\0b\0c\0", 6), {"a", "b", "c"}},
        {std::string("a\0\0c\0", 5), {"a", "", "c"}},
        {std::string("\0", 1), {""}},
        {"", {}},
        {std::string("a\0tail", 6), {"a", "tail"}},
    };
    for (const auto& c : cases) {
        const auto fields = split_fields(c.payload);
        ASSERT_EQ(fields.size(), c.fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i], c.fields[i]);
    }
}

TEST(TwsValues, NumbersAndSentinels) {
    struct Case {
        const char* text;
        bool ok;
        std::optional<double> number;
        std::optional<double> decimal;
    } cases[] = {
        {"", true, std::nullopt, std::nullopt},
        {"187.25", true, 187.25, 187.25},
        {"-100", true, -100.0, -100.0},
        {"1e3", true, 1000.0, 1000.0},
        {"1,000.5", true, 1000.5, 1000.5},
        {"1.7976931348623157E308", true, std::nullopt, std::nullopt},
        {"2147483647", true, 2147483647.0, std::nullopt},
        {"9223372036854775807", true, 9223372036854775807.0, std::nullopt},
        {"abc", false, std::nullopt, std::nullopt},
        {"12x", false, std::nullopt, std::nullopt},
        {"nan", false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto number = parse_number(c.text);
        const auto decimal = parse_decimal(c.text);
        // `ok` must agree for both parsers: an empty field is a valid unset value, while "12x" or
        // "nan" is an error, not an unset value.
        ASSERT_EQ(number.has_value(), c.ok) << c.text;
        ASSERT_EQ(decimal.has_value(), c.ok) << c.text;
        if (!c.ok) continue;
        // For parseable texts the inner value is compared. The two integer texts keep a number
        // from parse_number but give nullopt from parse_decimal, and the long exponent text gives
        // nullopt from both.
        EXPECT_EQ(*number, c.number) << c.text;
        EXPECT_EQ(*decimal, c.decimal) << c.text;
    }
    EXPECT_TRUE(std::isinf(parse_number("Infinity").value().value()));
}

TEST(TwsValues, ReaderStopsAtTheEndOfTheMessage) {
    // The 15 bytes stop before the last NUL, so the fields are "5", "2147483647", "" and "x"; the
    // final field has no terminator.
    const std::string payload(
        "5\0"
        "2147483647\0"
        "\0"
        "x\0",
        15);
    const auto fields = split_fields(payload);
    FieldReader r(fields);
    EXPECT_EQ(r.int32("id").value(), 5);
    // Reading this field succeeds but yields no value, unlike "x" below, where int32 fails.
    EXPECT_EQ(r.int32("unset").value(), std::nullopt);
    EXPECT_FALSE(r.boolean("empty").value());
    EXPECT_FALSE(r.int32("bad").has_value());
    const auto past = r.text("past");
    ASSERT_FALSE(past.has_value());
    // Reading past the last field fails, and the error names the field that was requested.
    EXPECT_NE(past.error().find("past"), std::string::npos);
    EXPECT_FALSE(r.skip(1, "more").has_value());
}

TEST(TwsValues, JavaEscapesBecomeUtf8) {
    EXPECT_EQ(decode_java_escapes("plain"), "plain");
    EXPECT_EQ(decode_java_escapes("Soci\\u00e9t\\u00e9"), "Soci\xC3\xA9t\xC3\xA9");
    // A high and low surrogate pair is joined into one four-byte UTF-8 character.
    EXPECT_EQ(decode_java_escapes("\\ud83d\\ude00!"), "\xF0\x9F\x98\x80!");
    // A lone high surrogate becomes EF BF BD, the UTF-8 form of U+FFFD, while escapes with too few
    // or non-hex digits are left verbatim.
    EXPECT_EQ(decode_java_escapes("\\ud83d"), "\xEF\xBF\xBD");
    EXPECT_EQ(decode_java_escapes("\\u12"), "\\u12");
    EXPECT_EQ(decode_java_escapes("\\uzzzz"), "\\uzzzz");
}

TEST(TwsValues, WriterRefusesTextThatWouldBreakTheFraming) {
    // Each field is followed by a NUL, and 100.0 is written as "100". The byte count is 5+3+7+4 =
    // 19.
    EXPECT_EQ(FieldWriter().text("AAPL").integer(-1).number(187.25).number(100.0).finish().value(),
              std::string("AAPL\0-1\0"
                          "187.25\0"
                          "100\0",
                          19));
    // A small number is written in positional form, 1e-7 as "0.0000001", and an empty optional
    // becomes an empty field.
    EXPECT_EQ(FieldWriter().number(1e-7).number(std::optional<double>()).finish().value(),
              std::string("0.0000001\0\0", 11));
    // Text containing a NUL byte, text with the non-ASCII bytes C3 A9, and NaN each make finish()
    // fail rather than write.
    EXPECT_FALSE(FieldWriter().text(std::string("A\0B", 3)).finish().has_value());
    EXPECT_FALSE(FieldWriter().text("Soci\xC3\xA9t\xC3\xA9").finish().has_value());
    EXPECT_FALSE(FieldWriter().number(std::nan("")).finish().has_value());
}

}  // namespace
}  // namespace tessaline::tws
