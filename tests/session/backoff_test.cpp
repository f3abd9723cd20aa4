/*
 * Checks Backoff, which turns a count of failed attempts into the wait before the next one. The
 * wait is a random fraction between half and all of min(30 s, 2^(n-1) s), and the random source is
 * a function passed in. next_delay counts an attempt and returns its wait, and attempts() reports
 * that count. connected(now) records a connection, and the next next_delay restarts the count only
 * if at least 30 s have passed since then; reset() restarts it directly.
 */
#include "core/session/backoff.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessaline {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A default-constructed time serves as the zero point that every test measures from.
const SessionTime t0{};

// For example, attempt 3 has a 4 s ceiling and so waits between 2 s and 4 s, while from attempt 6
// onwards the 30 s cap applies.
TEST(Backoff, EachAttemptWaitsBetweenHalfAndAllOfItsCappedCeiling) {
    // Attempt n's ceiling is min(30 s, 2^(n-1) s).
    struct Case {
        int attempt;
        milliseconds low;
        milliseconds high;
    } cases[] = {
        {1, milliseconds(500), seconds(1)}, {2, seconds(1), seconds(2)},
        {3, seconds(2), seconds(4)},        {4, seconds(4), seconds(8)},
        {5, seconds(8), seconds(16)},       {6, seconds(15), seconds(30)},
        {7, seconds(15), seconds(30)},      {40, seconds(15), seconds(30)},
    };
    for (const auto& c : cases) {
        // A random value of 0 must give exactly the lower bound, 1 exactly the ceiling, and 0.5
        // something in between.
        for (double unit : {0.0, 0.5, 1.0}) {
            Backoff backoff([&] { return unit; });
            milliseconds delay{};
            // The returned delay belongs to attempt c.attempt, after that many calls.
            for (int i = 0; i < c.attempt; ++i) delay = backoff.next_delay(t0);
            EXPECT_EQ(backoff.attempts(), c.attempt);
            if (unit == 0.0) {
                EXPECT_EQ(delay, c.low) << c.attempt;
            }
            if (unit == 1.0) {
                EXPECT_EQ(delay, c.high) << c.attempt;
            }
            EXPECT_GE(delay, c.low) << c.attempt << " " << unit;
            EXPECT_LE(delay, c.high) << c.attempt << " " << unit;
        }
    }
}

// Values below 0, above 1 or NaN must still keep the first wait between half and all of its 1 s
// ceiling.
TEST(Backoff, RandomValuesOutsideTheUnitRangeNeverGiveANegativeOrLongerWait) {
    for (double unit : {-3.0, 7.0, std::numeric_limits<double>::quiet_NaN()}) {
        Backoff backoff([&] { return unit; });
        const milliseconds first = backoff.next_delay(t0);
        EXPECT_GE(first, milliseconds(500)) << unit;
        EXPECT_LE(first, seconds(1)) << unit;
    }
}

TEST(Backoff, CountStartsAgainOnlyAfterAConnectionStayedUp) {
    struct Case {
        const char* name;
        seconds live_for;  // negative: reset() instead of a connection
        milliseconds expected;
    } cases[] = {
        {"dropped at once", seconds(0), seconds(8)},
        {"dropped just before stable", seconds(29), seconds(8)},
        {"stayed up", seconds(30), seconds(1)},
        {"explicit reset", seconds(-1), seconds(1)},
    };
    for (const auto& c : cases) {
        Backoff backoff([] { return 1.0; });
        // At the full ceiling three failures wait 1 s, 2 s and 4 s, so the fourth would wait 8 s
        // unless the count restarts.
        for (int i = 0; i < 3; ++i) backoff.next_delay(t0);  // 1 s, 2 s, 4 s
        SessionTime now = t0 + seconds(100);
        // A negative live_for selects reset() instead of a connection.
        if (c.live_for < seconds(0)) {
            backoff.reset();
        } else {
            backoff.connected(now);
            now += c.live_for;
        }
        EXPECT_EQ(backoff.next_delay(now), c.expected) << c.name;
    }
}

TEST(Backoff, AStableConnectionLongAgoDoesNotResetALaterRunOfFailures) {
    Backoff backoff([] { return 1.0; });
    backoff.connected(t0);
    EXPECT_EQ(backoff.next_delay(t0 + seconds(60)), seconds(1));  // stayed up: reset
    // The failed attempts that follow have no connection of their own.
    EXPECT_EQ(backoff.next_delay(t0 + seconds(62)), seconds(2));
    // 138 s later there is still no reset, because the connection was used up by the first
    // restart.
    EXPECT_EQ(backoff.next_delay(t0 + seconds(200)), seconds(4));
}

}  // namespace
}  // namespace tessaline
