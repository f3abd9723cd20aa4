/*
 * Checks the New York calendar helpers: parsing of year-month-day text, the first and last
 * millisecond of a New York day across daylight saving changes, the default start instant taken
 * from a local clock, and the text forms of an instant in UTC, New York time and a fixed offset.
 * Expected values are built with utc(), so each case states its UTC wall time and the conversions
 * under test never build their own expectations.
 */
#include "cli/ny_calendar.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

using namespace date::literals;

// Dereferences the zone lookup without a check, so these tests need the time zone database to
// load.
const date::time_zone* ny() { return *new_york_zone(); }

// Milliseconds of a UTC date and time.
EpochMillis utc(date::year_month_day day, int h, int m, int s, int ms = 0) {
    // Whole days from 1970-01-01 to the given date, negative before it.
    const EpochMillis days = date::sys_days{day}.time_since_epoch().count();
    // Folds the time of day in as seconds and then adds the milliseconds, e.g. utc(1970-01-01, 0,
    // 0, 1, 5) gives 1005.
    return (days * 86400 + h * 3600 + m * 60 + s) * 1000 + ms;
}

// Single-digit months and days are accepted; impossible dates such as 2023-02-29 or month 13 fail
// with "input is out of range", and each other failure carries its own error text.
TEST(NyCalendarTest, ParsesRealDaysOnly) {
    struct Case {
        const char* text;
        std::optional<date::year_month_day> day;
        const char* error;
    } cases[] = {
        {"2024-03-10", 2024_y / 3 / 10, ""},
        {"2024-2-9", 2024_y / 2 / 9, ""},
        {"2024-02-29", 2024_y / 2 / 29, ""},
        {"2024-02-30", std::nullopt, "input is out of range"},
        {"2023-02-29", std::nullopt, "input is out of range"},
        {"2024-13-01", std::nullopt, "input is out of range"},
        {"2024-03-10x", std::nullopt, "trailing input"},
        {"2024-03", std::nullopt, "premature end of input"},
        {"", std::nullopt, "premature end of input"},
        {"2024/03/10", std::nullopt, "input contains invalid characters"},
        {"yesterday", std::nullopt, "input contains invalid characters"},
    };
    for (const auto& c : cases) {
        const auto day = parse_day(c.text);
        if (c.day) {
            ASSERT_TRUE(day.has_value()) << c.text;
            EXPECT_EQ(*day, *c.day);
        } else {
            ASSERT_FALSE(day.has_value()) << c.text;
            // On failure the result holds the message, read through error().
            EXPECT_EQ(day.error(), c.error) << c.text;
        }
    }
}

// The start is New York midnight in UTC and the end is one millisecond before the next New York
// midnight, so days 23 or 25 hours long come out with the right length. For 2024-03-10 that is
// 05:00 UTC (EST), ending at 03:59:59.999 UTC the next day (EDT).
TEST(NyCalendarTest, DayBoundsFollowNewYorkOffsetsAcrossDaylightSavingChanges) {
    struct Case {
        date::year_month_day day;
        EpochMillis start;
        EpochMillis end;
    } cases[] = {
        // Spring forward: the day is 23 hours long.
        {2024_y / 3 / 10, utc(2024_y / 3 / 10, 5, 0, 0), utc(2024_y / 3 / 11, 3, 59, 59, 999)},
        // Fall back: 25 hours.
        {2024_y / 11 / 3, utc(2024_y / 11 / 3, 4, 0, 0), utc(2024_y / 11 / 4, 4, 59, 59, 999)},
        {2024_y / 7 / 1, utc(2024_y / 7 / 1, 4, 0, 0), utc(2024_y / 7 / 2, 3, 59, 59, 999)},
        {2024_y / 1 / 15, utc(2024_y / 1 / 15, 5, 0, 0), utc(2024_y / 1 / 16, 4, 59, 59, 999)},
    };
    for (const auto& c : cases) {
        // The results are optional-like and compared directly with the expected millis, so a
        // failed conversion would fail the check.
        EXPECT_EQ(midnight_et(ny(), c.day), c.start);
        EXPECT_EQ(end_of_day_et(ny(), c.day), c.end);
    }
    // utc_text drops the fraction when the milliseconds are zero and prints three digits
    // otherwise.
    EXPECT_EQ(utc_text(*midnight_et(ny(), 2024_y / 3 / 10)), "2024-03-10 05:00:00 UTC");
    EXPECT_EQ(utc_text(*end_of_day_et(ny(), 2024_y / 3 / 10)), "2024-03-11 03:59:59.999 UTC");
}

