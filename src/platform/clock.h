#pragma once
#include <cstdint>

namespace pelk {

// Milliseconds on the monotonic clock: never jumps when the wall clock is changed.
uint64_t TickMs();
// The same clock in nanoseconds, for elapsed times finer than a millisecond.
uint64_t MonotonicNs();

// A broken-down civil time: month 1-12, weekday 0 = Sunday.
struct CivilTime {
    int64_t year;
    int month, day, hour, minute, second, weekday;
};

// The wall clock, as nanoseconds since 1970-01-01 00:00:00 UTC. Reading and setting go through a seam
// that tests replace, so that no test depends on or changes the real clock.
struct WallClock {
    int64_t (*now)();
    int (*set)(int64_t unixNs);  // 0, or the system's error code
};
int64_t WallClockNow();
// The system's own real-time clock, never the replacement: the clock the file system stamps times with.
int64_t SystemClockNs();
int SetWallClock(int64_t unixNs);
// Installs a replacement (null restores the system's clock) and returns the one it replaces.
const WallClock* ReplaceWallClock(const WallClock* clock);

// Local time by the process's time-zone rules (TZ). false when the system cannot convert.
bool LocalFromUnix(int64_t unixSeconds, CivilTime& out);
// The UTC instant of a local civil time; a time inside a daylight-saving gap or overlap is resolved by
// the system's rules.
bool UnixFromLocal(const CivilTime& local, int64_t& unixSeconds);
// Rereads TZ after it was changed in the process's environment.
void ReloadTimeZone();

// Milliseconds since the clock was made, as a fraction, on the monotonic clock.
class ElapsedClock {
public:
    ElapsedClock() : originNs_(MonotonicNs()) {}
    double ElapsedMs() const { return static_cast<double>(MonotonicNs() - originNs_) / 1e6; }

private:
    uint64_t originNs_;
};

}  // namespace pelk
