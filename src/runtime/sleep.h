#pragma once
// The script thread's sleep: every blocking wait of a run also ends when the run is stopped.
#include <cstdint>

namespace pelk {

struct Startup;

// Waits ms milliseconds on the monotonic clock, or until the abort event is set. true when the wait
// ended because of the abort (the caller then ends the run with kAborted), false after the time.
bool AbortableSleep(Startup& startup, uint32_t ms);

}  // namespace pelk