// default_start gives midnight of New York's current date, found from now, whatever date the local
// clock shows. When the local date is ahead (Tokyo, Berlin) it still never returns a start later
// than now, and a now exactly at midnight ET returns that same instant.
TEST(NyCalendarTest, DefaultStartIsNeverAfterNow) {
    struct Case {
        const char* what;
        EpochMillis now;
        date::year_month_day local_today;
        EpochMillis start;
    } cases[] = {
        {"local date equals New York date", utc(2024_y / 5 / 1, 18, 0, 0), 2024_y / 5 / 1,
         utc(2024_y / 5 / 1, 4, 0, 0)},
        {"local date behind New York (Hawaii evening)", utc(2024_y / 5 / 2, 6, 0, 0),
         2024_y / 5 / 1, utc(2024_y / 5 / 1, 4, 0, 0)},
        {"Tokyo morning: local date ahead, midnight ET still to come",
         utc(2024_y / 5 / 1, 23, 30, 0), 2024_y / 5 / 2, utc(2024_y / 5 / 1, 4, 0, 0)},
        {"Berlin just after midnight, New York still on the previous day",
         utc(2024_y / 1 / 14, 23, 5, 0), 2024_y / 1 / 15, utc(2024_y / 1 / 14, 5, 0, 0)},
        {"exactly midnight ET counts as not after now", utc(2024_y / 5 / 2, 4, 0, 0),
         2024_y / 5 / 2, utc(2024_y / 5 / 2, 4, 0, 0)},
    };
    for (const auto& c : cases) {
        // now is the instant in epoch millis; today is the date on the local clock, which may
        // differ from New York's.
        LocalNow local;
        local.now = c.now;
        local.today = c.local_today;
        const auto start = default_start(ny(), local);
        ASSERT_TRUE(start.has_value()) << c.what;
        EXPECT_EQ(*start, c.start) << c.what;
        // The invariant under test: the chosen start never lies in the future.
        EXPECT_LE(*start, c.now) << c.what;
    }
}

// Millis before 1970 print as the previous day, and a value too large for a date gives an empty
// string. et_text names EST or EDT by the offset in force at that instant, and local_text takes an
// offset in seconds, printed as a signed hours:minutes suffix.
TEST(NyCalendarTest, InstantTexts) {
    const EpochMillis start = utc(2024_y / 3 / 10, 5, 0, 0);
    const EpochMillis later = utc(2024_y / 3 / 10, 14, 3, 22, 250);
    EXPECT_EQ(utc_text(later), "2024-03-10 14:03:22.250 UTC");
    EXPECT_EQ(utc_text(0), "1970-01-01 00:00:00 UTC");
    EXPECT_EQ(utc_text(-1), "1969-12-31 23:59:59.999 UTC");
    EXPECT_EQ(utc_text(INT64_MAX), "");
    EXPECT_EQ(et_text(ny(), start), "2024-03-10 00:00:00 EST");
    EXPECT_EQ(et_text(ny(), later), "2024-03-10 10:03:22.250 EDT");
    EXPECT_EQ(local_text(later, 3600), "2024-03-10 15:03:22.250 +01:00");
    EXPECT_EQ(local_text(later, -(3 * 3600 + 1800)), "2024-03-10 10:33:22.250 -03:30");
    EXPECT_EQ(local_text(start, 0), "2024-03-10 05:00:00 +00:00");
}

}  // namespace
}  // namespace tessaline
