/*
 * Checks that session_refresh_headers, given the session details and a cookie text, returns
 * exactly these header names and values in this order.
 */
#include "core/dxtrade/push_reader.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

TEST(SessionRefresh, HeadersInOrder) {
    SessionDetails details{"https://h", "tok", "trk", nullptr};
    const HeaderList expected{
        {"Accept", "application/json"},
        {"X-Requested-With", "XMLHttpRequest"},
        {"X-CSRF-Token", "tok"},
        {"X-Atmosphere-tracking-id", "trk"},
        {"Cookie", "a=1"},
        {"Sec-Fetch-Dest", "empty"},
        {"Sec-Fetch-Mode", "cors"},
        {"Sec-Fetch-Site", "same-origin"},
    };
    // The whole list is compared, so an extra, missing or reordered header fails the test.
    EXPECT_EQ(session_refresh_headers(details, "a=1"), expected);
}

}  // namespace
}  // namespace tessaline
