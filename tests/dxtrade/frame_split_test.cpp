#include "core/dxtrade/frame_split.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaline {
namespace {

constexpr const char* kId = "0a1b2c3d-4e5f-6789-abcd-ABCDEF012345";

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

const std::string kOrders = R"({"type":"ORDERS","body":[]})";
const std::string kSettings = R"({"type":"USER_SETTINGS","body":{"settings":{"a":"x|y"}}})";
// "é" is one UTF-16 unit in two bytes; "𝄞" (U+1D11E) is a surrogate pair in four bytes.
const std::string kNonAscii = "{\"type\":\"MESSAGE\",\"body\":\"caf\xC3\xA9 \xF0\x9D\x84\x9E|\"}";
const std::size_t kNonAsciiUnits = kNonAscii.size() - 1 - 2;

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameSplitTest,
    ::testing::Values(
        // The classic cut at every bar.
        SplitCase{"id_then_message", std::string("36|") + kId + "|42|" + kOrders, kId, {kOrders}},
        SplitCase{"digits_and_bars_only", "12|34||5|", std::nullopt, {}},
        SplitCase{"empty_frame", "", std::nullopt, {}},
        SplitCase{"not_hex_is_a_message",
                  "36|0a1b2c3d-4e5f-6789-abcd-ABCDEF01234g",
                  std::nullopt,
                  {"0a1b2c3d-4e5f-6789-abcd-ABCDEF01234g"}},
        SplitCase{"second_id_is_a_message", std::string(kId) + "|" + kId, kId, {kId}},
        SplitCase{"unprefixed_pieces", "X|{}", std::nullopt, {"X", "{}"}},
        // Length prefixes honoured.
        SplitCase{"bar_inside_message", prefixed(kSettings), std::nullopt, {kSettings}},
        SplitCase{"glued_messages",
                  prefixed(kOrders) + prefixed(kSettings),
                  std::nullopt,
                  {kOrders, kSettings}},
        SplitCase{"stray_bars_between",
                  "|" + prefixed(kOrders) + "||" + prefixed(kSettings) + "|",
                  std::nullopt,
                  {kOrders, kSettings}},
        SplitCase{"utf16_units_counted",
                  prefixed(kNonAscii, kNonAsciiUnits) + prefixed(kOrders),
                  std::nullopt,
                  {kNonAscii, kOrders}},
        SplitCase{"id_by_prefix_then_glued",
                  prefixed(kId) + "|" + prefixed(kSettings) + prefixed(kOrders),
                  kId,
                  {kSettings, kOrders}},
        // The handshake message of a real server: the tracking id and more, behind one
        // length prefix; non-JSON messages are cut at their bars, JSON ones never.
        SplitCase{"handshake_with_fields", prefixed(std::string(kId) + "|0||"), kId, {}},
        SplitCase{"handshake_with_milliseconds_then_message",
                  prefixed(std::string(kId) + "|1734390000123") + prefixed(kOrders),
                  kId,
                  {kOrders}},
        SplitCase{"text_with_bars_cut", prefixed("X|ab|7"), std::nullopt, {"X", "ab"}},
        SplitCase{"json_array_with_bars_whole", prefixed("[\"a|b\"]"), std::nullopt, {"[\"a|b\"]"}},
        SplitCase{"numeric_message_dropped",
                  prefixed("12345") + prefixed(kOrders),
                  std::nullopt,
                  {kOrders}},
        // Prefixes that do not fit: the rest of the frame is cut at every bar.
        SplitCase{"length_past_end",
                  "99|" + kSettings,
                  std::nullopt,
                  {R"({"type":"USER_SETTINGS","body":{"settings":{"a":"x)", R"(y"}}})"}},
        SplitCase{"length_too_short", "3|" + kOrders, std::nullopt, {kOrders}},
        SplitCase{"digits_without_bar", "12" + kOrders, std::nullopt, {"12" + kOrders}},
        SplitCase{"good_then_bad",
                  prefixed(kSettings) + "7|" + kOrders + "|X",
                  std::nullopt,
                  {kSettings, kOrders, "X"}},
        SplitCase{"length_inside_surrogate_pair",
                  prefixed(kNonAscii, kNonAsciiUnits - 4),
                  std::nullopt,
                  {"{\"type\":\"MESSAGE\",\"body\":\"caf\xC3\xA9 \xF0\x9D\x84\x9E", "\"}"}},
        SplitCase{"gigabyte_length", "1073741824|" + kOrders, std::nullopt, {kOrders}},
        SplitCase{"huge_length", "99999999999999999999999999|" + kOrders, std::nullopt, {kOrders}},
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
