/*
 * Converts calendar fields to and from two scales: 100-nanosecond counts since 1601 and
 * nanoseconds since 1970. Both go through a day number relative to 1970-01-01, to which the time
 * of day is added or from which it is split off, all in integers. UTC is computed here, while
 * local time is asked of the platform clock. When a conversion returns false it has left its
 * output untouched.
 */
#include "library/dates.h"

#include <cstdio>

#include "platform/clock.h"
#include "runtime/call.h"

namespace pelk {

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerDay = 864000000000;
constexpr int64_t kDaysFrom1601To1970 = 134774;
constexpr int64_t kNsPerSecond = 1000000000;
constexpr int32_t kFirstYear = 1601, kLastYear = 30827;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // January and February count as the last months of the year before, so that a leap day falls
    // at the end of the counted year and shifts no later month.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the year counted from 1 March: 1 March gives 0, 29 February gives (153 * 11 + 2) / 5
    // + 28 = 365.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The corrections take out the leap days before dividing by 365. On the last day of an era,
    // 146096, they leave 145999 and so year 399; without the last term it would be year 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

int Weekday(int64_t daysSince1970) {
    // Sunday is 0. Day 0, a Thursday, gives 11 % 7 = 4; adding 11 keeps the sum positive for days
    // before 1970, whose remainder may be as low as -6.
    return static_cast<int>(((daysSince1970 % 7) + 11) % 7);
}

int DaysInMonth(int32_t year, int32_t month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Rounds down where plain division rounds toward zero, so an instant 1 ns before 1970 is second -1
// with 999 ms, not second 0 with a negative rest.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

std::string DateText(const DateRecord& d) {
    char text[96];
    int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", d.year, d.month, d.date,
                          d.hour, d.minute, d.second, d.ms);
    return std::string(text, static_cast<size_t>(n));
}

bool IsValidDate(const DateRecord& d) {
    // The month is tested before DaysInMonth uses it as an array index.
    return d.year >= kFirstYear && d.year <= kLastYear && d.month >= 1 && d.month <= 12 && d.date >= 1 &&
           d.date <= DaysInMonth(d.year, d.month) && d.hour >= 0 && d.hour <= 23 && d.minute >= 0 &&
           d.minute <= 59 && d.second >= 0 && d.second <= 59 && d.ms >= 0 && d.ms <= 999;
}

bool DateToFileTime(const DateRecord& d, int64_t& fileTime) {
    if (!IsValidDate(d)) return false;
    const int64_t days = DaysFromCivil(d.year, d.month, d.date) + kDaysFrom1601To1970;
    fileTime = days * kTicksPerDay + ((int64_t{d.hour} * 60 + d.minute) * 60 + d.second) * kTicksPerSecond +
               int64_t{d.ms} * 10000;
    return true;
}

bool FileTimeToDate(int64_t fileTime, DateRecord& d) {
    if (fileTime < 0) return false;
    const int64_t days = fileTime / kTicksPerDay;
    int64_t rest = fileTime % kTicksPerDay;
    int64_t year;
    int month, date;
    CivilFromDays(days - kDaysFrom1601To1970, year, month, date);
    if (year > kLastYear) return false;
    d.year = static_cast<int32_t>(year);
    d.month = month;
    d.date = date;
    d.day = Weekday(days - kDaysFrom1601To1970);
    // Milliseconds are taken while rest still counts ticks; the next step reduces it to seconds.
    d.ms = static_cast<int32_t>(rest / 10000 % 1000);
    rest /= kTicksPerSecond;
    d.second = static_cast<int32_t>(rest % 60);
    d.minute = static_cast<int32_t>(rest / 60 % 60);
    d.hour = static_cast<int32_t>(rest / 3600);
    return true;
}

bool DateFromUnixNs(int64_t unixNs, bool utc, DateRecord& d) {
    const int64_t seconds = FloorDiv(unixNs, kNsPerSecond);
    const auto ms = static_cast<int32_t>((unixNs - seconds * kNsPerSecond) / 1000000);
    if (utc) {
        if (!FileTimeToDate((seconds + kDaysFrom1601To1970 * 86400) * kTicksPerSecond, d)) return false;
        d.ms = ms;
        return true;
    }
    CivilTime local;
    if (!LocalFromUnix(seconds, local) || local.year < kFirstYear || local.year > kLastYear) return false;
    d = {static_cast<int32_t>(local.year),
         local.month,
         local.day,
         local.weekday,
         local.hour,
         local.minute,
         local.second,
         ms};
    return true;
}

bool UnixNsFromDate(const DateRecord& d, bool utc, int64_t& unixNs) {
    if (!IsValidDate(d)) return false;
    int64_t seconds;
    if (utc) {
        seconds = DaysFromCivil(d.year, d.month, d.date) * 86400 + (int64_t{d.hour} * 60 + d.minute) * 60 +
                  d.second;
    } else if (!UnixFromLocal({d.year, d.month, d.date, d.hour, d.minute, d.second, 0}, seconds)) {
        return false;
    }
    unixNs = seconds * kNsPerSecond + int64_t{d.ms} * 1000000;
    return true;
}

}  // namespace pelk
