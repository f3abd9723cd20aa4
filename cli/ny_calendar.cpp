/*
 * Holds the America/New_York calendar rules on top of the date library. Day texts are read by hand
 * into a year_month_day, turned into the instants that open and close that New York day, and
 * instants are formatted back as UTC, ET or local-offset wall clocks. read_local_now supplies the
 * instant and offset that default_start and local_text use. On Windows, new_york_zone must point
 * the library at its data folder before the zone is looked up.
 */
#include "cli/ny_calendar.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <exception>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <mutex>
#endif

namespace tessaline {
namespace {

#ifdef _WIN32
// Windows has no IANA database: date reads the zone text files and windowsZones.xml from the
// "tzdata" folder beside the program (the Windows zip ships it). The folder's path goes through
// the ANSI code page, the one date opens files with.
void use_tzdata_beside_program() {
    // call_once runs the path lookup and set_install only on the first zone lookup, even when
    // several threads call it.
    static std::once_flag once;
    std::call_once(once, [] {
        std::wstring program(MAX_PATH, L'\0');
        for (;;) {
            const DWORD size =
                ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
            // A zero size is a failed call: nothing is set, and the library keeps its default
            // folder.
            if (size == 0) return;
            if (size < program.size()) {
                program.resize(size);
                break;
            }
            // A result equal to the buffer size means the path was cut short, so the buffer
            // doubles and the call is retried.
            program.resize(program.size() * 2);
        }
        try {
            const auto folder = std::filesystem::path(program).parent_path() / "tzdata";
            date::set_install(folder.string());
        } catch (const std::exception&) {
            // A path the ANSI code page cannot show: date's default folder stays.
        }
    });
}
#endif

using std::chrono::milliseconds;
using std::chrono::seconds;
using MillisTime = date::sys_time<milliseconds>;

MillisTime to_time(EpochMillis instant) { return MillisTime{milliseconds{instant}}; }

// Reads between `min` and `max` digits at `pos`.
std::optional<long> read_digits(std::string_view text, std::size_t& pos, std::size_t min,
                                std::size_t max) {
    long value = 0;
    std::size_t count = 0;
    // Stops at the first non-digit or after `max` digits and leaves `pos` there, so the caller's
    // next check and field_error see where reading stopped.
    while (pos < text.size() && count < max && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++count;
    }
    if (count < min) return std::nullopt;
    return value;
}

// The error text for a field that could not be read at `pos`.
std::string field_error(std::string_view text, std::size_t pos) {
    // Failing at the end of the text means a field is missing; anywhere else, the character at
    // `pos` is not what the field needs.
    return pos >= text.size() ? "premature end of input" : "input contains invalid characters";
}

std::optional<EpochMillis> unique_instant(const date::time_zone* ny, date::local_seconds local) {
    const date::local_info info = ny->get_info(local);
    // A wall time skipped by the spring-forward gap has no instant, and one repeated in the autumn
    // has two; neither is accepted.
    if (info.result != date::local_info::unique) return std::nullopt;
    // UTC is the local time minus the zone's offset, in seconds and then milliseconds: 2024-01-15
    // 00:00 EST (offset -5 h) gives 05:00 UTC.
    return date::sys_seconds{local.time_since_epoch() - info.first.offset}
               .time_since_epoch()
               .count() *
           1000;
}

// "YYYY-MM-DD HH:MM:SS" and the fraction digits (when not zero) of a wall-clock time.
std::string wall_clock_text(date::local_time<milliseconds> wall) {
    // floor, not truncation, so an instant before 1970 still lands on its own day and leaves a
    // non-negative time of day.
    const auto day = date::floor<date::days>(wall);
    const date::year_month_day ymd{day};
    if (!ymd.ok()) return "";
    const date::hh_mm_ss<milliseconds> time{wall - day};
    std::string text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", int(ymd.year()),
                                   unsigned(ymd.month()), unsigned(ymd.day()), time.hours().count(),
                                   time.minutes().count(), time.seconds().count());
    // 250 ms past the second prints as ".250"; a whole second prints no fraction.
    if (time.subseconds().count() != 0) text += fmt::format(".{:03}", time.subseconds().count());
    return text;
}

// Instants far outside the calendar's range cannot be shown.
bool showable(EpochMillis instant) {
    // The same bound both ways keeps the years that wall_clock_text formats within the calendar's
    // range.
    constexpr EpochMillis limit = 253'402'300'799'999;  // 9999-12-31 23:59:59.999 UTC
    return instant >= -limit && instant <= limit;
}

}  // namespace

LocalNow read_local_now() {
    const auto now = std::chrono::time_point_cast<milliseconds>(std::chrono::system_clock::now());
    LocalNow local;
    local.now = now.time_since_epoch().count();
    const std::time_t seconds_now = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &seconds_now);
    std::tm utc{};
    gmtime_s(&utc, &seconds_now);
    // Windows has no tm_gmtoff. The UTC fields are read back by mktime as local time, with the
    // local DST flag, and the difference is the offset: at UTC+1, 10:00 UTC read as local is 09:00
    // UTC, so the offset is +3600.
    utc.tm_isdst = tm.tm_isdst;
    local.utc_offset_seconds = static_cast<std::int64_t>(seconds_now - std::mktime(&utc));
