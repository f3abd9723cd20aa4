/*
 * Formats millisecond counts since 1970 as UTC text and reads the wall clock. timestamp_text
 * floors the count to whole seconds, splits it into a day number and a second of the day, and
 * turns the day into a date with civil_from_days. Each thread caches the ten-character date of the
 * last day it formatted, so repeated calls for the same day only write the time part. now_millis
 * reads system_clock.
 */
#include "core/dxtrade/timestamp_text.h"

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <limits>

namespace tessaline {
namespace {

constexpr std::int64_t k_min_year = -262144;
constexpr std::int64_t k_max_year = 262143;

// Howard Hinnant's civil_from_days: days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    // 719468 moves day zero to 0000-03-01, so a year runs March to February and the leap day falls
    // at its end; an era is 400 years of 146097 days.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the added 1.
    year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

std::string timestamp_text(std::int64_t millis) {
    // Floor division, so that -1 ms is the last second of 1969.
    std::int64_t seconds = millis / 1000;
    // E.g. -1 ms: -1 / 1000 is 0 and -1 % 1000 is -1, so seconds becomes -1; the day fix below
    // then gives day -1 and second 86399, i.e. 1969-12-31T23:59:59Z.
    if (millis % 1000 < 0) --seconds;
    std::int64_t days = seconds / 86400;
    std::int64_t second_of_day = seconds % 86400;
    if (second_of_day < 0) {
        second_of_day += 86400;
        --days;
    }
    const auto hour = second_of_day / 3600;
    const auto minute = second_of_day / 60 % 60;
    const auto second = second_of_day % 60;
    char text[20];
    const auto put2 = [&](std::size_t at, std::int64_t v) {
        text[at] = static_cast<char>('0' + v / 10);
        text[at + 1] = static_cast<char>('0' + v % 10);
    };
    // The common case, written by hand: this runs for every pushed order, and the orders of one
    // message mostly share their day, whose date text is kept from the last call.
    thread_local std::int64_t last_days = std::numeric_limits<std::int64_t>::min();
    thread_local char last_date[10];
    if (days != last_days) {
        std::int64_t year = 0;
        unsigned month = 0;
        unsigned day = 0;
        civil_from_days(days, year, month, day);
        // Both returns come before the cache is touched, so last_date only ever holds a
        // four-digit-year date.
        if (year < k_min_year || year > k_max_year) return {};
        if (year < 0 || year > 9999) {
            return fmt::format("{}{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year < 0 ? '-' : '+',
                               year < 0 ? -year : year, month, day, hour, minute, second);
        }
        put2(0, year / 100);
        put2(2, year % 100);
        text[4] = '-';
        put2(5, month);
        text[7] = '-';
        put2(8, day);
        // Caches the ten date characters for the next call with the same day.
        std::memcpy(last_date, text, sizeof last_date);
        last_days = days;
    }
    std::memcpy(text, last_date, sizeof last_date);
    text[10] = 'T';
    put2(11, hour);
    text[13] = ':';
    put2(14, minute);
    text[16] = ':';
    put2(17, second);
    text[19] = 'Z';
    // All twenty characters are written, and the text is built from its length, so no terminator
    // is needed.
    return std::string(text, sizeof text);
}

std::int64_t now_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace tessaline
