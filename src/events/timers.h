#pragma once
// The run's timers, consulted by event.get when it decides how long to wait.
#include <cstdint>
#include <list>
#include <string>

#include "runtime/module_table.h"

namespace pelk {

class RunContext;

inline constexpr int32_t kTimerUnlimited = 0x7FFFFFFF;
inline constexpr size_t kMaxTimerName = 63;

struct Timer {
    std::string name;
    uint32_t interval = 0;     // ms
    uint64_t lastFiredNs = 0;  // monotonic clock
    int32_t remaining = kTimerUnlimited;
};

struct TimerState : ModuleState {
    std::list<Timer> timers;  // creation order; earlier timers win ties
};

// A wait without limit, in the candidate rule's units.
inline constexpr int64_t kNoLimitNs = INT64_MAX;

// Removes exhausted timers, then picks the timer due soonest whose due time (ns from nowNs, negative
// when already past) is strictly below limitNs, and lowers limitNs to it. Null when none qualifies.
Timer* NextTimer(RunContext& run, uint64_t nowNs, int64_t& limitNs);

// The timer has fired (whether or not a handler ran): its period starts again now.
void MarkTimerFired(Timer& timer, uint64_t nowNs);

}  // namespace pelk