#else
    localtime_r(&seconds_now, &tm);
    local.utc_offset_seconds = tm.tm_gmtoff;
#endif
    // tm counts years from 1900 and months from 0.
    local.today = date::year{tm.tm_year + 1900} / date::month{unsigned(tm.tm_mon + 1)} /
                  date::day{unsigned(tm.tm_mday)};
    return local;
}

tl::expected<const date::time_zone*, std::string> new_york_zone() {
    try {
#ifdef _WIN32
        use_tzdata_beside_program();
#endif
        // locate_zone throws when the database or the zone cannot be found; the exception's text
        // becomes the error.
        return date::locate_zone("America/New_York");
    } catch (const std::exception& e) {
        return tl::unexpected(std::string(e.what()));
    }
}

tl::expected<date::year_month_day, std::string> parse_day(std::string_view text) {
    std::size_t pos = 0;
    // "2024-3-7" gives year 2024, month 3 and day 7: one to six year digits, then one or two
    // digits for each field after a '-'.
    const auto year = read_digits(text, pos, 1, 6);
    if (!year) return tl::unexpected(field_error(text, pos));
    long fields[2] = {0, 0};
    for (long& field : fields) {
        // A text that ends before a '-' is reported as a missing field rather than a bad
        // character.
        if (pos >= text.size()) return tl::unexpected(std::string("premature end of input"));
        if (text[pos] != '-') return tl::unexpected(field_error(text, pos));
        ++pos;
        const auto value = read_digits(text, pos, 1, 2);
        if (!value) return tl::unexpected(field_error(text, pos));
        field = *value;
    }
    if (pos != text.size()) return tl::unexpected(std::string("trailing input"));
    const date::year_month_day day{date::year{int(*year)}, date::month{unsigned(fields[0])},
                                   date::day{unsigned(fields[1])}};
    // Month 13, 30 February or a year the date library cannot hold all fail here.
    if (!day.ok()) return tl::unexpected(std::string("input is out of range"));
    return day;
}

std::optional<EpochMillis> midnight_et(const date::time_zone* ny, date::year_month_day day) {
    return unique_instant(ny, date::local_seconds{date::local_days{day}});
}

std::optional<EpochMillis> end_of_day_et(const date::time_zone* ny, date::year_month_day day) {
    const auto last_second =
        date::local_days{day} + std::chrono::hours{23} + std::chrono::minutes{59} + seconds{59};
    const auto instant = unique_instant(ny, last_second);
    if (!instant) return std::nullopt;
    // The last whole second must be a single instant; adding 999 ms then takes the end to the last
    // millisecond of the day.
    return *instant + 999;
}

std::optional<EpochMillis> default_start(const date::time_zone* ny, const LocalNow& local) {
    const auto start = midnight_et(ny, local.today);
    // A missing midnight is returned as it is; otherwise local midnight ET is used unless it lies
    // ahead of now.
    if (!start || *start <= local.now) return start;
    // The local date is ahead of New York's: start at the current New York day instead, so
    // the range never ends before it begins.
    const auto ny_day = date::floor<date::days>(ny->to_local(to_time(local.now)));
    return midnight_et(ny, date::year_month_day{ny_day});
}

std::string utc_text(EpochMillis instant) {
    if (!showable(instant)) return "";
    const std::string wall = wall_clock_text(date::local_time<milliseconds>{milliseconds{instant}});
    return wall.empty() ? wall : wall + " UTC";
}

std::string et_text(const date::time_zone* ny, EpochMillis instant) {
    if (!showable(instant)) return "";
    // The abbreviation, EST or EDT, comes from the rule in force at that second.
    const auto info = ny->get_info(date::floor<seconds>(to_time(instant)));
    const std::string wall = wall_clock_text(ny->to_local(to_time(instant)));
    return wall.empty() ? wall : wall + " " + info.abbrev;
}

std::string local_text(EpochMillis instant, std::int64_t utc_offset_seconds) {
    if (!showable(instant)) return "";
    std::string wall = wall_clock_text(
        date::local_time<milliseconds>{milliseconds{instant + utc_offset_seconds * 1000}});
    if (wall.empty()) return wall;
    // The sign is printed on its own and hours and minutes come from the magnitude: -16200 s gives
    // "-04:30".
    const std::int64_t magnitude =
        utc_offset_seconds < 0 ? -utc_offset_seconds : utc_offset_seconds;
    return fmt::format("{} {}{:02}:{:02}", wall, utc_offset_seconds < 0 ? '-' : '+',
                       magnitude / 3600, magnitude / 60 % 60);
}

}  // namespace tessaline
