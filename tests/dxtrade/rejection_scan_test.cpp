/*
 * Feeds MESSAGE push texts through decode_message and checks which TRADE_LOG entries become order
 * rejections. Each case wraps a body in a message envelope, captures what decoding writes to
 * stderr, and compares both the decoded event and the updates to_updates derives from it. A body
 * with no usable rejection must still decode, as push::Unhandled, and log nothing. A reason that
 * cannot be read adds an Unreadable update after the kept rejections.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/dxtrade/push_decode.h"

namespace tessaline {
namespace {

// One message body, the rejections it should yield and the stderr log that decoding should write.
struct ScanCase {
    const char* body;
    std::vector<OrderRejection> rejections;  // empty: the message is unhandled
    // One "[ws] ORDER REJECTED" line per rejection, in body order, or empty when nothing is
    // rejected.
    std::string stderr_text;
};

TEST(RejectionScan, FindsRejectedTradeLogEntries) {
    // The third case skips entries for these reasons: an element that is not an object, another
    // category, no parametersTO, a status other than REJECTED, an empty or non-string reason, a
    // parametersTO that is not an object, or a category that is not a string.
    const ScanCase cases[] = {
        {R"([{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED",)"
         R"("rejectReason":"No buying power","symbol":"AAPL","orderKey":"K1","orderCode":"C1"}}])",
         {{"K1", "AAPL", "No buying power"}},
         "[ws] ORDER REJECTED: symbol=AAPL reason=No buying power\n"},
        // orderCode stands in when orderKey is not a string; missing texts are empty.
        {R"([{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED",)"
         R"("rejectReason":"r1","orderKey":5,"orderCode":"C2"}},)"
         R"({"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED",)"
         R"("rejectReason":"r2","symbol":7}}])",
         {{"C2", "", "r1"}, {"", "", "r2"}},
         "[ws] ORDER REJECTED: symbol= reason=r1\n[ws] ORDER REJECTED: symbol= reason=r2\n"},
        // Entries that are skipped.
        {R"([5,{"messageCategory":"OTHER","parametersTO":{"orderStatus":"REJECTED",)"
         R"("rejectReason":"x"}},{"messageCategory":"TRADE_LOG"},)"
         R"({"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"FILLED","rejectReason":"x"}},)"
         R"({"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":""}},)"
         R"({"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":1}},)"
         R"({"messageCategory":"TRADE_LOG","parametersTO":[1]},)"
         R"({"messageCategory":["TRADE_LOG"],"parametersTO":{"orderStatus":"REJECTED","rejectReason":"x"}}])",
         {},
         ""},
        {"[]", {}, ""},
    };
    for (const ScanCase& c : cases) {
        // The body is spliced in as raw text, so each case body must itself be valid JSON.
        const std::string text = std::string(R"({"type":"MESSAGE","body":)") + c.body + "}";
        ::testing::internal::CaptureStderr();
        const auto event = decode_message(text);
        const std::string written = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(event.has_value()) << text;
        EXPECT_EQ(written, c.stderr_text) << text;
        // An empty expectation stands for an Unhandled event, and the update comparison is skipped
        // for it.
        if (c.rejections.empty()) {
            EXPECT_TRUE(std::holds_alternative<push::Unhandled>(*event)) << text;
            continue;
        }
        // All rejections of one body travel in a single OrderRejections event, in body order.
        EXPECT_EQ(*event, PushEvent(push::OrderRejections{c.rejections})) << text;
        std::vector<StreamUpdate> expected;
        for (const OrderRejection& r : c.rejections)
            expected.emplace_back(update::OrderRejected{r});
        // Each rejection maps to its own OrderRejected update, in the same order.
        EXPECT_EQ(to_updates(*event), expected) << text;
    }
}

// Reasons some servers send as objects, and the old events they replay on every connect.
TEST(RejectionScan, ObjectReasonsAndReplayedHistory) {
    // Builds one REJECTED TRADE_LOG entry for AAPL with order key K. The extra text is spliced in
    // before parametersTO, so it must end in a comma when it is given.
    const auto entry = [](const char* reason, const char* extra = "") {
        return std::string(R"({"messageCategory":"TRADE_LOG",)") + extra +
               R"("parametersTO":{"orderStatus":"REJECTED","symbol":"AAPL","orderKey":"K",)" +
               R"("rejectReason":)" + reason + "}}";
    };
    // entries is a comma-joined list of entry objects. reasons are the texts expected to survive.
    // unreadable is the error text of an expected Unreadable update, or empty when none is
    // expected.
    struct Case {
        std::string entries;
        std::vector<std::string> reasons;
        std::string unreadable;
    };
    const std::string bad =
        "message parametersTO.rejectReason: expected a string or an object with a key";
    // An object reason reads as its key, followed by its parameters in parentheses joined by ", ".
    // An array contributes its items and an object its values, so 5 and "lots" give (5, lots). An
    // empty or missing parameter list gives the bare key, and other fields such as errorCode are
    // dropped.
    const Case cases[] = {
        {entry(R"({"key":"order.rejected.funds","parameters":["1000","USD"],"errorCode":12})"),
         {"order.rejected.funds (1000, USD)"},
         ""},
        {entry(R"({"key":"limit.exceeded","parameters":{"max":5,"unit":"lots"}})"),
         {"limit.exceeded (5, lots)"},
         ""},
        {entry(R"({"key":"market.closed","parameters":[]})"), {"market.closed"}, ""},
        {entry(R"({"key":"market.closed"})"), {"market.closed"}, ""},
        // Replays of old rejections; a false mark is a new event.
        {entry(R"("old")", R"("historyMessage":true,)") + "," +
             entry(R"("new")", R"("historyMessage":false,)"),
         {"new"},
         ""},
        {entry(R"("old")", R"("historyMessage":true,)"), {}, ""},
        // A reason that cannot be read loses no other rejection, and is reported.
        {entry("17") + "," + entry(R"("kept")"), {"kept"}, bad},
        {entry(R"({"parameters":["x"]})"), {}, bad},
    };
    for (const Case& c : cases) {
        const std::string text = R"({"type":"MESSAGE","body":[)" + c.entries + "]}";
        ::testing::internal::CaptureStderr();
        const auto event = decode_message(text);
        const std::string written = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(event.has_value()) << text;
        std::vector<StreamUpdate> expected;
        std::string lines;
        for (const std::string& reason : c.reasons) {
            expected.emplace_back(update::OrderRejected{{"K", "AAPL", reason}});
            lines += "[ws] ORDER REJECTED: symbol=AAPL reason=" + reason + "\n";
        }
        // The Unreadable update comes after every OrderRejected update, even when the bad entry is
        // first in the body, as in the case whose reason is 17.
        if (!c.unreadable.empty())
            expected.emplace_back(
                update::Unreadable{"MESSAGE", AccountDataKind::Rejections, c.unreadable});
        EXPECT_EQ(to_updates(*event), expected) << text;
        // An unreadable reason writes no stderr line, so only the kept rejections are logged.
        EXPECT_EQ(written, lines) << text;
    }
}

}  // namespace
}  // namespace tessaline
