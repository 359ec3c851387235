#pragma once
#include <cstdint>

namespace pelk {

// Milliseconds on the monotonic clock: never jumps when the wall clock is changed.
uint64_t TickMs();
// Nanoseconds on the same clock, for due times that must not round a short interval away.
uint64_t TickNs();

// Milliseconds since the clock was made, as a fraction; each run's time module keeps one.
class ElapsedClock {
  public:
    ElapsedClock() : originNs_(TickNs()) {}
    double ElapsedMs() const { return static_cast<double>(TickNs() - originNs_) / 1e6; }

  private:
    uint64_t originNs_;
};

}  // namespace pelk
