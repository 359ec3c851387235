#pragma once
#include <cstdint>

namespace pelk {

// Milliseconds on the monotonic clock: never jumps when the wall clock is changed.
uint64_t TickMs();

}  // namespace pelk
