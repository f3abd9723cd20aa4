#include "cli/watch_lines.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

using Lines = std::vector<std::string>;

WatchItem order(const std::string& id, const std::string& status) {
    return {"id " + id, "order " + id + " " + status, "order " + id + " " + status + " gone"};
}

WatchItem quote(const std::string& line) { return {"quote AAPL", line, {}}; }

// Each step is the state's items; the lines are what the stream shows for it.
TEST(ChangedLines, ShowsNewChangedAndGoneItemsOnce) {
    ChangedLines changes;
    EXPECT_EQ(changes.take({order("1", "WORKING"), order("2", "WORKING"), quote("AAPL 1")}),
              (Lines{"order 1 WORKING", "order 2 WORKING", "AAPL 1"}));
    // A reconnect's snapshot that says the same shows nothing.
    EXPECT_EQ(changes.take({order("1", "WORKING"), order("2", "WORKING"), quote("AAPL 1")}),
              Lines{});
    EXPECT_EQ(changes.take({order("1", "WORKING"), order("2", "FILLED"), quote("AAPL 1")}),
              Lines{"order 2 FILLED"});
    // An order that leaves the list is reported once; a quote the snapshot lacks is not, and
    // coming back unchanged shows nothing.
    EXPECT_EQ(changes.take({order("1", "WORKING")}), Lines{"order 2 FILLED gone"});
    EXPECT_EQ(changes.take({order("1", "WORKING"), quote("AAPL 1")}), Lines{});
    // An order listed again is new again.
    EXPECT_EQ(changes.take({order("1", "WORKING"), order("2", "FILLED"), quote("AAPL 2")}),
              (Lines{"order 2 FILLED", "AAPL 2"}));
}

}  // namespace
}  // namespace tessaline
