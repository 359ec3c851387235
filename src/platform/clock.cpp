#include "platform/clock.h"

#include <time.h>

namespace pelk {

uint64_t TickMs() {
    return TickNs() / 1000000u;
}

uint64_t TickNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace pelk
