// New York calendar days for the history commands: parsing day texts, the instants that bound
// a day in America/New_York, today's default start, and the texts that show instants.
#pragma once

#include <date/date.h>
#include <date/tz.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace tessaline {

// Milliseconds since the Unix epoch.
using EpochMillis = std::int64_t;

// The local clock as the date rules see it: the current instant, and the calendar date and
// UTC offset of the computer's local time zone at that instant.
struct LocalNow {
    EpochMillis now = 0;
    date::year_month_day today;
    std::int64_t utc_offset_seconds = 0;
};

// Reads the system clock and the local time zone (the TZ variable is honoured).
LocalNow read_local_now();

// America/New_York from the system time-zone database; the error text says what is missing.
tl::expected<const date::time_zone*, std::string> new_york_zone();

// A "%Y-%m-%d" day that exists in the calendar; the error is the parser's text.
tl::expected<date::year_month_day, std::string> parse_day(std::string_view text);

// The day at 00:00:00 in New York; absent when that local time is not exactly one instant.
std::optional<EpochMillis> midnight_et(const date::time_zone* ny, date::year_month_day day);
// The day at 23:59:59.999 in New York; absent when that local time is not exactly one instant.
std::optional<EpochMillis> end_of_day_et(const date::time_zone* ny, date::year_month_day day);

// Midnight ET of the local date, or, when that lies after `now` (the local date is already
// ahead of New York), midnight ET of the New York date at `now`.
std::optional<EpochMillis> default_start(const date::time_zone* ny, const LocalNow& local);

// "2024-03-10 05:00:00 UTC", with ".999" style fraction digits when the fraction is not zero.
std::string utc_text(EpochMillis instant);
// "2024-03-10 00:00:00 EST": the instant in New York with the zone's abbreviation.
std::string et_text(const date::time_zone* ny, EpochMillis instant);
// "2024-03-10 06:00:00.250 +01:00": the instant shifted by the local offset, with that offset.
std::string local_text(EpochMillis instant, std::int64_t utc_offset_seconds);

}  // namespace tessaline
