#include "core/dxtrade/frame_split.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaline {
namespace {

constexpr const char* k_id = "0a1b2c3d-4e5f-6789-abcd-ABCDEF012345";

struct SplitCase {
    const char* name;
    std::string frame;
    std::optional<std::string> tracking_id;
    std::vector<std::string> messages;
};

std::string prefixed(const std::string& message, std::size_t utf16_units) {
    return std::to_string(utf16_units) + "|" + message;
}

std::string prefixed(const std::string& message) { return prefixed(message, message.size()); }

class FrameSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(FrameSplitTest, SplitsIntoTrackingIdAndMessages) {
    const SplitCase& c = GetParam();
    const SplitFrame split = split_frame(c.frame);
    EXPECT_EQ(split.tracking_id, c.tracking_id);
    EXPECT_EQ(std::vector<std::string>(split.messages.begin(), split.messages.end()), c.messages);
}

const std::string k_orders = R"({"type":"ORDERS","body":[]})";
const std::string k_settings = R"({"type":"USER_SETTINGS","body":{"settings":{"a":"x|y"}}})";
// "é" is one UTF-16 unit in two bytes; "𝄞" (U+1D11E) is a surrogate pair in four bytes.
const std::string k_non_ascii = "{\"type\":\"MESSAGE\",\"body\":\"caf\xC3\xA9 \xF0\x9D\x84\x9E|\"}";
const std::size_t k_non_ascii_units = k_non_ascii.size() - 1 - 2;

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameSplitTest,
    ::testing::Values(
        // The classic cut at every bar.
        SplitCase{
            "id_then_message", std::string("36|") + k_id + "|42|" + k_orders, k_id, {k_orders}},
        SplitCase{"digits_and_bars_only", "12|34||5|", std::nullopt, {}},
        SplitCase{"empty_frame", "", std::nullopt, {}},
        SplitCase{"not_hex_is_a_message",
                  "36|0a1b2c3d-4e5f-6789-abcd-ABCDEF01234g",
                  std::nullopt,
                  {"0a1b2c3d-4e5f-6789-abcd-ABCDEF01234g"}},
        SplitCase{"second_id_is_a_message", std::string(k_id) + "|" + k_id, k_id, {k_id}},
        SplitCase{"unprefixed_pieces", "X|{}", std::nullopt, {"X", "{}"}},
        // Length prefixes honoured.
        SplitCase{"bar_inside_message", prefixed(k_settings), std::nullopt, {k_settings}},
        SplitCase{"glued_messages",
                  prefixed(k_orders) + prefixed(k_settings),
                  std::nullopt,
                  {k_orders, k_settings}},
        SplitCase{"stray_bars_between",
                  "|" + prefixed(k_orders) + "||" + prefixed(k_settings) + "|",
                  std::nullopt,
                  {k_orders, k_settings}},
        SplitCase{"utf16_units_counted",
                  prefixed(k_non_ascii, k_non_ascii_units) + prefixed(k_orders),
                  std::nullopt,
                  {k_non_ascii, k_orders}},
        SplitCase{"id_by_prefix_then_glued",
                  prefixed(k_id) + "|" + prefixed(k_settings) + prefixed(k_orders),
                  k_id,
                  {k_settings, k_orders}},
        // The handshake message of a real server: the tracking id and more, behind one
        // length prefix; non-JSON messages are cut at their bars, JSON ones never.
        SplitCase{"handshake_with_fields", prefixed(std::string(k_id) + "|0||"), k_id, {}},
        SplitCase{"handshake_with_milliseconds_then_message",
                  prefixed(std::string(k_id) + "|1734390000123") + prefixed(k_orders),
                  k_id,
                  {k_orders}},
        SplitCase{"text_with_bars_cut", prefixed("X|ab|7"), std::nullopt, {"X", "ab"}},
        SplitCase{"json_array_with_bars_whole", prefixed("[\"a|b\"]"), std::nullopt, {"[\"a|b\"]"}},
        SplitCase{"numeric_message_dropped",
                  prefixed("12345") + prefixed(k_orders),
                  std::nullopt,
                  {k_orders}},
        // Prefixes that do not fit: the rest of the frame is cut at every bar.
        SplitCase{"length_past_end",
                  "99|" + k_settings,
                  std::nullopt,
                  {R"({"type":"USER_SETTINGS","body":{"settings":{"a":"x)", R"(y"}}})"}},
        SplitCase{"length_too_short", "3|" + k_orders, std::nullopt, {k_orders}},
        SplitCase{"digits_without_bar", "12" + k_orders, std::nullopt, {"12" + k_orders}},
        SplitCase{"good_then_bad",
                  prefixed(k_settings) + "7|" + k_orders + "|X",
                  std::nullopt,
                  {k_settings, k_orders, "X"}},
        SplitCase{"length_inside_surrogate_pair",
                  prefixed(k_non_ascii, k_non_ascii_units - 4),
                  std::nullopt,
                  {"{\"type\":\"MESSAGE\",\"body\":\"caf\xC3\xA9 \xF0\x9D\x84\x9E", "\"}"}},
        SplitCase{"gigabyte_length", "1073741824|" + k_orders, std::nullopt, {k_orders}},
        SplitCase{
            "huge_length", "99999999999999999999999999|" + k_orders, std::nullopt, {k_orders}},
        SplitCase{"truncated_multibyte", std::string("2|\xF0\x9D"), std::nullopt, {"\xF0\x9D"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// Glued messages of every length up to a few hundred bytes, ASCII and not, each placed after
// a different amount of text: the message ends exactly where its length says, whichever
// stride the counting takes.
TEST(FrameSplit, EveryLengthEndsExactlyWhereItsPrefixSays) {
    std::vector<std::string> messages;
    std::string frame;
    for (std::size_t n = 1; n <= 300; ++n) {
        std::string message(n, 'a' + static_cast<char>(n % 26));
        message.front() = '{';
        std::size_t units = n;
        if (n % 3 == 0 && n >= 4) {
            // One two-byte character somewhere inside: one unit fewer than bytes.
            message.replace(n / 2, 2, "\xC3\xA9");
            units = n - 1;
        }
        messages.push_back(message);
        frame += prefixed(message, units);
    }
    const SplitFrame split = split_frame(frame);
    EXPECT_EQ(std::vector<std::string>(split.messages.begin(), split.messages.end()), messages);
}

}  // namespace
}  // namespace tessaline
