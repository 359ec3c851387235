#pragma once
// Conversions of date records (runtime/records.h) to and from the file-time scale and the wall clock,
// and their text form.
// Shared by the time module and every module that reports or sets file times.
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/records.h"

namespace pelk {

class RunContext;

// 100-nanosecond intervals per unit, by the time module's unit codes (year ... millisecond).
enum TimeUnit { kYear = 0, kMonth, kWeek, kDay, kHour, kMinute, kSecond, kMillisecond };
inline constexpr int64_t kUnitLength[] = {315360000000000, 25920000000000, 6048000000000, 864000000000,
                                          36000000000,     600000000,      10000000,      10000};

// "%04u-%02u-%02u %02u:%02u:%02u.%03u": year, month, date, hour, minute, second, ms.
std::string DateText(const DateRecord& date);

// Whether the fields form a date of the file-time range (1601 to 30827), ignoring the weekday.
bool IsValidDate(const DateRecord& date);
// The count of 100-ns intervals since 1601-01-01 00:00:00 of the fields as they stand (no zone).
bool DateToFileTime(const DateRecord& date, int64_t& fileTime);
// The fields of a count, with the weekday; false outside the range.
bool FileTimeToDate(int64_t fileTime, DateRecord& date);

// An instant (nanoseconds since 1970-01-01 UTC) as a date in UTC or in local time, and back.
bool DateFromUnixNs(int64_t unixNs, bool utc, DateRecord& date);
bool UnixNsFromDate(const DateRecord& date, bool utc, int64_t& unixNs);

// The run's choice between UTC and local time (the time module's `time.gmtmode`).
bool GmtMode(RunContext& run);
// An instant as a date by the run's choice, and back: what file times are read and set with.
bool DateFromUnixNs(RunContext& run, int64_t unixNs, DateRecord& date);
bool UnixNsFromDate(RunContext& run, const DateRecord& date, int64_t& unixNs);

// Milliseconds since the time module's initialisation on the monotonic clock.
double ElapsedMs(RunContext& run);

}  // namespace pelk
