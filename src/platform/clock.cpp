#include "platform/clock.h"

#include <errno.h>
#include <time.h>

#include <atomic>

#include "platform/system_calls.h"

namespace pelk {

namespace {

int64_t SystemNow() {
    timespec ts;
    Sys().ClockGettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int SystemSet(int64_t unixNs) {
    int64_t seconds = unixNs / 1000000000, nanos = unixNs % 1000000000;
    // Division truncates toward zero, but tv_nsec must not be negative: -1 becomes second -1 with
    // 999,999,999 nanoseconds.
    if (nanos < 0) {
        nanos += 1000000000;
        --seconds;
    }
    timespec ts{static_cast<time_t>(seconds), static_cast<long>(nanos)};
    return clock_settime(CLOCK_REALTIME, &ts) == 0 ? 0 : errno;
}

const WallClock kSystemClock{SystemNow, SystemSet};
std::atomic<const WallClock*> wallClock{&kSystemClock};

}  // namespace

uint64_t TickMs() {
    return MonotonicNs() / 1000000u;
}

uint64_t MonotonicNs() {
    timespec ts;
    Sys().ClockGettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

int64_t WallClockNow() {
    return wallClock.load()->now();
}
int64_t SystemClockNs() {
    return SystemNow();
}
int SetWallClock(int64_t unixNs) {
    return wallClock.load()->set(unixNs);
}

// Null puts the system clock back. The object is not copied, so it must live until it is replaced.
const WallClock* ReplaceWallClock(const WallClock* clock) {
    return wallClock.exchange(clock ? clock : &kSystemClock);
}

bool LocalFromUnix(int64_t unixSeconds, CivilTime& out) {
    time_t t = static_cast<time_t>(unixSeconds);
    tm local;
    if (!localtime_r(&t, &local)) return false;
    out = {int64_t{local.tm_year} + 1900,
           local.tm_mon + 1,
           local.tm_mday,
           local.tm_hour,
           local.tm_min,
           local.tm_sec,
           local.tm_wday};
    return true;
}

bool UnixFromLocal(const CivilTime& local, int64_t& unixSeconds) {
    tm t{};
    t.tm_year = static_cast<int>(local.year - 1900);
    t.tm_mon = local.month - 1;
    t.tm_mday = local.day;
    t.tm_hour = local.hour;
    t.tm_min = local.minute;
    t.tm_sec = local.second;
    // Lets mktime work out whether daylight saving applies.
    t.tm_isdst = -1;
    // -1 is also a valid result, one second before the epoch, so errno tells it from a failure.
    errno = 0;
    time_t result = mktime(&t);
    if (result == static_cast<time_t>(-1) && errno != 0) return false;
    unixSeconds = result;
    return true;
}

void ReloadTimeZone() {
    tzset();
}

}  // namespace pelk
