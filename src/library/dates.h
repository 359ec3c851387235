#pragma once
// Date records ("name.year", "name.month", "name.date", "name.day", "name.hour", "name.minute",
// "name.second", "name.ms") and the conversions between them, the file-time scale and the wall clock.
// Shared by the time module and every module that reports or sets file times.
#include <cstdint>
#include <string>
#include <string_view>

namespace pelk {

class Run;
class VarStore;

struct DateTime {
    int32_t year = 0, month = 0, date = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
};

// 100-nanosecond intervals per unit, by the time module's unit codes (year ... millisecond).
enum TimeUnit { kYear = 0, kMonth, kWeek, kDay, kHour, kMinute, kSecond, kMillisecond };
inline constexpr int64_t kUnitLength[] = {315360000000000, 25920000000000, 6048000000000, 864000000000,
                                          36000000000,     600000000,      10000000,      10000};

// Reads a record: year, month, date, hour, minute and second must be integers; day and ms default
// to 0 when missing or malformed. false when the record cannot be read.
bool ReadDateRecord(const VarStore& vars, std::string_view record, DateTime& out);
// Writes all eight fields as decimal texts.
void WriteDateRecord(VarStore& vars, std::string_view record, const DateTime& date);
// "%04u-%02u-%02u %02u:%02u:%02u.%03u": year, month, date, hour, minute, second, ms.
std::string DateText(const DateTime& date);

// Whether the fields form a date of the file-time range (1601 to 30827), ignoring the weekday.
bool IsValidDate(const DateTime& date);
// The count of 100-ns intervals since 1601-01-01 00:00:00 of the fields as they stand (no zone).
bool DateToFileTime(const DateTime& date, int64_t& fileTime);
// The fields of a count, with the weekday; false outside the range.
bool FileTimeToDate(int64_t fileTime, DateTime& date);

// An instant (nanoseconds since 1970-01-01 UTC) as a date in UTC or in local time, and back.
bool DateFromUnixNs(int64_t unixNs, bool utc, DateTime& date);
bool UnixNsFromDate(const DateTime& date, bool utc, int64_t& unixNs);

// The run's choice between UTC and local time (the time module's `time.gmtmode`).
bool GmtMode(Run& run);
// An instant as a date by the run's choice, and back: what file times are read and set with.
bool DateFromUnixNs(Run& run, int64_t unixNs, DateTime& date);
bool UnixNsFromDate(Run& run, const DateTime& date, int64_t& unixNs);

// Milliseconds since the time module's initialisation on the monotonic clock.
double ElapsedMs(Run& run);

}  // namespace pelk
