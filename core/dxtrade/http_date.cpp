/*
 * Reads an HTTP date in its preferred fixed form into whole seconds since the epoch. It returns
 * nothing when the text does not scan as eight fields ending in GMT, or names an impossible date
 * or time.
 */
#include "core/dxtrade/http_date.h"

#include <chrono>
#include <cstdio>
#include <string_view>

namespace tessaline {

std::optional<date::sys_seconds> parse_http_date(const std::string& text) {
    char weekday[4] = {};
    char month_name[4] = {};
    int day = 0;
    int year = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    char zone[4] = {};
    // Each %3s takes at most three characters, so the four-byte arrays always hold a terminated
    // word. The weekday is read but never compared with the date, and text after the zone is not
    // checked.
    if (std::sscanf(text.c_str(), "%3s, %d %3s %d %d:%d:%d %3s", weekday, &day, month_name, &year,
                    &hour, &minute, &second, zone) != 8 ||
        std::string_view(zone) != "GMT")
        return std::nullopt;
    constexpr std::string_view k_months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    unsigned month = 0;
    for (unsigned i = 0; i < 12; ++i) {
        // An unknown month name leaves month at 0, which the check below rejects.
        if (k_months[i] == month_name) month = i + 1;
    }
    const date::year_month_day ymd{date::year{year}, date::month{month},
                                   date::day{static_cast<unsigned>(day)}};
    // Second 60 is let through for a leap second and simply carries into the next minute, so "Sun,
    // 06 Nov 1994 08:49:37 GMT" gives November 6 plus 8 h 49 min 37 s.
    if (month == 0 || !ymd.ok() || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60)
        return std::nullopt;
    return date::sys_days(ymd) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
           std::chrono::seconds(second);
}

}  // namespace tessaline
